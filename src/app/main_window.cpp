/*
 * The main settings window and the Qt side of the application core. TfrmMain passes itself to a
 * TApplicationCore as each of the five views it takes. It forwards buttons, radio buttons, tray
 * menu actions and keys to the core, and carries out the core's calls on the tray icon, the
 * notices, the two tabs and the status labels. The core is made before any widget, started last in
 * the constructor and shut down in the destructor. Other threads reach it through RequestPass,
 * which queues HandoverPass on this window's thread.
 */
#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QUrl>
#include <QWindow>
#include <utility>

#include "about_page.h"
#include "band_menu.h"
#include "desktop_notices.h"
#include "info_window.h"
#include "messages.h"
#include "options_page.h"
#include "pictures.h"
#include "splash.h"
#include "tray_icon.h"

namespace courlane {

namespace {

// The window at its smallest, which is also its first size, and what sits on it then.
constexpr QSize kSmallestSize(561, 333);
// These are the geometries at kSmallestSize. LayOutForSize adds the growth beyond it: the tabs
// grow both ways, the labels move down and widen, and the buttons move right and down.
constexpr QRect kOngletsRect(8, 8, 545, 281);
constexpr QRect kLabelAddrRect(8, 292, 321, 18);
constexpr QRect kLabelCnxRect(8, 311, 321, 18);
constexpr QRect kQuitRect(364, 305, 60, 20);
constexpr QRect kOkRect(428, 305, 60, 20);
constexpr QRect kCancelRect(489, 305, 64, 20);

// The style sheet gives the button a grey border that turns blue on hover, and the mid palette
// colour while it is pressed.
QPushButton* FlatButton(QWidget* parent, const char* name, QRect geometry) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setStyleSheet(
        QStringLiteral("QPushButton { font-weight: bold; color: blue; background: palette(button);"
                       " border: 1px solid rgb(150, 150, 150); }"
                       "QPushButton:hover { border-color: blue; }"
                       "QPushButton:pressed { background: palette(mid); }"));
    return button;
}

QLabel* StatusLabel(QWidget* parent, const char* name, QRect geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

// rect moved right and down by grow, for a window grown beyond its smallest size.
QRect Anchored(QRect rect, QSize grow) {
    // Example: a window of 661 by 383 gives grow (100, 50), so kOkRect moves from (428, 305) to
    // (528, 355).
    return rect.translated(grow.width(), grow.height());
}

// The core's std::string texts are read as UTF-8.
QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// A timer ticking on the user-interface thread that creates it.
class TQtTimer : public TUiTimer {
public:
    // tick runs from the event loop of the creating thread, first once intervalMs has passed.
    TQtTimer(int intervalMs, std::function<void()> tick) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start(intervalMs);
    }

private:
    QTimer timer_;  // repeating, stopped when destroyed
};

}  // namespace

TfrmMain::TfrmMain(TAppCoreParams params)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // The core comes first: the widgets ask it for texts as they are made. It calls its views
    // only from Start on.
    core_ = std::make_unique<TApplicationCore>(std::move(params),
                                               TViews{*this, *this, *this, *this, *this});
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Courlane"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMinimumSize(kSmallestSize);
    resize(kSmallestSize);
    // The window is centred at its smallest size; SetWindowSize centres it again once a saved size
    // is applied.
    Centre();

    Onglets = new QTabWidget(this);
    Onglets->setObjectName(QStringLiteral("Onglets"));
    Onglets->setGeometry(kOngletsRect);
    // The pages are made without a parent; addTab reparents them to the tab widget, which then
    // owns them.
    onglet1 = new TOptionsPage;
    OngletAbout = new TAboutPage;
    // Tab titles stay empty until ApplyLanguage sets them from texts.tabs, in the order the tabs
    // are added here.
    Onglets->addTab(onglet1, QString());
    Onglets->addTab(OngletAbout, QString());
    LabelAddr = StatusLabel(this, "LabelAddr", kLabelAddrRect);
    LabelCnx = StatusLabel(this, "LabelCnx", kLabelCnxRect);
    btnValideParam = FlatButton(this, "btnValideParam", kOkRect);
    btnValideParam->setText(QStringLiteral("OK"));
    btnCancel = FlatButton(this, "btnCancel", kCancelRect);
    btnQuit = FlatButton(this, "btnQuit", kQuitRect);
    // btnQuit becomes visible only when no system tray is available, through ShowQuitWithoutTray
    // on each show.
    btnQuit->hide();
    connect(btnValideParam, &QPushButton::clicked, this, &TfrmMain::btnValideParamClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
    connect(btnQuit, &QPushButton::clicked, this, &TfrmMain::Quit);
    // toggled fires on both checking and unchecking, so the core hears every change of the
    // automatic mode.
    connect(onglet1->AutomaticTunnellingMode, &QAbstractButton::toggled, this,
            &TfrmMain::AutomaticTunnellingModeClick);
    // rbFrench changes state whichever of the two buttons gets picked.
    connect(onglet1->rbFrench, &QAbstractButton::toggled, this, &TfrmMain::rbFrenchClick);

    // The icon is in the notification area before start-up begins, with an empty hint.
    TrayIcon = new TTrayIcon(ProgramIcon(), this);
    SetMenuTexts(core_->MenuTexts());  // trays that export the menu read them before it opens
    connect(TrayIcon->menuOption, &QAction::triggered, this, &TfrmMain::menuOptionClick);
    connect(TrayIcon->menuAbout, &QAction::triggered, this, &TfrmMain::menuAboutClick);
    connect(TrayIcon->menuSiteAuteur, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QUrl(FromUtf8(core_->SiteUrl()))); });
    connect(TrayIcon->MenuEmailAuteur, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QUrl(FromUtf8(core_->EmailUrl()))); });
    connect(TrayIcon->menuQuitterCourlane, &QAction::triggered, this, &TfrmMain::Quit);
    connect(TrayIcon->Menu(), &QMenu::aboutToShow, this, &TfrmMain::TrayMenuPopup);
    // The notices use the tray icon for the balloon fallback; a click on a notice opens the
    // options as the menu's Options item does.
    Notices = new TDesktopNotices(TrayIcon->Icon(), this);
    connect(Notices, &TDesktopNotices::clicked, this, &TfrmMain::menuOptionClick);
    // Without a display the icon is made but never shown.
    if (!IsHeadless())
        TrayIcon->Show();
    // When a delayed RequestPass fires, HandoverPass runs once, close to the asked delay; starting
    // the timer again restarts the wait.
    passTimer_.setSingleShot(true);
    passTimer_.setTimerType(Qt::PreciseTimer);
    connect(&passTimer_, &QTimer::timeout, this, &TfrmMain::HandoverPass);

    // Start comes last, once every widget and the tray exist, because from Start on the core calls
    // its views.
    core_->Start();
}

TfrmMain::~TfrmMain() {
    // Shutdown runs before core_, the other members and the child widgets are destroyed.
    core_->Shutdown();
}

// The controls' handlers.

void TfrmMain::btnValideParamClick() {
    core_->AcceptOptions();
}

void TfrmMain::btnCancelClick() {
    core_->CancelOptions();
}

// Connected to rbFrench's toggled signal: french is true when French is picked and false when
// English is.
void TfrmMain::rbFrenchClick(bool french) {
    core_->SwitchLanguage(french);
}

void TfrmMain::AutomaticTunnellingModeClick() {
    core_->AutomaticModeChanged();
}

void TfrmMain::TrayMenuPopup() {
    core_->MenuOpening();
}

// The tray side.

void TfrmMain::SetHint(const std::string& text) {
    TrayIcon->SetHint(FromUtf8(text));
}

void TfrmMain::SetListening(bool listening) {
    TrayIcon->SetListening(listening);
}

void TfrmMain::SetStatusLine(const std::string& text) {
    TrayIcon->SetStatusLine(FromUtf8(text));
}

void TfrmMain::ShowNotice(const std::string& title, const std::string& body) {
    Notices->Show(FromUtf8(title), FromUtf8(body));
}

void TfrmMain::SetMenuTexts(const TTrayMenuTexts& texts) {
    TrayIcon->menuOption->setText(FromUtf8(texts.menuOption));
    TrayIcon->menuAbout->setText(FromUtf8(texts.menuAbout));
    TrayIcon->menuSiteAuteur->setText(FromUtf8(texts.menuSiteAuteur));
    TrayIcon->MenuEmailAuteur->setText(FromUtf8(texts.MenuEmailAuteur));
    TrayIcon->menuQuitterCourlane->setText(FromUtf8(texts.menuQuitterCourlane));
}

// The window side.

void TfrmMain::ShowSplash() {
    // The namespace prefix calls the free function, not this member of the same name.
    splash_ = courlane::ShowSplash();
}

void TfrmMain::HideSplash() {
    if (splash_)
        splash_->hide();
}

void TfrmMain::CloseSplash() {
    courlane::CloseSplash(splash_);
}

void TfrmMain::ShowPage(TPage page) {
    // Any page other than About shows the options tab.
    Onglets->setCurrentWidget(page == TPage::About ? static_cast<QWidget*>(OngletAbout)
                                                   : static_cast<QWidget*>(onglet1));
    BringUp();
}

void TfrmMain::HideWindow() {
    hide();
}

void TfrmMain::ScrollOptionsToTop() {
    onglet1->ScrollBox1->verticalScrollBar()->setValue(0);
}

void TfrmMain::SetOptionsFields(const TOptionsFields& fields) {
    onglet1->AutomaticTunnellingMode->setChecked(fields.automatic);
    onglet1->ForcerSMTPCheckBox->setChecked(fields.fixed);
    onglet1->ListenIP->setText(FromUtf8(fields.listenIP));
    onglet1->ListenPort->setText(FromUtf8(fields.listenPort));
    onglet1->ServerIP->setText(FromUtf8(fields.serverIP));
    onglet1->ServerPort->setText(FromUtf8(fields.serverPort));
}

// The fields are read as typed, converted to UTF-8, with no checking here.
TOptionsFields TfrmMain::OptionsFields() {
    TOptionsFields fields;
    fields.automatic = onglet1->AutomaticTunnellingMode->isChecked();
    fields.fixed = onglet1->ForcerSMTPCheckBox->isChecked();
    fields.listenIP = onglet1->ListenIP->text().toStdString();
    fields.listenPort = onglet1->ListenPort->text().toStdString();
    fields.serverIP = onglet1->ServerIP->text().toStdString();
    fields.serverPort = onglet1->ServerPort->text().toStdString();
    return fields;
}

// Switches to the options tab, scrolls the chosen control into view and focuses it; a line edit
// also gets its text selected, so typing replaces it. For RasGrid, row chooses the row. None
// switches the tab and focuses nothing.
void TfrmMain::FocusField(TOptionsField field, int row) {
    Onglets->setCurrentWidget(onglet1);
    QWidget* widget = nullptr;
    switch (field) {
        case TOptionsField::ServerIP:
            widget = onglet1->ServerIP;
            break;
        case TOptionsField::ServerPort:
            widget = onglet1->ServerPort;
            break;
        case TOptionsField::RasGrid:
            widget = onglet1->RasGrid;
            onglet1->RasGrid->setCurrentCell(row, 2);  // the port column
            break;
        case TOptionsField::ListenIP:
            widget = onglet1->ListenIP;
            break;
        case TOptionsField::ListenPort:
            widget = onglet1->ListenPort;
            break;
        case TOptionsField::None:
            return;
    }
    // widget is never null here, because every case but None sets it and None has already
    // returned.
    onglet1->ScrollBox1->ensureWidgetVisible(widget);
    widget->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->selectAll();
}

void TfrmMain::EnableManualGroups(bool enabled) {
    onglet1->GroupBox2->setEnabled(enabled);
    onglet1->GroupBox3->setEnabled(enabled);
}

void TfrmMain::SetRunAtLogon(bool on) {
    onglet1->CheckBoxRun->setChecked(on);
}

bool TfrmMain::RunAtLogon() {
    return onglet1->CheckBoxRun->isChecked();
}

void TfrmMain::SelectLanguage(bool french) {
    // The blockers silence toggled on both buttons, so a language set by the core does not come
    // back through rbFrenchClick into SwitchLanguage.
    const QSignalBlocker frenchQuiet(onglet1->rbFrench);
    const QSignalBlocker englishQuiet(onglet1->rbEnglish);
    (french ? onglet1->rbFrench : onglet1->rbEnglish)->setChecked(true);
}

void TfrmMain::SetRasRows(const std::vector<TGridRow>& rows) {
    onglet1->RasGrid->LoadRows(rows);
}

void TfrmMain::AddRasRows(const std::vector<TGridRow>& rows) {
    onglet1->RasGrid->AddRows(rows);
}

std::vector<TGridRow> TfrmMain::RasRows() {
    return onglet1->RasGrid->Rows();
}

void TfrmMain::ApplyLanguage(const TWindowTexts& texts) {
    QStringList headers;
    for (const std::string& header : texts.gridHeaders)
        headers << FromUtf8(header);
    onglet1->RasGrid->ApplyTexts(headers);
    // Each entry names a control by object name. A hint entry sets its tooltip; otherwise the text
    // goes to a group box's title, or to a label's or button's text, checked in that order.
    for (const TControlText& control : texts.controls) {
        auto* widget = findChild<QWidget*>(FromUtf8(control.control));
        const QString text = FromUtf8(control.text);
        if (widget == nullptr)
            continue;  // not on this window
        if (control.hint)
            widget->setToolTip(text);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(text);
        else if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text);
    }
    // Only as many tabs as both the widget and texts.tabs have are titled: with two tabs and three
    // texts, the third text goes unused.
    for (int i = 0; i < Onglets->count() && i < static_cast<int>(texts.tabs.size()); ++i)
        Onglets->setTabText(i, FromUtf8(texts.tabs[static_cast<size_t>(i)]));
    OngletAbout->ShowVersionInfo(FromUtf8(texts.versionLabel), FromUtf8(texts.programDate));
}

void TfrmMain::SetUpstreamLabel(const std::string& text) {
    LabelAddr->setText(FromUtf8(text));
}

void TfrmMain::SetConnectionLabel(const std::string& text) {
    LabelCnx->setText(FromUtf8(text));
}

TWindowSize TfrmMain::WindowSize() {
    return {width(), height()};
}

TWindowSize TfrmMain::DefaultWindowSize() {
    return {kSmallestSize.width(), kSmallestSize.height()};
}

void TfrmMain::SetWindowSize(TWindowSize size) {
    // Example: a saved 2000 by 200 on an available area of 1920 by 1040 is first bounded to 1920
    // by 200, then raised to the minimum height, giving 1920 by 333.
    QSize wanted(size.width, size.height);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    resize(wanted.expandedTo(minimumSize()));
    LayOutForSize();  // a hidden window gets its resize event only when shown
    Centre();
}

void TfrmMain::ShowMessageBox(const std::string& text) {
    ShowMessage(text);
}

void TfrmMain::ShowErrorBox(const std::string& text) {
    // The prefix calls the free function; without it this member would call itself.
    courlane::ShowErrorBox(text);
}

void TfrmMain::ShowInfo(const std::string& text) {
    // Without an info window set, a plain message box shows the text instead.
    if (Form1)
        Form1->ShowInfo(text);
    else
        ShowMessage(text);
}

// The box has this window as its parent and deletes itself once closed.
void TfrmMain::ShowModelessNotice(const std::string& text) {
    // Not modal: the user may keep it open, or move it aside, while choosing a mode.
    modesNotice_ = new QMessageBox(QMessageBox::Information, QApplication::applicationDisplayName(),
                                   FromUtf8(text), QMessageBox::Ok, this);
    modesNotice_->setObjectName(QStringLiteral("ModesNotice"));
    modesNotice_->setAttribute(Qt::WA_DeleteOnClose);
    modesNotice_->setWindowModality(Qt::NonModal);
    modesNotice_->show();
}

// The user-interface thread.

void TfrmMain::RequestPass(std::chrono::milliseconds delay) {
    // A positive delay restarts passTimer_, replacing any wait already running; zero or a negative
    // delay queues the pass at once.
    if (delay.count() > 0) {
        passTimer_.start(delay);  // the window's thread alone asks with a delay
        return;
    }
    // Called by name: the queued call is built and run inside Qt alone, with nothing of ours
    // handed between the threads but what the core keeps under its lock.
    QMetaObject::invokeMethod(this, "HandoverPass", Qt::QueuedConnection);
}

// Runs on this window's thread, whether started by passTimer_ or by the queued call.
void TfrmMain::HandoverPass() {
    core_->TakeHandover();
}

void TfrmMain::ServeEvents() {
    // Runs the pending events but leaves user input queued, so timers and signals keep going
    // during the core's waits while clicks and keys wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmMain::Quit() {
    // A box or window that waits for the user would hold up the loop's end: it closes first.
    EndMessageBoxes();
    core_->Quit();
}

void TfrmMain::EndLoop() {
    // quitting_ is set before close, so closeEvent accepts this close instead of treating it as
    // Cancel.
    quitting_ = true;
    close();
    // quit makes QApplication::exec in main return; main then closes the channel and destroys this
    // window.
    QCoreApplication::quit();
}

bool TfrmMain::Headless() {
    return IsHeadless();
}

// The timer is made on the calling thread, so its ticks run there; the caller owns it.
std::unique_ptr<TUiTimer> TfrmMain::CreateTimer(int intervalMs, std::function<void()> tick) {
    return std::make_unique<TQtTimer>(intervalMs, std::move(tick));
}

// Events of the window.

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system. Only shows made by the program refresh
    // the Quit button and tell the core.
    if (!event->spontaneous()) {
        ShowQuitWithoutTray();
        core_->OptionsShown();  // FormShow
    }
}

void TfrmMain::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (modesNotice_ && !event->spontaneous())
        modesNotice_->close();  // it speaks of the window, and goes with it
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    // Unless EndLoop has set quitting_, the close is refused, so the window outlives it and can be
    // shown again.
    event->ignore();  // the window manager's close button is Cancel
    btnCancelClick();
}

void TfrmMain::SetInfoWindow(TForm1* form) {
    Form1 = form;
    if (Form1)
        Form1->setWindowFlag(Qt::WindowStaysOnTopHint);  // above this window, which stays on top
}

void TfrmMain::BringUp() {
    // A window that is shown but unmapped (minimised, withdrawn) must be mapped anew.
    if (isVisible() && windowHandle() != nullptr && !windowHandle()->isExposed())
        hide();
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::Centre() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // A frame of the window's size is centred in the primary screen's available area. Example:
        // 561 by 333 in 1920 by 1040 at the origin puts the top-left at (679, 353). Without a
        // screen, the window stays where it is.
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutForSize();
}

void TfrmMain::LayOutForSize() {
    // grow is the size beyond the smallest in each direction and is never negative; a side smaller
    // than kSmallestSize counts as the smallest.
    const QSize grow = size().expandedTo(kSmallestSize) - kSmallestSize;
    Onglets->setGeometry(QRect(kOngletsRect.topLeft(), kOngletsRect.size() + grow));
    // The status labels stretch along the foot; the buttons keep to its right.
    LabelAddr->setGeometry(
        Anchored(kLabelAddrRect, {0, grow.height()}).adjusted(0, 0, grow.width(), 0));
    LabelCnx->setGeometry(
        Anchored(kLabelCnxRect, {0, grow.height()}).adjusted(0, 0, grow.width(), 0));
    btnQuit->setGeometry(Anchored(kQuitRect, grow));
    btnValideParam->setGeometry(Anchored(kOkRect, grow));
    btnCancel->setGeometry(Anchored(kCancelRect, grow));
    onglet1->GrowScrollBox(grow);
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Keypad keys count as plain, since Enter on the numeric keypad carries KeypadModifier.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        btnCancelClick();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter on a button presses that button, as in any dialog; elsewhere it is OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            btnValideParamClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::ShowQuitWithoutTray() {
    // This runs on each show, so the button appears or disappears as a tray becomes available or
    // goes away between shows.
    btnQuit->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
}

}  // namespace courlane

// The options window, the about page and the splash on a real X display,
// driven through the widgets as a user would; settings, hosts file and
// autostart folder live in a temporary folder, the relay on a free port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "about_page.h"
#include "autostart.h"
#include "dialup_service.h"
#include "info_window.h"
#include "install_settings.h"
#include "machine_params.h"
#include "main_window.h"
#include "program_version.h"
#include "tray_icon.h"
#include "ui_texts.h"

// Texts read as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace courlane {
namespace {

// Set by main to the temporary folder before any test runs; RootPath reads it, so every path the
// tests use lies under that one folder, which QTemporaryDir removes when main returns.
QTemporaryDir* gRoot = nullptr;

// A loopback port that nothing listens on now.
quint16 FreePort() {
    // Listening with no port lets the system choose an unused one; the probe stops listening when
    // it goes out of scope, so the number returned is free but held by nothing when a test uses
    // it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}  // settings, hosts file and autostart folder

// Joins name onto the temporary folder: "cfg/courlane.cfg" becomes that folder's cfg/courlane.cfg,
// where main's installation setting sends the program's settings file.
QString RootPath(const QString& name) {
    return gRoot->filePath(name);
}

// What the start-up showed while it read the phone book (between splash and relay).
struct TSplashSeen {
    // Filled only by a phone book read on the main thread that finds a visible top-level widget
    // named SplashForm; stays false if start-up never reads the book while the splash is up.
    bool visible = false;
    QRect geometry;
    Qt::WindowFlags flags;
    bool hasPicture = false;
    // Starts true, so the splash test's check that the options window was hidden passes only if
    // the read really found frmMain.
    bool optionsVisible = true;
};

// The phone book the fake lists: nothing until a test gives names; while held, a read off the
// window's thread waits until it is released.
struct TFakeBook {
    // Guards names and held, which the test thread sets and the window's background read takes.
    std::mutex lock;
    std::condition_variable released;
    std::vector<std::string> names;
    bool held = false;

    // Replaces the names and the hold flag together; with hold true, every later off-thread read
    // blocks until Release, which lets a test open the window before the rows arrive.
    void Set(std::vector<std::string> list, bool hold) {
        std::lock_guard guard(lock);
        names = std::move(list);
        held = hold;
    }
    // Clearing held under the lock and notifying all wakes every blocked reader; the wait's
    // predicate re-checks held, so a reader only proceeds once it is false.
    void Release() {
        std::lock_guard guard(lock);
        held = false;
        released.notify_all();
    }
};

class TFakeDialUp : public TDialUpService {
public:
    // Keeps references to the fixture's splash record and book; the fixture declares frm after
    // both, so the window that is handed this fake is destroyed before them.
    TFakeDialUp(TSplashSeen& seen, TFakeBook& book) : seen_(seen), book_(book) {}
    // Returns false with the list untouched; the status-line test expects the ERREUR501 text once
    // per-connection mode is chosen.
    bool ActiveConnections(std::vector<std::string>&) override { return false; }
    // Two paths, told apart by thread: off the main thread it waits out a hold, then copies the
    // names; on the main thread it first records what start-up shows at that moment, then copies
    // the names without waiting.
    bool PhoneBookEntries(std::vector<std::string>& names) override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::unique_lock guard(book_.lock);  // read off the window's thread
            book_.released.wait(guard, [&] { return !book_.held; });
            names = book_.names;
            return true;
        }
        // The main-thread read happens during start-up, so this scan is how the splash test sees
        // the splash mid-start-up without timing anything.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "SplashForm" && w->isVisible()) {
                seen_.visible = true;
                seen_.geometry = w->geometry();
                seen_.flags = w->windowFlags();
                const auto* picture = w->findChild<QLabel*>("SplashPicture");
                // True only when the picture label exists and holds a non-null pixmap; a missing
                // label counts as no picture.
                seen_.hasPicture = picture && !picture->pixmap().isNull();
            }
            if (w->objectName() == "frmMain")
                seen_.optionsVisible = w->isVisible();
        }
        // The main-thread path never waits on a hold, so a test that holds the book cannot block
        // start-up itself.
        std::lock_guard guard(book_.lock);
        names = book_.names;
        return true;
    }

private:
    TSplashSeen& seen_;
    TFakeBook& book_;
};

class MainWindow : public ::testing::Test {
protected:
    // Each test starts with the cfg folder present, no settings file from an earlier test, and no
    // config folder, which is where main points XDG_CONFIG_HOME and so where autostart entries are
    // written.
    void SetUp() override {
        QDir().mkpath(RootPath("cfg"));
        QFile::remove(CfgPath());
        QDir(RootPath("config")).removeRecursively();
    }

    static QString CfgPath() { return RootPath("cfg/courlane.cfg"); }

    // Starts the program's window over a settings file of these lines.
    void Start(const std::vector<std::string>& lines = {}) {
        // The old window saves when destroyed, so it goes before the new file is written; its save
        // then cannot overwrite the lines written below.
        frm.reset();  // the previous window saves its settings first
        QFile file(CfgPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Every settings file opens with Server.Listen.Port=0, so the relay takes any free port.
        // Tests that give their own Server.Listen.Port add it later, and the window shows and uses
        // that later line. Lines end in CR LF, which Saved strips when reading back.
        for (const std::string& line : {std::string("Server.Listen.Port=0")})
            file.write((line + "\r\n").c_str());
        for (const std::string& line : lines)
            file.write((line + "\r\n").c_str());
        file.close();
        // The machine's parameters, as the entry point makes them; the installation's setting
        // points the settings file into the temporary folder (main).
        TAppCoreParams params = MachineParams(InstallationPath);
        // The window gets the fake dial-up service, so phone book and active connections come from
        // the fixture rather than the machine.
        params.dialUp = std::make_unique<TFakeDialUp>(splash, book);
        // The hosts file also lives under the temporary folder.
        params.hostsPath = RootPath("hosts").toStdString();
        params.version = ProgramVersion();
        frm = std::make_unique<TfrmMain>(std::move(params));
        // The window's messages go to form1, whose visibility and OK button Click watches; form1
        // is declared before frm, so it outlives the window that points at it.
        frm->SetInfoWindow(&form1);
    }

    void TearDown() override { frm.reset(); }

    template <class T>
    T* Find(const char* name) {
        // A missing widget is reported by name and nullptr is returned.
        T* widget = frm->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Opens the window on the options page, as the tray menu does.
    void Open() {
        // The tab is chosen before show so the first exposure already shows the options page;
        // waiting for exposure lets the simulated clicks that follow reach a mapped window.
        Find<QTabWidget>("Onglets")->setCurrentWidget(Find<QWidget>("onglet1"));
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    }

    // Clicks as a user does (on the check mark of a box) and answers every
    // information window with OK; gives the messages shown meanwhile.
    QStringList Click(const char* name) {
        auto* button = Find<QAbstractButton>(name);
        QStringList shown;
        // The timer also fires inside any modal loop the click opens. Every 20 ms it records a
        // visible form1's message and presses its OK. Several messages from one click are thus
        // collected in order, and the click returns.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (form1.isVisible()) {
                shown << form1.Message();
                form1.findChild<QPushButton*>("btnOK")->click();
            }
        });
        answer.start(20);
        // Anything that is not a push button is clicked 8 pixels in from its left edge at
        // mid-height, where the check mark is; a push button is clicked at its centre.
        const bool box = qobject_cast<QPushButton*>(button) == nullptr;
        QTest::mouseClick(button, Qt::LeftButton, {},
                          box ? QPoint(8, button->height() / 2) : button->rect().center());
        answer.stop();
        return shown;
    }

    void Type(const char* name, const QString& text) {
        auto* edit = Find<QLineEdit>(name);
        // Selecting all first makes the keys replace the old text; an empty text sends no keys, so
        // Delete clears the selection, e.g. "0" selected then Delete leaves "".
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        // Stops the test when the edit does not hold exactly the text typed, e.g. when the field
        // took only some of the keys.
        ASSERT_EQ(edit->text(), text);
    }

    // The settings file as saved.
    std::map<std::string, std::string> Saved() {
        std::map<std::string, std::string> values;
        QFile file(CfgPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Each line is split at its first '=' only, so values may hold '='. For example,
        // "Server.TX.Port=587\r" gives key "Server.TX.Port" and value "587". Lines without '=', or
        // starting with it (eq ≤ 0), are skipped, and a repeated key keeps its last value.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
            const int eq = trimmed.indexOf('=');
            if (eq > 0)
                values[trimmed.left(eq).toStdString()] = trimmed.mid(eq + 1).toStdString();
        }
        return values;
    }

    // Reads the program's in-memory settings, not the file, so a test can tell a value stored but
    // not yet saved from one written to disk.
    std::string Stored(const char* key) { return frm->Core().Settings().ReadValue(key); }

    TSplashSeen splash;

    TFakeBook book;  // what a read of the phone book off the window's thread gives
    TForm1 form1;
    std::unique_ptr<TfrmMain> frm;
};

// Unchecked at start, so every server control is enabled; checking automatic mode greys both
// server groups and the grid but leaves the listen address usable, and a second click undoes it.
TEST_F(MainWindow, AutomaticModeGreysBothGroupsAndUncheckingEnablesThem) {
    Start({"Server.DirectTunnellingMode=FALSE"});
    Open();
    const char* const inGroups[] = {"GroupBox2",  "GroupBox3",          "ServerIP",
                                    "ServerPort", "ForcerSMTPCheckBox", "RasGrid"};
    for (const char* name : inGroups)
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
    Click("AutomaticTunnellingMode");
    for (const char* name : inGroups)
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(Find<QWidget>("ListenIP")->isEnabled());  // the relay's group stays usable
    Click("AutomaticTunnellingMode");
    for (const char* name : inGroups)
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
}

// Each case starts fresh in automatic mode with a stored server. Unchecking that mode and forcing
// a fixed server with a bad address or port must make OK show exactly that key's message, focus
// the offending field and save nothing. The cases are port 0, an address of blanks only, a port
// with letters, and a port above 65535.
TEST_F(MainWindow, RefusedFixedServerKeepsTheWindowOpenAndCancelRestoresTheMode) {
    const struct {
        const char* ip;
        const char* port;
        const char* key;
        const char* focused;
    } cases[] = {{"smtp.example.org", "0", "FixedPortError", "ServerPort"},
                 {"  ", "25", "ERREUR506", "ServerIP"},
                 {"smtp.example.org", "25x", "FixedPortError", "ServerPort"},
                 {"smtp.example.org", "70000", "FixedPortError", "ServerPort"}};
    for (const auto& c : cases) {
        Start({"Server.DirectTunnellingMode=TRUE", "Server.TX.Addr=kept.example.org"});
        Open();
        Click("AutomaticTunnellingMode");
        Click("ForcerSMTPCheckBox");
        Type("ServerIP", c.ip);
        Type("ServerPort", c.port);
        EXPECT_EQ(Click("btnValideParam"),
                  QStringList{QString::fromStdString(frm->GetLangText(c.key))})
            << c.ip << "/" << c.port;
        ASSERT_NE(frm->focusWidget(), nullptr);
        EXPECT_EQ(frm->focusWidget()->objectName(), c.focused);
        EXPECT_TRUE(frm->isVisible());
        EXPECT_EQ(Find<QLineEdit>("ServerPort")->text(), c.port);   // the edits stay
        EXPECT_EQ(Stored("Server.DirectTunnellingMode"), "FALSE");  // stored before the check
        EXPECT_EQ(Stored("Server.TX.Addr"), "kept.example.org");
        EXPECT_EQ(Saved()["Server.DirectTunnellingMode"], "TRUE");  // nothing saved

        // Cancel shows no message, hides the window and puts back the mode, the unforced box and
        // the stored address.
        EXPECT_TRUE(Click("btnCancel").isEmpty());
        EXPECT_FALSE(frm->isVisible());
        EXPECT_EQ(Stored("Server.DirectTunnellingMode"), "TRUE");
        EXPECT_TRUE(Find<QCheckBox>("AutomaticTunnellingMode")->isChecked());
        EXPECT_FALSE(Find<QCheckBox>("ForcerSMTPCheckBox")->isChecked());
        EXPECT_EQ(Find<QLineEdit>("ServerIP")->text(), "kept.example.org");
    }
}

// Without forcing, the address is saved empty with ModeTunnelling FALSE; forced, the blanks around
// " smtp.example.org " are trimmed and ModeTunnelling is saved TRUE; both keep
// DirectTunnellingMode FALSE.
TEST_F(MainWindow, AcceptedOkStoresTheFieldsAndHidesTheWindow) {
    const struct {
        bool fixed;
        const char* ip;
        const char* port;
    } cases[] = {{false, "", "25"}, {true, " smtp.example.org ", "587"}};
    for (const auto& c : cases) {
        Start({"Server.DirectTunnellingMode=FALSE", "Server.TX.Addr=old.example.org"});
        Open();
        if (c.fixed)
            Click("ForcerSMTPCheckBox");
        Type("ServerIP", c.ip);
        Type("ServerPort", c.port);
        EXPECT_TRUE(Click("btnValideParam").isEmpty()) << c.ip;
        EXPECT_FALSE(frm->isVisible());
        auto saved = Saved();
        EXPECT_EQ(saved["Server.TX.Addr"], c.fixed ? "smtp.example.org" : "");
        EXPECT_EQ(saved["Server.TX.Port"], c.port);
        EXPECT_EQ(saved["Server.ModeTunnelling"], c.fixed ? "TRUE" : "FALSE");
        EXPECT_EQ(saved["Server.DirectTunnellingMode"], "FALSE");
    }
}

TEST_F(MainWindow, ListenChangesAreCheckedAndTakeEffectAtOk) {
    Start({"Server.Listen.Addr=127.0.0.1"});
    const QString port = QString::number(FreePort());
    const struct {
        const char* field;
        QString text;
        const char* refusal;  // the text key OK shows, or none
    } steps[] = {
        {"ListenIP", " 127.0.0.1 ", nullptr},  // blanks around the same address
        {"ListenIP", "LocalHost", "ListenAddrError"},
        {"ListenIP", "127.0.0.1", nullptr},
        {"ListenPort", "abc", "ListenPortError"},
        {"ListenPort", "65536", "ListenPortError"},
        {"ListenPort", port, nullptr},
    };
    for (const auto& step : steps) {
        Open();
        Type(step.field, step.text);
        const QStringList shown = Click("btnValideParam");
        EXPECT_EQ(shown, step.refusal
                             ? QStringList{QString::fromStdString(frm->GetLangText(step.refusal))}
                             : QStringList{})
            << step.field << " '" << step.text.toStdString() << "'";
        EXPECT_EQ(frm->isVisible(), step.refusal != nullptr);
        if (step.refusal) {
            EXPECT_EQ(frm->focusWidget()->objectName(), step.field);
        }
    }
    // Only accepted steps reach the file, so it ends with the unchanged address and the free port.
    EXPECT_EQ(Saved()["Server.Listen.Addr"], "127.0.0.1");
    EXPECT_EQ(Saved()["Server.Listen.Port"], port.toStdString());
    // The relay listens on the new port at once.
    EXPECT_EQ(QString::number(frm->Core().ListeningPort()), port);
    // A connection to the new port shows the relay moved there without a restart.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port.toUShort());
    EXPECT_TRUE(client.waitForConnected(5000));
}

// The same edits are dropped once by Cancel and once by the close button. Each reopening must show
// the stored address and the port "0" that Start always writes. It must also show the unchecked
// automatic box and the grid's stored server.
TEST_F(MainWindow, CancelAndTheCloseButtonDropEditsShownOnReopening) {
    Start({"Server.DirectTunnellingMode=FALSE", "Server.TX.Addr=kept.example.org",
           "RAS.Provider.Home.SMTP=mail.home.example", "RAS.Provider.Home.Port=25"});
    for (const bool viaCloseButton : {false, true}) {
        Open();
        Type("ServerIP", "edited.example.org");
        Type("ListenPort", "2626");
        Click("AutomaticTunnellingMode");
        // The cell is changed through its item, without typing.
        Find<QTableWidget>("RasGrid")->item(0, 1)->setText("edited.home.example");
        if (viaCloseButton)
            frm->close();
        else
            Click("btnCancel");
        EXPECT_FALSE(frm->isVisible());
        Open();
        EXPECT_EQ(Find<QLineEdit>("ServerIP")->text(), "kept.example.org") << viaCloseButton;
        EXPECT_EQ(Find<QLineEdit>("ListenPort")->text(), "0");
        EXPECT_FALSE(Find<QCheckBox>("AutomaticTunnellingMode")->isChecked());
        EXPECT_EQ(Find<QTableWidget>("RasGrid")->item(0, 1)->text(), "mail.home.example");
        frm->hide();
    }
    EXPECT_EQ(Saved()["Server.TX.Addr"], "kept.example.org");
}

// AutoStartDir follows XDG_CONFIG_HOME, which main sets to the config folder that SetUp empties,
// so the box starts unchecked. Checking it and pressing OK writes Courlane.desktop without
// Hidden=true. Unchecking and OK leave the file but mark it Hidden=true, so the file is opened in
// both passes.
TEST_F(MainWindow, StartAtLogonFollowsTheBoxThroughTheAutostartEntry) {
    Start();
    const std::string dir = AutoStartDir();
    ASSERT_EQ(QString::fromStdString(dir), RootPath("config/autostart"));
    for (const bool on : {true, false}) {
        Open();
        auto* box = Find<QCheckBox>("CheckBoxRun");
        EXPECT_EQ(box->isChecked(), !on);
        Click("CheckBoxRun");
        EXPECT_TRUE(Click("btnValideParam").isEmpty());
        EXPECT_EQ(IsAutoStartOn("Courlane", dir), on);
        QFile entry(QString::fromStdString(dir) + "/Courlane.desktop");
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        EXPECT_EQ(text.contains("Hidden=true"), !on) << text.toStdString();
        Open();
        // Reopening shows the box as the last OK left it.
        EXPECT_EQ(box->isChecked(), on);
        frm->hide();
    }
}

// Every caption, hint and header the language sets, with its key.
struct TCaption {
    const char* widget;
    const char* key;
    // Picks what Shown reads: a label's or button's text, a group's title, or the tooltip; the key
    // need not match the widget's name (labelport reads DefaultPort), and a widget may appear
    // twice, once for text and once for its hint.
    enum { Text, Hint, Title } kind;
};
// ExpectLanguage checks every entry for whichever language table it is given.
const TCaption kCaptions[] = {
    {"AutomaticTunnellingMode", "AutomaticTunnellingMode", TCaption::Text},
    {"GroupBox3", "GroupBox3", TCaption::Title},
    {"LabelSMTP", "LabelSMTP", TCaption::Text},
    {"LabelPortSMTP", "LabelPortSMTP", TCaption::Text},
    {"ServerIP", "ServerIPHint", TCaption::Hint},
    {"ServerPort", "ServerPortHint", TCaption::Hint},
    {"ForcerSMTPCheckBox", "ForcerSMTPCheckBox", TCaption::Text},
    {"ForcerSMTPCheckBox", "ForcerSMTPCheckBoxHint", TCaption::Hint},
    {"GroupBox2", "GroupBox2", TCaption::Title},
    {"labelport", "DefaultPort", TCaption::Text},
    {"GroupBox4", "GroupBox4", TCaption::Title},
    {"lblListenIP", "LabelListenIP", TCaption::Text},
    {"lblListenPort", "LabelListenPort", TCaption::Text},
    {"LabelInfoModeServeur", "LabelInfoModeServeur", TCaption::Text},
    {"lblParamReboot", "LabelInfoParamReboot", TCaption::Text},
    {"GroupBox5", "GroupBox5", TCaption::Title},
    {"lblStartUP", "ParamStr2", TCaption::Text},
    {"CheckBoxRun", "ParamStr3", TCaption::Text},
    {"CheckBoxRun", "HintAutoStart", TCaption::Hint},
    {"lblLanguage", "lblLanguage", TCaption::Text},
    {"rbFrench", "rbFrench", TCaption::Text},
    {"rbEnglish", "rbEnglish", TCaption::Text},
    {"btnCancel", "btnCancel", TCaption::Text},
};

class Captions : public MainWindow {
protected:
    // Hints come from the tooltip whatever the widget; otherwise a group box, then a label, is
    // tried, and anything else is read as a button, since every text entry in kCaptions is one of
    // these.
    QString Shown(const TCaption& c) {
        QWidget* w = Find<QWidget>(c.widget);
        if (c.kind == TCaption::Hint)
            return w->toolTip();
        if (auto* group = qobject_cast<QGroupBox*>(w))
            return group->title();
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        return qobject_cast<QAbstractButton*>(w)->text();
    }

    // Every caption, header and tab in the given table.
    void ExpectLanguage(const TStrHolder& table) {
        // A key missing from the table is reported and gives an empty text, so the caption
        // compared with it fails as well.
        auto text = [&](const char* key) {
            std::string t;
            EXPECT_TRUE(table.Find(key, t)) << key;
            return QString::fromStdString(t);
        };
        for (const TCaption& c : kCaptions)
            EXPECT_EQ(Shown(c), text(c.key)) << c.widget << " " << c.key;
        auto* grid = Find<QTableWidget>("RasGrid");
        const char* headers[] = {"Tab1Header", "Tab2Header", "Tab3Header"};
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(grid->horizontalHeaderItem(col)->text(), text(headers[col]));
        auto* tabs = Find<QTabWidget>("Onglets");
        EXPECT_EQ(tabs->tabText(0), text("Onglet1"));
        EXPECT_EQ(tabs->tabText(1), text("Onglet2"));
        // OK's caption is the same in both languages.
        EXPECT_EQ(Find<QPushButton>("btnValideParam")->text(), "OK");
    }

    // Supplies the expected texts of both languages for ExpectLanguage.
    TUiTexts tables;
};

TEST_F(Captions, LanguageSwitchChangesEveryCaptionAndTheHintAtOnce) {
    QTcpServer upstream;  // the kernel completes the relay's connection; nothing more is needed
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost));
    const quint16 relayPort = FreePort();
    Start({"Courlane.Language=US", "Server.Listen.Port=" + std::to_string(relayPort),
           "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
           "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.serverPort())});
    Open();
    ExpectLanguage(tables.StrHolderUS());
    auto* status = Find<QLabel>("LabelCnx");
    const QString hint = status->text();
    EXPECT_EQ(hint.toStdString(), frm->GetLangText("TrayHint1"));

    // The switch takes effect at once, before OK: stored as FR in memory while the file still says
    // US.
    Click("rbFrench");
    EXPECT_EQ(frm->CurrentLanguage(), "FR");
    ExpectLanguage(tables.StrHolderFR());
    EXPECT_EQ(status->text().toStdString(), "Courlane : aucune connexion de messagerie ouverte");
    EXPECT_EQ(Stored("Courlane.Language"), "FR");
    EXPECT_EQ(Saved()["Courlane.Language"], "US");  // written to the tree only

    QTcpSocket client;  // connection events speak French too
    client.connectToHost(QHostAddress::LocalHost, relayPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    const QString counted = QString::fromStdString(frm->GetLangText("TrayHintOne"));
    // Polls up to 500 × 20 ms, 10 s, for the French count text the window shows once it learns of
    // the connection.
    for (int i = 0; i < 500 && status->text() != counted; ++i)
        QTest::qWait(20);
    EXPECT_EQ(status->text(), counted);

    // Back in English, the count text already on the label is shown again in English.
    Click("rbEnglish");
    ExpectLanguage(tables.StrHolderUS());
    EXPECT_EQ(status->text().toStdString(),
              "Courlane: 1 mail connection open");  // the count, in English
}

// The descriptor of this process's socket listening on 127.0.0.1:port, or -1.
int ListeningSocket(quint16 port) {
    // Each name under /proc/self/fd is a descriptor number. SO_ACCEPTCONN tells whether it is a
    // listening socket, and non-sockets fail that call and are skipped. getsockname then gives the
    // family and port. The first descriptor matching IPv4 and the port is returned.
    QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST_F(MainWindow, HintSaysTheRelayNoLongerListensAndKeepsSayingIt) {
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost));
    const quint16 relayPort = FreePort();
    Start({"Courlane.Language=US", "Server.Listen.Port=" + std::to_string(relayPort),
           "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
           "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.serverPort())});
    auto* status = Find<QLabel>("LabelCnx");
    // The hint starts with text and, once the relay has stopped, goes on with the reason.
    const auto showsSoon = [status](const QString& text) {
        for (int i = 0; i < 500 && !status->text().startsWith(text); ++i)
            QTest::qWait(20);
        return status->text().startsWith(text);
    };
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relayPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(showsSoon(QString::fromStdString(frm->GetLangText("TrayHintOne"))));

    // The listening socket fails under the relay: accept reports it no longer listens.
    const int listening = ListeningSocket(relayPort);
    // The descriptor is shut down next while the relay still holds it, so the relay's accept fails
    // with the socket itself left open.
    ASSERT_NE(listening, -1);
    ::shutdown(listening, SHUT_RDWR);
    QString stopped = QString::fromStdString(frm->GetLangText("TrayHintNotListening"))
                          .replace("%s", "127.0.0.1:" + QString::number(relayPort));
    stopped.truncate(stopped.indexOf('(') + 1);  // the reason follows
    EXPECT_TRUE(showsSoon(stopped)) << status->text().toStdString();

    // The relay that was open ends; the hint still says what matters most.
    auto* upstreamLabel = Find<QLabel>("LabelAddr");
    ASSERT_EQ(upstreamLabel->text(), "127.0.0.1");
    client.disconnectFromHost();
    upstream.close();  // resets the relay's connection, which it never accepted
    // Waits up to 10 s for the label to empty.
    for (int i = 0; i < 500 && !upstreamLabel->text().isEmpty(); ++i)
        QTest::qWait(20);
    ASSERT_TRUE(upstreamLabel->text().isEmpty());  // the last relay has closed
    // The not-listening hint outlasts the connection change: a closing relay does not replace it.
    EXPECT_TRUE(status->text().startsWith(stopped)) << status->text().toStdString();
}

// The tray takes what the core shapes: the icon shows the hint's short part, the menu a status
// line cut to its width between characters.
TEST_F(MainWindow, TrayShowsTheShortHintAndTheStatusLineAsTheCoreCutsThem) {
    Start();
    auto* tray = frm->findChild<TTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    const QString mail = QString::fromUtf8("\xF0\x9F\x93\xA7");  // two UTF-16 units
    // "Not listening on 127.0.0.1:0 (" is 30 units: the pair would straddle unit 79.
    const QString reason = "short|" + QString(42, u'r') + mail + "tail";
    // That 30-unit prefix plus "short|" (6) and 42 r's puts the two-unit character at units 78 and
    // 79. The menu line must drop it whole, so it is the first 78 units and an ellipsis.
    frm->ShowListenState(false, reason.toStdString());
    const QString label = Find<QLabel>("LabelCnx")->text();
    EXPECT_TRUE(label.contains(reason)) << label.toStdString();
    // The icon's tooltip is the label up to its first '|', here ending in "(short".
    EXPECT_EQ(tray->Icon()->toolTip(), label.section(u'|', 0, 0));
    const QString line = tray->menuStatus->text();
    EXPECT_TRUE(line.startsWith("Not listening on 127.0.0.1:0 (short|rr")) << line.toStdString();
    EXPECT_EQ(line, line.left(78) + QChar(0x2026)) << line.toStdString();  // the pair left out
    EXPECT_FALSE(line.contains(mail));
    // Puts the listening state back before teardown.
    frm->ShowListenState(true);
}

// The menu's first line says what the next connection gets as soon as OK or Cancel changed
// it, before the menu is opened; a refused grid port keeps the window open on its cell.
TEST_F(MainWindow, StatusLineFollowsOkAndCancelAndAGridPortIsRefusedOnItsCell) {
    // Home gets a per-connection server in the grid.
    Start({"Server.DirectTunnellingMode=FALSE", "RAS.Provider.Home.SMTP=mail.home.example",
           "RAS.Provider.Home.Port=25"});
    auto* tray = frm->findChild<TTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    // Polls up to 5 s (250 × 20 ms) for the menu's first line to read text.
    auto statusBecomes = [&](const std::string& text) {
        for (int i = 0; i < 250 && tray->menuStatus->text().toStdString() != text; ++i)
            QTest::qWait(20);
        return tray->menuStatus->text().toStdString() == text;
    };
    Open();
    Click("ForcerSMTPCheckBox");
    Type("ServerIP", "smtp.example.org");
    Type("ServerPort", "587");
    // One above the highest port, so OK must refuse the grid and move its current cell to row 0,
    // column 2.
    Find<QTableWidget>("RasGrid")->item(0, 2)->setText("65536");
    const QStringList shown = Click("btnValideParam");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("SMTP server per connection: the port of 'Home' must"))
        << shown[0].toStdString();
    EXPECT_TRUE(frm->isVisible());
    auto* grid = Find<QTableWidget>("RasGrid");
    EXPECT_EQ(frm->focusWidget(), grid);
    EXPECT_EQ(grid->currentRow(), 0);
    EXPECT_EQ(grid->currentColumn(), 2);

    grid->item(0, 2)->setText("587");
    // With the cell corrected OK is accepted, and the forced server becomes the menu's first line.
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    EXPECT_TRUE(statusBecomes("Fixed: smtp.example.org:587"))
        << tray->menuStatus->text().toStdString();
    Open();
    Click("ForcerSMTPCheckBox");
    Click("btnCancel");  // the unchecked box was never given to OK
    EXPECT_TRUE(statusBecomes("Fixed: smtp.example.org:587"));
    Open();
    Click("ForcerSMTPCheckBox");
    // Unchecked and accepted, the choice is per connection, and the fake lists no active
    // connections.
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    // per network connection now, and this machine's list cannot be read
    EXPECT_TRUE(statusBecomes(frm->GetLangText("ERREUR501")))
        << tray->menuStatus->text().toStdString();
}

// Lower-case "us" in the file still starts the window in English. Cancel undoes an unsaved switch;
// after OK has saved FR, a later Cancel keeps French.
TEST_F(Captions, CancelUndoesALanguageSwitchAndOkKeepsIt) {
    Start({"Courlane.Language=us"});
    Open();
    Click("rbFrench");
    ExpectLanguage(tables.StrHolderFR());
    Click("btnCancel");
    EXPECT_EQ(frm->CurrentLanguage(), "US");
    EXPECT_TRUE(Find<QRadioButton>("rbEnglish")->isChecked());
    ExpectLanguage(tables.StrHolderUS());

    Open();
    Click("rbFrench");
    Click("btnValideParam");
    EXPECT_EQ(Saved()["Courlane.Language"], "FR");
    Open();
    Click("btnCancel");
    ExpectLanguage(tables.StrHolderFR());
}

TEST_F(MainWindow, GridShowsTheEntriesInNameOrderAndStoresItsCells) {
    // Rows come from the stored RAS.Provider keys, Home before work; Home's empty server shows as
    // an empty cell.
    Start({"Server.DirectTunnellingMode=FALSE", "RAS.Provider.work=26/03/2001 10:00:00",
           "RAS.Provider.work.SMTP=smtp.work.example", "RAS.Provider.work.Port=25",
           "RAS.Provider.Home.SMTP=", "RAS.Provider.Home.Port=587"});
    Open();
    auto* grid = Find<QTableWidget>("RasGrid");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->columnCount(), 3);
    const char* const expected[2][3] = {{"Home", "", "587"}, {"work", "smtp.work.example", "25"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(grid->item(r, c)->text(), expected[r][c]) << r << "," << c;
    // The grid's background colour is part of what is checked.
    EXPECT_EQ(grid->palette().color(QPalette::Base), QColor(239, 233, 224));

    // The entry column cannot be edited; a server cell takes typing, also mid-edit on OK.
    for (const int column : {0, 1}) {
        // Column 0 must refuse editing and column 1 take it; OK is clicked while column 1's editor
        // may still be open, and its text must still be saved.
        const QRect cell = grid->visualRect(grid->model()->index(0, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QWidget* editor = grid->indexWidget(grid->currentIndex());
        // When no editor opens, as for the name column, the keys go to the grid itself and must
        // not change the name.
        QTest::keyClicks(editor ? editor : grid, "mx.home.example");
    }
    EXPECT_EQ(grid->item(0, 0)->text(), "Home");
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    auto saved = Saved();
    EXPECT_EQ(saved["RAS.Provider.Home.SMTP"], "mx.home.example");
    EXPECT_EQ(saved["RAS.Provider.Home.Port"], "587");
    EXPECT_EQ(saved["RAS.Provider.work.SMTP"], "smtp.work.example");
}

// Rows that come while the window is open (a slow phone book) go below the others: a cell
// being typed into stays open with its text; a lone blank row gives way to them.
TEST_F(MainWindow, RowsThePhoneBookBringsLaterKeepAnEditInProgress) {
    // Holding the book blocks the window's background read, so the grid first shows only the
    // stored Home row.
    Start({"Server.DirectTunnellingMode=FALSE", "RAS.Provider.Home.SMTP=old.home.example"});
    book.Set({"Home", "Office"}, true);
    Open();
    auto* grid = Find<QTableWidget>("RasGrid");
    ASSERT_EQ(grid->rowCount(), 1);  // drawn at once, with what is stored
    grid->setFocus();
    grid->setCurrentCell(0, 1);
    grid->editItem(grid->item(0, 1));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    // Half the edit is typed before the rows arrive and half after, so OK must save the joined
    // text.
    QTest::keyClicks(editor, "typed.");
    // The background read then returns Home and Office; only Office is new, so one row goes below.
    book.Release();
    // Waits up to 10 s for the second row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->rowCount() == 2; }, 10000));
    EXPECT_EQ(grid->item(1, 0)->text(), "Office");
    ASSERT_EQ(grid->indexWidget(grid->model()->index(0, 1)), editor);  // still open
    QTest::keyClicks(editor, "example");
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    auto saved = Saved();
    EXPECT_EQ(saved["RAS.Provider.Home.SMTP"], "typed.example");  // the whole edit, kept
    // A row the phone book brings is saved with port 25 when nothing is stored for it.
    EXPECT_EQ(saved["RAS.Provider.Office.Port"], "25");
}

TEST_F(MainWindow, RowsThePhoneBookBringsToAnEmptyGridTakeTheBlankRowsPlace) {
    // With no stored entries the wait is on row 0 becoming Office, so whatever row 0 held before
    // the read returned must be replaced, not kept above the new rows.
    Start({"Server.DirectTunnellingMode=FALSE"});
    book.Set({"Office", "Work"}, false);
    Open();
    auto* grid = Find<QTableWidget>("RasGrid");
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->item(0, 0)->text() == "Office"; }, 10000));
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(1, 0)->text(), "Work");
}

TEST_F(MainWindow, GridShowsADottedNameWholeAndStoresItsServerUnderThatName) {
    // The name is stored with its dot written as %2E and shown decoded in the grid; the server
    // saved for it keeps the escaped form.
    Start({"Server.DirectTunnellingMode=FALSE", "RAS.Provider.Office 2%2E4GHz=01/02/26 10:00:00",
           "RAS.Provider.Office 2%2E4GHz.Port=25"});
    Open();
    auto* grid = Find<QTableWidget>("RasGrid");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), "Office 2.4GHz");
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QWidget* editor = grid->indexWidget(grid->currentIndex());
    QTest::keyClicks(editor ? editor : grid, "smtp.office.example");
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    auto saved = Saved();
    EXPECT_EQ(saved["RAS.Provider.Office 2%2E4GHz.SMTP"], "smtp.office.example");
    // Any key starting "RAS.Provider.Office 2." would mean the dot was written unescaped.
    for (const auto& [key, value] : saved)
        EXPECT_EQ(key.rfind("RAS.Provider.Office 2.", 0), std::string::npos) << key;
}

TEST_F(MainWindow, AboutPageShowsTheVersionAndTheProgramsDateInTheUsersLanguage) {
    Start({"Courlane.Language=US"});
    auto* version = Find<QLabel>("LabelInfoVersion");
    auto* when = Find<QLabel>("LabelInfoVersionComplement");
    // The macro is a string literal joined to "Version :" at compile time.
    EXPECT_EQ(version->text(), "Version :" COURLANE_TEST_VERSION);
    // The date shown is the test program's own modification time, so the expected parts are built
    // from it.
    const QDateTime modified = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    const QString year = QString::number(modified.date().year());
    // Minutes padded to two digits, e.g. 5 gives ":05".
    const QString minutes = QStringLiteral(":%1").arg(modified.time().minute(), 2, 10, QChar('0'));
    const char* english[] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
    const char* french[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                            "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    // month() counts from 1; the name tables from 0.
    const int month = modified.date().month() - 1;
    for (const bool inFrench : {false, true}) {
        if (inFrench) {
            Open();
            // Clicking French relabels the about page without OK.
            Click("rbFrench");
        }
        const QString text = when->text();
        EXPECT_TRUE(text.contains(year) && text.contains(minutes)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(inFrench ? french[month] : english[month])))
            << text.toStdString();
        // Only the French form starts with the day number.
        EXPECT_TRUE(text.startsWith(QString::number(modified.date().day())) == inFrench)
            << text.toStdString();
    }
    EXPECT_FALSE(Find<QLabel>("Image1")->pixmap().isNull());
}

TEST_F(MainWindow, SplashIsShownDuringStartUpAndGoneAfter) {
    // The splash values were recorded by the fake during Start's main-thread phone book read: the
    // splash was up, 264 × 137, frameless and on top, near the screen's centre, while the options
    // window was hidden.
    Start();
    EXPECT_TRUE(splash.visible);
    EXPECT_FALSE(splash.optionsVisible);
    EXPECT_EQ(splash.geometry.size(), QSize(264, 137));
    EXPECT_TRUE(splash.flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(splash.hasPicture);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((splash.geometry.center() - centre).manhattanLength(), 2);
    // After Start returns no top-level SplashForm is left.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "SplashForm");
    EXPECT_FALSE(frm->isVisible());
}

TEST_F(MainWindow, RelayErrorIsShownOnceStartUpIsOverAndTheWindowIsReady) {
    QString shown;
    bool splashGone = false;
    QTimer answer;
    // The box opens during Start, so this check runs in its modal loop: it records the text, notes
    // whether the splash is already gone, and accepts the box so Start can return.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            splashGone = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                splashGone = splashGone && w->objectName() != "SplashForm";
            box->accept();
        }
    });
    answer.start(20);
    // The later Server.Listen.Port line overrides Start's leading 0 with a port that is not a
    // number.
    Start({"Server.Listen.Port=25x"});
    answer.stop();
    // where, why, and the way out
    EXPECT_TRUE(
        shown.startsWith("Courlane cannot listen on 127.0.0.1:25x: '25x' is not a valid "
                         "integer value.\n\n"))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(frm->GetLangText("ListenHowTo"))));
    EXPECT_EQ(Find<QLabel>("LabelCnx")->text().toStdString(),
              "Courlane: not listening on 127.0.0.1:25x ('25x' is not a valid integer value.)");
    EXPECT_TRUE(splashGone);
    EXPECT_EQ(Find<QPushButton>("btnCancel")->text(), "Cancel");  // texts applied
    EXPECT_EQ(Find<QLineEdit>("ListenPort")->text(), "25x");      // settings shown
    Open();  // the advice followed: a port typed, OK, and it listens
    const QString port = QString::number(FreePort());
    Type("ListenPort", port);
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    EXPECT_EQ(Saved()["Server.Listen.Port"], port.toStdString());
    EXPECT_EQ(QString::number(frm->Core().ListeningPort()), port);
    EXPECT_EQ(Find<QLabel>("LabelCnx")->text().toStdString(), frm->GetLangText("TrayHint1"));
}

// Bytes that reach socket within a bound, read until count have come.
QByteArray ReadSoon(QTcpSocket& socket, qsizetype count) {
    // Collects what arrives in up to 500 turns of 10 ms; if fewer than count bytes come it returns
    // what it has, so a comparison fails instead of hanging.
    QByteArray bytes;
    for (int i = 0; i < 500 && bytes.size() < count; ++i) {
        QTest::qWait(10);
        bytes += socket.readAll();
    }
    return bytes;
}

// The advice of the port-taken box, followed as written: a new port under Local relay and OK;
// mail then goes through, and the icon says so, with no restart.
TEST_F(MainWindow, PortTakenAtStartThenANewPortAtOkRelaysMailWithNoRestart) {
    // Holds a loopback port so the relay's listen on it fails at start-up.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost));
    QStringList shown;
    QTimer answer;
    // Every message box opened during Start is recorded and accepted; exactly one must appear.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->accept();
        }
    });
    answer.start(20);
    const std::string takenAt = "127.0.0.1:" + std::to_string(taken.serverPort());
    Start({"Courlane.Language=US", "Server.Listen.Port=" + std::to_string(taken.serverPort()),
           "Server.DirectTunnellingMode=FALSE", "Server.ModeTunnelling=TRUE",
           "Server.TX.Addr=127.0.0.1", "Server.TX.Port=" + std::to_string(upstream.serverPort())});
    answer.stop();
    ASSERT_EQ(shown.size(), 1);
    const std::string box = shown[0].toStdString();
    // The box joins where, the in-use reason, its help and the way out, with blank lines between
    // the parts.
    EXPECT_EQ(box, "Courlane cannot listen on " + takenAt + ": " + frm->GetLangText("ListenInUse") +
                       ".\n\n" + frm->GetLangText("ListenInUseHelp") + "\n\n" +
                       frm->GetLangText("ListenHowTo"));
    auto* tray = frm->findChild<TTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    const auto hintSoon = [&](const char* key) {
        const QString hint = QString::fromStdString(frm->GetLangText(key));
        for (int i = 0; i < 500 && tray->Icon()->toolTip() != hint; ++i)
            QTest::qWait(10);
        return tray->Icon()->toolTip() == hint;
    };
    EXPECT_FALSE(tray->Listening());
    EXPECT_EQ(
        tray->Icon()->toolTip().toStdString(),
        "Courlane: not listening on " + takenAt + " (" + frm->GetLangText("ListenInUse") + ")");

    Open();
    const quint16 port = FreePort();
    // A free port typed under the relay's group is all it takes; no restart follows.
    Type("ListenPort", QString::number(port));
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->Core().ListeningPort(), port);
    EXPECT_TRUE(tray->Listening());
    EXPECT_EQ(tray->Icon()->toolTip().toStdString(), frm->GetLangText("TrayHint1"));

    // A short exchange, with bytes a text filter would change, both ways through the relay.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // Waits up to 5 s for the relay's upstream connection, which follows the client's.
    for (int i = 0; i < 500 && !upstream.hasPendingConnections(); ++i)
        QTest::qWait(10);
    std::unique_ptr<QTcpSocket> server(upstream.nextPendingConnection());
    ASSERT_NE(server, nullptr);
    // The lengths are given because both literals hold zero bytes, where a plain C string would
    // end; every byte must cross the relay unchanged in each direction.
    const QByteArray greeting("220 upstream ready\r\n\0\xff", 22);
    const QByteArray command("EHLO client\r\nDATA \x80\0\n\r\n", 23);
    server->write(greeting);
    EXPECT_EQ(ReadSoon(client, greeting.size()), greeting);
    client.write(command);
    EXPECT_EQ(ReadSoon(*server, command.size()), command);
    // While the relay is open the hint counts one connection.
    EXPECT_TRUE(hintSoon("TrayHintOne")) << tray->Icon()->toolTip().toStdString();

    client.disconnectFromHost();
    server->disconnectFromHost();
    // Closing both ends brings back the idle hint while the relay keeps listening.
    EXPECT_TRUE(hintSoon("TrayHint1")) << tray->Icon()->toolTip().toStdString();
    EXPECT_TRUE(tray->Listening());
}

// Whether every group of the options page lies wholly inside the scroll box's view.
bool AllGroupsInView(QScrollArea* box) {
    // Each group's top-left is mapped into the viewport's coordinates and its full size placed
    // there; any group cut by the viewport's edge gives false.
    for (const char* name : {"GroupBox2", "GroupBox3", "GroupBox4", "GroupBox5"}) {
        auto* group = box->widget()->findChild<QWidget*>(QLatin1String(name));
        const QRect inView(group->mapTo(box->viewport(), QPoint()), group->size());
        if (!box->viewport()->rect().contains(inView))
            return false;
    }
    return true;
}

TEST_F(MainWindow, WindowGrowsWithItsScrollBoxAndKeepsItsSize) {
    Start();
    Open();
    auto* box = Find<QScrollArea>("ScrollBox1");
    // At its smallest, which is its first size, it is laid out as it always was.
    EXPECT_EQ(frm->size(), QSize(561, 333));
    EXPECT_EQ(frm->minimumSize(), QSize(561, 333));
    EXPECT_EQ(Find<QWidget>("Onglets")->geometry(), QRect(8, 8, 545, 281));
    EXPECT_EQ(box->geometry(), QRect(8, 16, 521, 209));
    EXPECT_EQ(Find<QWidget>("btnCancel")->geometry(), QRect(489, 305, 64, 20));
    EXPECT_TRUE(box->verticalScrollBar()->isVisible());
    EXPECT_FALSE(AllGroupsInView(box));

    frm->move(0, 0);        // all of it on the screen, where clicks land
    frm->resize(700, 680);  // room for every group, on a screen 768 pixels high
    QTest::qWait(50);
    // Growing the window by 139 × 347 (700−561, 680−333) grows the scroll box by the same amounts,
    // enough that the scroll bar goes away.
    EXPECT_EQ(box->size(), QSize(521 + 139, 209 + 347));
    EXPECT_TRUE(AllGroupsInView(box));
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());
    // The buttons move by both amounts; the status label keeps its x and widens by 139.
    EXPECT_EQ(Find<QWidget>("btnCancel")->geometry(), QRect(489 + 139, 305 + 347, 64, 20));
    EXPECT_EQ(Find<QWidget>("LabelCnx")->geometry(), QRect(8, 311 + 347, 321 + 139, 18));

    Click("btnCancel");  // a size is no edit: Cancel keeps it too
    EXPECT_EQ(Saved()["Courlane.Window.Width"], "700");
    EXPECT_EQ(Saved()["Courlane.Window.Height"], "680");
    Open();
    frm->resize(640, 400);
    // OK saves the new size the same way.
    EXPECT_TRUE(Click("btnValideParam").isEmpty());
    EXPECT_EQ(Saved()["Courlane.Window.Width"], "640");
    EXPECT_EQ(Saved()["Courlane.Window.Height"], "400");
}

TEST_F(MainWindow, StoredSizeIsTakenWithinTheScreenAndNeverBelowTheSmallest) {
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const struct {
        const char* width;
        const char* height;
        QSize expected;
    } cases[] = {
        {"640", "480", {640, 480}},  {"100", "100", {561, 333}},  {"30000", "30000", screen},
        {"wide", "480", {561, 333}}, {"-640", "480", {561, 333}},
    };
    // Each case restarts over a file with those sizes. A size above the smallest is kept. One
    // below it, unreadable or negative falls back to 561 × 333. One larger than the screen is held
    // to the screen's available size.
    for (const auto& c : cases) {
        Start({std::string("Courlane.Window.Width=") + c.width,
               std::string("Courlane.Window.Height=") + c.height});
        Open();
        EXPECT_EQ(frm->size(), c.expected) << c.width << "x" << c.height;
        // The tabs fill the window less 16 × 52, e.g. 561 × 333 gives 545 × 281, the geometry the
        // growth test checks.
        EXPECT_EQ(Find<QWidget>("Onglets")->size(), c.expected - QSize(16, 52)) << c.width;
        frm->hide();
    }
    // A window nobody resized adds nothing to the settings file.
    Start();
    // Destroying the window saves the settings, and with the size untouched no width key is
    // written.
    frm.reset();
    EXPECT_EQ(Saved().count("Courlane.Window.Width"), 0u);
}

TEST_F(MainWindow, EscapeIsCancelAndEnterIsOkWhereverTheFocusIs) {
    const struct {
        const char* focus;
        Qt::Key key;
        const char* saved;  // Server.TX.Addr once the window is gone
    } cases[] = {
        {"ServerIP", Qt::Key_Escape, "kept.example.org"},
        {"ServerIP", Qt::Key_Return, "typed.example.org"},
        {"ServerIP", Qt::Key_Enter, "typed.example.org"},
        {"ForcerSMTPCheckBox", Qt::Key_Return, "typed.example.org"},
        {"RasGrid", Qt::Key_Escape, "kept.example.org"},
        {"btnCancel", Qt::Key_Return, "kept.example.org"},  // Enter presses the button in focus
        {"btnValideParam", Qt::Key_Escape, "kept.example.org"},
    };
    for (const auto& c : cases) {
        Start({"Server.DirectTunnellingMode=FALSE", "Server.TX.Addr=kept.example.org"});
        Open();
        Type("ServerIP", "typed.example.org");
        auto* focus = Find<QWidget>(c.focus);
        focus->setFocus();
        // Qt::Key_Enter is the keypad key, so it is sent with KeypadModifier; Return is the main
        // keyboard's.
        QTest::keyClick(focus, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Every case closes the window; a focused push button takes Return itself, so Return on
        // Cancel cancels.
        EXPECT_FALSE(frm->isVisible()) << c.focus << " " << c.key;
        EXPECT_EQ(Find<QLineEdit>("ServerIP")->text().toStdString(), c.saved) << c.focus;
        // Escape must leave the file as it was; the other keys save what the field shows
        // afterwards.
        EXPECT_EQ(Saved()["Server.TX.Addr"], c.key == Qt::Key_Escape ? "kept.example.org" : c.saved)
            << c.focus << " " << c.key;
    }
}

TEST_F(MainWindow, InAGridCellEscapeAndEnterEndTheEditAndTheNextEnterIsOk) {
    Start({"Server.DirectTunnellingMode=FALSE", "RAS.Provider.Home.SMTP=old.home.example"});
    Open();
    auto* grid = Find<QTableWidget>("RasGrid");
    // Opens row 0, column 1 for editing, types, ends with the given key and waits a turn of the
    // loop; a failed ASSERT here returns only from the lambda.
    const auto typeInCell = [grid](Qt::Key end) {
        grid->setFocus();
        grid->setCurrentCell(0, 1);
        grid->editItem(grid->item(0, 1));
        QWidget* editor = grid->indexWidget(grid->currentIndex());
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, "mx.home.example");
        QTest::keyClick(editor, end);
        QTest::qWait(20);  // the grid ends an edit in its next turn of the loop
    };
    typeInCell(Qt::Key_Escape);  // drops the cell's edit, not the window's
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(grid->item(0, 1)->text(), "old.home.example");
    typeInCell(Qt::Key_Return);  // ends the cell's edit only
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(grid->item(0, 1)->text(), "mx.home.example");
    // With no cell being edited, Return on the grid reaches OK, which hides the window and saves
    // the cell.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(Saved()["RAS.Provider.Home.SMTP"], "mx.home.example");
}

// Whether the edit shows the whole text at once, without scrolling it.
bool ShowsWhole(QLineEdit* edit, const QString& text) {
    // The option is filled from the edit and its frame width, so the style gives the rectangle its
    // text sits in; the text fits when its advance is no wider than that rectangle less 4 pixels.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const int margins = 2 * 2;  // the edit keeps 2 pixels free on either side of its text
    return edit->fontMetrics().horizontalAdvance(text) <= contents.width() - margins;
}

// Whether the grid's cell shows the whole text, and its column lies wholly in view.
bool ShowsWhole(QTableWidget* grid, int column, const QString& text) {
    // The cell keeps the focus frame's margin plus a pixel free on each side, e.g. a margin of 2
    // leaves 6 pixels less than the cell; the cell must also lie wholly in the viewport, so a
    // column scrolled partly out fails.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    const QRect cell = grid->visualRect(grid->model()->index(0, column));
    return grid->fontMetrics().horizontalAdvance(text) <= cell.width() - margins &&
           grid->viewport()->rect().contains(cell);
}

TEST_F(MainWindow, ServerFieldsShowOrdinaryNamesWholeAndThePortBesideThem) {
    Start({"Server.DirectTunnellingMode=FALSE"});
    Open();
    auto* server = Find<QLineEdit>("ServerIP");
    auto* port = Find<QLineEdit>("ServerPort");
    auto* grid = Find<QTableWidget>("RasGrid");
    for (const char* name : {"smtp.mail.provider-example.co.uk", "outbound.relay-eu.example-isp.fr",
                             "mail.smtp.isp-example-group.info"}) {
        // Each name is 32 characters, the length both the field and the grid's server column must
        // show whole.
        ASSERT_EQ(std::strlen(name), 32u);
        EXPECT_TRUE(ShowsWhole(server, QString::fromLatin1(name))) << name;
        EXPECT_TRUE(ShowsWhole(grid, 1, QString::fromLatin1(name))) << name;
    }
    EXPECT_TRUE(ShowsWhole(grid, 0, "Wired connection 1"));
    EXPECT_TRUE(ShowsWhole(grid, 2, "65535"));
    // 80 m's must not fit, so the server column stays bounded and the grid's right edge stays
    // inside its group.
    EXPECT_FALSE(ShowsWhole(grid, 1, QString(80, u'm')));
    EXPECT_LE(grid->geometry().right(), Find<QWidget>("GroupBox2")->width());
    EXPECT_FALSE(ShowsWhole(server, QString(80, u'm')));  // the measure can fail
    // Caption and port follow the name on its line, inside the group.
    auto* caption = Find<QLabel>("LabelPortSMTP");
    EXPECT_GT(caption->x(), server->geometry().right());
    EXPECT_GT(port->x(), caption->geometry().right());
    EXPECT_EQ(port->y(), server->y());
    EXPECT_LE(port->geometry().right(), Find<QWidget>("GroupBox3")->width());
    EXPECT_TRUE(ShowsWhole(port, "65535"));
}

TEST_F(MainWindow, WithoutATrayTheWindowOffersQuitWhichEndsTheProgram) {
    Start();
    Open();
    auto* quit = Find<QPushButton>("btnQuit");
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // a bare display
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->text().toStdString(), frm->GetLangText("btnQuit"));
    EXPECT_LT(quit->geometry().right(), Find<QWidget>("btnValideParam")->x());
    // Removed so that finding the file afterwards shows a save on the way out.
    QFile::remove(CfgPath());
    // Queued with zero delay so the click happens once exec has started its loop.
    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    QTimer stuck;  // ends the loop should Quit not
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(10000);
    // Quit must end the loop with code 0; the stuck timer would end it with 1 after 10 s.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(frm->isVisible());
    frm.reset();
    EXPECT_TRUE(QFile::exists(CfgPath()));  // saved on the way out
}

TEST_F(MainWindow, WindowKeepsPaintingWhileARelayThreadHoldsTheLock) {
    Start();
    Open();
    Type("ListenIP", "10.0.0.1");
    std::atomic<bool> served{false};
    QTest::mouseClick(Find<QWidget>("ListenIP"), Qt::LeftButton);
    // The thread takes RouteLock, queues a call on the window, then waits up to 10 s for it to
    // run; it releases the lock only when the call has run or the time is up.
    std::thread relay([&] {
        std::lock_guard lock(frm->RouteLock());
        QMetaObject::invokeMethod(
            frm.get(), [&] { served = true; }, Qt::QueuedConnection);
        for (int i = 0; i < 1000 && !served; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread has the lock
    Click("btnCancel");  // reloads the settings under the lock
    // join blocks the main thread, so served is true only if the call ran while Cancel was waiting
    // for the lock.
    relay.join();
    EXPECT_TRUE(served);  // the user-interface thread ran queued work while it waited
    // Cancel's reload also dropped the typed address.
    EXPECT_EQ(Find<QLineEdit>("ListenIP")->text(), "127.0.0.1");
}

}  // namespace
}  // namespace courlane

int main(int argc, char** argv) {
    QTemporaryDir root;
    courlane::gRoot = &root;
    // The installation setting points the settings file into the temporary folder.
    QDir().mkpath(root.filePath("xdg/Courlane"));
    QFile conf(root.filePath("xdg/Courlane/courlane.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    // Path ends with '/' and names the cfg folder that SetUp creates, where CfgPath expects
    // courlane.cfg.
    conf.write("[General]\nPath=" + root.filePath("cfg").toUtf8() + "/\n");
    conf.close();
    // Installation settings are looked up under XDG_CONFIG_DIRS, the autostart folder under
    // XDG_CONFIG_HOME; these and LANG are all set before the application object is built.
    qputenv("XDG_CONFIG_DIRS", root.filePath("xdg").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    qputenv("LANG", "C");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// TfrmMain: the Qt front end. Its window, tray icon and loop are the views that the application
// core drives; the core owns the settings, the texts and the relay.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application_core.h"
#include "main_view.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace courlane {

class TAboutPage;
class TDesktopNotices;
class TForm1;
class TOptionsPage;
class TSplashForm;
class TTrayIcon;

// The Qt front end: the window, the tray icon and the loop that the application core drives.
class TfrmMain : public QWidget,
                 private TTrayView,
                 private TOptionsView,
                 private TDialogView,
                 private TSplashView,
                 private TUiThread {
    Q_OBJECT
public:
    // Makes the application core over params and runs its start-up sequence (FormCreate).
    explicit TfrmMain(TAppCoreParams params);
    // Saves the settings and closes every relay (FormDestroy).
    ~TfrmMain() override;

    // The information window for the messages of the options flow.
    void SetInfoWindow(TForm1* form);
    // Ends the program, closing any box or window that waits for the user; the settings are
    // saved on the way out.
    void Quit();
    // Shows the window on the options page (the tray menu's Options).
    void menuOptionClick() { core_->ShowOptions(); }
    // Shows the window on the about page (the tray menu's About).
    void menuAboutClick() { core_->ShowAbout(); }
    // Shows the window on its current page, mapped and raised above the others.
    void BringUp();
    // Start-up asked for the program to end (the hosts alias could not be made).
    bool TerminateRequested() const { return core_->TerminateRequested(); }
    // Tells the user whether the relay listens: the icon, the hint, the menu's status line.
    // reason says why not: a text key of the tables ("ListenInUse"), shown in the current
    // language and again after a language switch, or a text shown as it stands. Any thread.
    void ShowListenState(bool listening, const std::string& reason = {}) {
        core_->ShowListenState(listening, reason);
    }
    // On a first start (no settings file before it) in automatic mode, where none of the
    // machine's addresses is one that discovery could use, opens the options window with a
    // notice on the three modes. Later starts, and starts without a display, do nothing.
    void ExplainModesOnFirstStart() { core_->ExplainModesOnFirstStart(); }

    // The menu's status line is still being built (window's thread).
    bool StatusLinePending() const { return core_->StatusLinePending(); }

    std::string GetLangText(const std::string& key) const { return core_->GetLangText(key); }
    std::string CurrentLanguage() const { return core_->CurrentLanguage(); }
    std::recursive_mutex& RouteLock() { return core_->RouteLock(); }
    // The application core behind the window.
    TApplicationCore& Core() { return *core_; }

    QTabWidget* Onglets;          // the options and about pages
    TOptionsPage* onglet1;        // the options page
    TAboutPage* OngletAbout;      // the about page
    QLabel* LabelAddr;            // upstream of the latest connection
    QLabel* LabelCnx;             // the tray hint, repeated
    QPushButton* btnValideParam;  // OK
    QPushButton* btnCancel;       // Cancel
    QPushButton* btnQuit;         // Quit, shown where no tray holds the menu's Quit

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape is Cancel and Enter is OK, wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The controls' handlers: each asks the core.
    void btnValideParamClick();           // OK, and Enter
    void btnCancelClick();                // Cancel, Escape, the close box
    void rbFrenchClick(bool french);      // a language button was picked
    void AutomaticTunnellingModeClick();  // the automatic-mode box changed
    void TrayMenuPopup();                 // the tray menu opens

    // The tray side of the core's view.
    void SetHint(const std::string& text) override;
    void SetListening(bool listening) override;
    void SetStatusLine(const std::string& text) override;
    void ShowNotice(const std::string& title, const std::string& body) override;
    void SetMenuTexts(const TTrayMenuTexts& texts) override;

    // The splash.
    void ShowSplash() override;
    void HideSplash() override;
    void CloseSplash() override;

    // The options window.
    void ShowPage(TPage page) override;
    void HideWindow() override;
    void ScrollOptionsToTop() override;
    void SetOptionsFields(const TOptionsFields& fields) override;
    TOptionsFields OptionsFields() override;
    void FocusField(TOptionsField field, int row) override;
    void EnableManualGroups(bool enabled) override;
    void SetRunAtLogon(bool on) override;
    bool RunAtLogon() override;
    void SelectLanguage(bool french) override;
    void SetRasRows(const std::vector<TGridRow>& rows) override;
    void AddRasRows(const std::vector<TGridRow>& rows) override;
    std::vector<TGridRow> RasRows() override;
    void ApplyLanguage(const TWindowTexts& texts) override;
    void SetUpstreamLabel(const std::string& text) override;
    void SetConnectionLabel(const std::string& text) override;
    TWindowSize WindowSize() override;
    TWindowSize DefaultWindowSize() override;
    void SetWindowSize(TWindowSize size) override;
    void ShowModelessNotice(const std::string& text) override;

    // The modal boxes.
    void ShowMessageBox(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    void ShowInfo(const std::string& text) override;

    // The user-interface thread's side of the core's view.
    void RequestPass(std::chrono::milliseconds delay) override;
    void ServeEvents() override;
    void EndLoop() override;
    bool Headless() override;
    std::unique_ptr<TUiTimer> CreateTimer(int intervalMs, std::function<void()> tick) override;
    // Runs the core's pass over what other threads handed over (called by name, queued).
    Q_INVOKABLE void HandoverPass();

    // Centres the window on the screen's free area.
    void Centre();
    // Places the pages, the status labels and the buttons for the window's size.
    void LayOutForSize();
    // Shows the Quit button only while no tray is there to hold the menu.
    void ShowQuitWithoutTray();

    bool quitting_ = false;                   // closing ends the program, not Cancel
    QPointer<QMessageBox> modesNotice_;       // the first start's notice while it is open
    std::unique_ptr<TSplashForm> splash_;     // the splash while start-up runs
    QTimer passTimer_;                        // a delayed pass of the core
    TForm1* Form1 = nullptr;                  // the information window
    TTrayIcon* TrayIcon = nullptr;            // the icon and its menu
    TDesktopNotices* Notices = nullptr;       // notices of refused connections
    std::unique_ptr<TApplicationCore> core_;  // everything that is not a widget
};

}  // namespace courlane

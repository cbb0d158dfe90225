/*
 * Drives the options window: it fills the page from the settings tree, checks and stores the
 * user's edits on OK, reverts them on Cancel, and moves the listener when its endpoint changed.
 * Each read or write of the tree happens under RouteLock, taken for the user-interface thread and
 * held only around the tree access, so dialogs and view calls run without it. The provider grid is
 * kept in step with the phone book through gridKeys_, the keys the grid already shows. Language
 * switches, listen changes and saves are reported back through the handover, which refreshes the
 * hint and the status line.
 */
#include "options_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "autostart.h"
#include "core_settings.h"
#include "form_rules.h"
#include "hosts_alias.h"
#include "ras_table.h"
#include "routing.h"
#include "settings_keys.h"
#include "text_util.h"
#include "ui_handover.h"
#include "ui_texts.h"
#include "view_texts.h"

namespace courlane {

namespace {

constexpr char kAutoStartName[] = "Courlane";  // the logon-start entry

// Copies field by field between the stored row type and the grid's row type, keeping their order
// and count.
std::vector<TGridRow> GridRows(const std::vector<TRasRow>& stored) {
    std::vector<TGridRow> rows;
    rows.reserve(stored.size());
    for (const TRasRow& row : stored)
        rows.push_back({row.entry, row.smtp, row.port, row.key});
    return rows;
}

std::vector<TRasRow> StoredRows(const std::vector<TGridRow>& grid) {
    std::vector<TRasRow> rows;
    rows.reserve(grid.size());
    for (const TGridRow& row : grid)
        rows.push_back({row.entry, row.smtp, row.port, row.key});
    return rows;
}

}  // namespace

TOptionsController::TOptionsController(TViews views, TUiTexts& texts, TCoreSettings& settings,
                                       TRouting& routing, TUiHandover& handover,
                                       const TAppCoreParams& params)
    : views_(views),
      texts_(texts),
      settings_(settings),
      routing_(routing),
      handover_(handover),
      params_(params),
      phoneBook_(routing.DialUp(), views.ui) {}

// revert chooses Cancel's reload over a plain load, and the result is that load's outcome;
// defaults are applied before the language is chosen from the tree.
bool TOptionsController::LoadSettings(bool revert) {
    auto lock = settings_.LockForUi();
    const bool loaded = revert ? settings_.Revert() : settings_.Load();
    ApplyLoadDefaults(settings_.Tree());
    AutomaticModeChanged();
    texts_.SetCurrentLanguage(ChooseLanguage(settings_.Tree(), params_.systemFrench));
    // Picking the other button switches the texts at once.
    const bool french = texts_.CurrentLanguage() == "FR";
    views_.options.SelectLanguage(french);
    if (french != frenchSelected_)
        SwitchLanguage(french);
    return loaded;
}

void TOptionsController::SwitchLanguage(bool french) {
    // frenchSelected_ is set before the tree write, so a repeated call for the same button does
    // nothing.
    if (french == frenchSelected_)
        return;  // the button that was already selected
    frenchSelected_ = french;
    {
        auto lock = settings_.LockForUi();
        texts_.SetCurrentLanguage(french ? "FR" : "US");
        // The code is stored as the texts report it, so the stored value is the language actually
        // in use.
        settings_.Tree().WriteValue(kLanguage, texts_.CurrentLanguage());
    }
    ApplyLanguage();
    handover_.RefreshHint();
    // After the settings change that may come with the switch (Cancel), and never inside it.
    handover_.RefreshStatusLineSoon();
}

void TOptionsController::ApplyLanguage() {
    const LangTextFn langText = [this](const std::string& key) { return texts_.GetLangText(key); };
    std::error_code failed;
    // The error_code overload keeps a missing or unreadable program file from throwing; the date
    // is then shown empty.
    const auto modified = std::filesystem::last_write_time(params_.executablePath, failed);
    const std::string programDate =
        failed
            ? std::string()
            : ProgramDateText(
                  std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(modified)),
                  langText);
    views_.options.ApplyLanguage(WindowTexts(langText, VersionLabel(params_.version), programDate));
}

void TOptionsController::AutomaticModeChanged() {
    // Reads the automatic box from the view as it stands, not from the tree, so that it follows
    // unsaved clicks.
    views_.options.EnableManualGroups(!views_.options.OptionsFields().automatic);
}

void TOptionsController::ShowSettings() {
    TOptionsFields fields;
    bool mustSave = false;
    {
        auto lock = settings_.LockForUi();
        // Only the tree read is under the lock; the view is filled, and any save is done, after
        // the lock is released.
        mustSave = ReadOptionsFields(settings_.Tree(), fields);
    }
    views_.options.SetOptionsFields(fields);
    AutomaticModeChanged();
    if (mustSave)
        settings_.Save();
}

void TOptionsController::Show(TPage page) {
    views_.options.ShowPage(page);
}

void TOptionsController::Shown() {
    // Connections made since the start get their rows once the phone book comes; the window
    // never waits for it.
    LoadRasGrid();
    views_.options.SetRunAtLogon(IsAutoStartOn(kAutoStartName, params_.autoStartDir));
    // TakePhoneBook collects what this read yields.
    phoneBook_.Read();
}

void TOptionsController::TakePhoneBook() {
    const std::optional<std::vector<std::string>> entries = phoneBook_.Take();
    if (!entries)
        return;
    std::vector<TGridRow> added;
    {
        auto lock = settings_.LockForUi();
        MergeRasEntries(settings_.Tree(), *entries, params_.nowText);
        for (TGridRow& row : GridRows(LoadRasRows(settings_.Tree()))) {
            // Only rows whose key the grid does not show yet are added, so rows already shown are
            // neither duplicated nor overwritten.
            if (std::find(gridKeys_.begin(), gridKeys_.end(), row.key) == gridKeys_.end())
                added.push_back(std::move(row));
        }
    }
    // Recorded after the lock is released, so that a later call skips these rows.
    for (const TGridRow& row : added)
        gridKeys_.push_back(row.key);
    views_.options.AddRasRows(added);
}

void TOptionsController::Accept() {
    const TOptionsFields fields = views_.options.OptionsFields();
    TDataNode& tree = settings_.Tree();
    bool listenChanged = false;
    {
        auto lock = settings_.LockForUi();
        // Direct mode is written before the checks, so it stays in the tree even when OK is
        // refused.
        tree.WriteValue(kDirectMode, fields.automatic ? "TRUE" : "FALSE");
        listenChanged = Trim(fields.listenIP) != Trim(tree.ReadValue(kListenAddr)) ||
                        Trim(fields.listenPort) != Trim(tree.ReadValue(kListenPort));
    }
    // OK tries the listen fields again while nothing listens, changed or not.
    const bool listening = handover_.ListenState().listening;
    if (Refused(fields, listenChanged || !listening))
        return;  // the window stays open with the edits
    // A listen address that the hosts alias cannot follow would end every later start.
    const std::string listenIP = Trim(fields.listenIP);
    if (listenIP != Trim(tree.ReadValue(kListenAddr)) &&
        !AliasCanFollow(listenIP, params_.hostsPath)) {
        views_.dialogs.ShowInfo(FillText(texts_.GetLangText("HostError2"), {params_.hostsPath}) +
                                "\r\n" + AliasLine(listenIP));
        views_.options.FocusField(TOptionsField::ListenIP, -1);
        return;  // the window stays open with the edits
    }
    {
        auto lock = settings_.LockForUi();
        // Fixed mode is written only once every check has passed.
        tree.WriteValue(kFixedMode, fields.fixed ? "TRUE" : "FALSE");
    }
    // Grid, fields and size go into the tree first, so that the single Save below writes them all.
    views_.options.HideWindow();
    SaveRasGrid();
    SaveInDataNode();
    RememberWindowSize();
    if (!settings_.Save()) {  // the changes stay in the tree, Cancel included
        // A file that was not read whole is never written over: no later save will come.
        const char* key = settings_.Partial() ? "SaveUnread1" : "SaveError1";
        views_.dialogs.ShowInfo(texts_.GetLangText(key) + "\r\n" + settings_.LastError());
    }
    // Logon start is set whether or not the save succeeded; a false result adds one more notice.
    const bool autoStartOk = SetAutoStart(
        views_.options.RunAtLogon(), kAutoStartName, params_.executablePath, params_.autoStartDir,
        [this](const std::string& text) { views_.dialogs.ShowMessageBox(text); });
    if (!autoStartOk)
        views_.dialogs.ShowInfo(texts_.GetLangText("AutoRunError"));
    // ListenSettingsChanged was set by SaveInDataNode above; a stopped listener is retried even
    // with unchanged values.
    if (ListenSettingsChanged || !listening)
        ApplyListenSettings();
    handover_.RefreshStatusLineSoon();
}

bool TOptionsController::Refused(const TOptionsFields& fields, bool checkListen) {
    const std::vector<TGridRow> rows = views_.options.RasRows();
    TFieldRefusal refusal =
        CheckOptionsFields(fields, rows, {fields.fixed, !fields.automatic, checkListen});
    // The loop check runs only when the plain checks passed and fixed mode is on, and refuses a
    // fixed server that UpstreamLoopsBack flags.
    if (refusal.field == TOptionsField::None && fields.fixed &&
        UpstreamLoopsBack(fields.serverIP, fields.serverPort, fields.listenIP, fields.listenPort)) {
        refusal = {TOptionsField::ServerIP, -1, "FixedLoopError",
                   VisibleBytes(Trim(fields.serverIP) + ":" + Trim(fields.serverPort))};
    }
    if (refusal.field == TOptionsField::None)
        return false;
    views_.dialogs.ShowInfo(FillText(texts_.GetLangText(refusal.key), {refusal.arg}));
    views_.options.FocusField(refusal.field, refusal.row);
    return true;
}

void TOptionsController::ApplyListenSettings() {
    // The state before the attempt supplies the endpoint to fall back to if the new one fails.
    const TListenState before = handover_.ListenState();
    std::string address;
    std::string port;
    {
        auto lock = settings_.LockForUi();
        address = settings_.Tree().ReadValue(kListenAddr);
        port = settings_.Tree().ReadValue(kListenPort);
    }
    std::string failure;
    try {
        // Not under RouteLock: closing the old socket waits for its accepting thread, which
        // may be waiting for the lock.
        routing_.Relisten(address, port);
    } catch (const std::exception& e) {
        // An empty failure means success; otherwise it holds a reason code such as
        // "ListenNoRight".
        failure = ListenFailureReason(e);
    }
    const LangTextFn langText = [this](const std::string& key) { return texts_.GetLangText(key); };
    if (failure.empty()) {
        handover_.SetListenEndpoint(address, port);
        handover_.ShowListenState(true);
        if (address != before.address) {  // the name courlane follows the relay
            SetHostsAlias(
                address, params_.hostsPath,
                [this](const std::string& text) { views_.dialogs.ShowMessageBox(text); }, langText);
        }
        return;
    }
    // A nonzero port means the old socket still listens after the failed attempt.
    const int keptPort = routing_.ListeningPort();
    const bool stillListening = keptPort != 0;
    // For example, with lowPortsOnlyAtStart set, a move to a port below 1024 failing with
    // "ListenNoRight" needs a restart.
    const bool restartNeeded = params_.lowPortsOnlyAtStart && failure == "ListenNoRight";
    const TListenState attempt{false, address, port, failure};
    views_.dialogs.ShowErrorBox(ListenErrorText(
        attempt, langText,
        stillListening ? before.address + ":" + std::to_string(keptPort) : std::string(),
        restartNeeded));
    // Nothing listens: the attempted endpoint is recorded as failed. Old socket listening and
    // restart needed: the new values stay stored for the next start. Otherwise the stored values
    // go back to the endpoint in use and the page is refilled.
    if (!stillListening) {
        handover_.SetListenEndpoint(address, port);
        handover_.ShowListenState(false, failure);
    } else if (!restartNeeded) {
        // The endpoint in use stays the stored one, so that the next start listens there too;
        // a port only a start may bind is kept for that start.
        {
            auto lock = settings_.LockForUi();
            settings_.Tree().WriteValue(kListenAddr, before.address);
            settings_.Tree().WriteValue(kListenPort, before.port);
        }
        settings_.Save();
        ShowSettings();
    }
}

void TOptionsController::SaveInDataNode() {
    // Reset before the store, so that the flag reflects only this OK.
    ListenSettingsChanged = false;
    const TOptionsFields fields = views_.options.OptionsFields();
    auto lock = settings_.LockForUi();
    ListenSettingsChanged = StoreOptionsFields(settings_.Tree(), fields);
}

void TOptionsController::Cancel() {
    // Cancel never moves the listener, so the flag is cleared.
    ListenSettingsChanged = false;
    views_.options.HideWindow();
    LoadSettings(true);
    if (RememberWindowSize())  // the size is no edit: Cancel keeps it
        settings_.Save();
    ShowSettings();
    handover_.RefreshStatusLineSoon();
}

void TOptionsController::LoadRasGrid() {
    const std::vector<TGridRow> rows = GridRows(LoadRasRows(settings_.Tree()));
    // Rebuilt each time the grid is filled, so that TakePhoneBook compares against exactly what is
    // shown.
    gridKeys_.clear();
    for (const TGridRow& row : rows)
        gridKeys_.push_back(row.key);
    views_.options.SetRasRows(rows);
}

void TOptionsController::SaveRasGrid() {
    // Grid rows are read from the view before the lock is taken.
    const std::vector<TRasRow> rows = StoredRows(views_.options.RasRows());
    auto lock = settings_.LockForUi();
    SaveRasRows(settings_.Tree(), rows);
}

void TOptionsController::RestoreWindowSize() {
    TWindowSize stored;
    {
        auto lock = settings_.LockForUi();
        // An unreadable stored size leaves the window as it is.
        if (!ReadWindowSize(settings_.Tree(), stored))
            return;
    }
    views_.options.SetWindowSize(stored);
}

bool TOptionsController::RememberWindowSize() {
    auto lock = settings_.LockForUi();
    // True only when a size was written, so that callers save only then.
    return StoreWindowSize(settings_.Tree(), views_.options.WindowSize(),
                           views_.options.DefaultWindowSize());
}

}  // namespace courlane

#include "options_controller.h"

#include <algorithm>
#include <optional>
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

bool TOptionsController::LoadSettings() {
    auto lock = settings_.LockForUi();
    const bool loaded = settings_.Load();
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
    if (french == frenchSelected_)
        return;  // the button that was already selected
    frenchSelected_ = french;
    {
        auto lock = settings_.LockForUi();
        texts_.SetCurrentLanguage(french ? "FR" : "US");
        settings_.Tree().WriteValue(kLanguage, texts_.CurrentLanguage());
    }
    ApplyLanguage();
    handover_.RefreshHint();
    // After the settings change that may come with the switch (Cancel), and never inside it.
    handover_.RefreshStatusLineSoon();
}

void TOptionsController::ApplyLanguage() {
    views_.options.ApplyLanguage(
        WindowTexts([this](const std::string& key) { return texts_.GetLangText(key); },
                    VersionLabel(params_.version)));
}

void TOptionsController::AutomaticModeChanged() {
    views_.options.EnableManualGroups(!views_.options.OptionsFields().automatic);
}

void TOptionsController::ShowSettings() {
    TOptionsFields fields;
    bool mustSave = false;
    {
        auto lock = settings_.LockForUi();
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
            if (std::find(gridKeys_.begin(), gridKeys_.end(), row.key) == gridKeys_.end())
                added.push_back(std::move(row));
        }
    }
    for (const TGridRow& row : added)
        gridKeys_.push_back(row.key);
    views_.options.AddRasRows(added);
}

void TOptionsController::Accept() {
    const TOptionsFields fields = views_.options.OptionsFields();
    TDataNode& tree = settings_.Tree();
    {
        auto lock = settings_.LockForUi();
        tree.WriteValue(kDirectMode, fields.automatic ? "TRUE" : "FALSE");
    }
    if (fields.fixed && !FixedServerAccepted(fields.serverIP, fields.serverPort)) {
        views_.dialogs.ShowInfo(texts_.GetLangText("ERREUR506"));
        return;  // the window stays open with the edits
    }
    // A listen address that the hosts alias cannot follow would end every later start.
    const std::string listenIP = Trim(fields.listenIP);
    if (listenIP != Trim(tree.ReadValue(kListenAddr)) &&
        !AliasCanFollow(listenIP, params_.hostsPath)) {
        views_.dialogs.ShowInfo(FillText(texts_.GetLangText("HostError2"), {params_.hostsPath}) +
                                "\r\n" + AliasLine(listenIP));
        return;  // the window stays open with the edits
    }
    {
        auto lock = settings_.LockForUi();
        tree.WriteValue(kFixedMode, fields.fixed ? "TRUE" : "FALSE");
    }
    views_.options.HideWindow();
    SaveRasGrid();
    SaveInDataNode();
    RememberWindowSize();
    if (!settings_.Save())  // the changes stay in the tree for the next save
        views_.dialogs.ShowInfo(texts_.GetLangText("SaveError1") + "\r\n" + settings_.LastError());
    const bool autoStartOk = SetAutoStart(
        views_.options.RunAtLogon(), kAutoStartName, params_.executablePath, params_.autoStartDir,
        [this](const std::string& text) { views_.dialogs.ShowMessageBox(text); });
    if (!autoStartOk)
        views_.dialogs.ShowInfo(texts_.GetLangText("AutoRunError"));
    if (ListenSettingsChanged)
        views_.dialogs.ShowInfo(texts_.GetLangText("LabelInfoParamReboot"));
}

void TOptionsController::SaveInDataNode() {
    ListenSettingsChanged = false;
    const TOptionsFields fields = views_.options.OptionsFields();
    auto lock = settings_.LockForUi();
    ListenSettingsChanged = StoreOptionsFields(settings_.Tree(), fields);
}

void TOptionsController::Cancel() {
    ListenSettingsChanged = false;
    views_.options.HideWindow();
    LoadSettings();
    if (RememberWindowSize())  // the size is no edit: Cancel keeps it
        settings_.Save();
    ShowSettings();
}

void TOptionsController::LoadRasGrid() {
    const std::vector<TGridRow> rows = GridRows(LoadRasRows(settings_.Tree()));
    gridKeys_.clear();
    for (const TGridRow& row : rows)
        gridKeys_.push_back(row.key);
    views_.options.SetRasRows(rows);
}

void TOptionsController::SaveRasGrid() {
    const std::vector<TRasRow> rows = StoredRows(views_.options.RasRows());
    auto lock = settings_.LockForUi();
    SaveRasRows(settings_.Tree(), rows);
}

void TOptionsController::RestoreWindowSize() {
    TWindowSize stored;
    {
        auto lock = settings_.LockForUi();
        if (!ReadWindowSize(settings_.Tree(), stored))
            return;
    }
    views_.options.SetWindowSize(stored);
}

bool TOptionsController::RememberWindowSize() {
    auto lock = settings_.LockForUi();
    return StoreWindowSize(settings_.Tree(), views_.options.WindowSize(),
                           views_.options.DefaultWindowSize());
}

}  // namespace courlane

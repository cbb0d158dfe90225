// The options window's controller: it fills the window from the settings and takes them back
// at OK (btnValideParamClick), drops the edits at Cancel (btnCancelClick), switches the
// language (rbFrenchClick), greys the manual modes (AutomaticTunnellingModeClick), refreshes
// the provider grid and the logon start when the window shows (FormShow), and keeps the
// window's size. User-interface thread.
#pragma once

#include <string>

#include "core_params.h"
#include "main_view.h"
#include "phone_book_reader.h"

namespace courlane {

class TCoreSettings;
class TRouting;
class TUiHandover;
class TUiTexts;

class TOptionsController {
public:
    TOptionsController(TViews views, TUiTexts& texts, TCoreSettings& settings, TRouting& routing,
                       TUiHandover& handover, const TAppCoreParams& params);

    // Reads the settings file, applies the load defaults and decides the language; false when
    // the file could not be read. revert (Cancel): the changes accepted by an OK whose save
    // failed come back in place of the file (TCoreSettings::Revert).
    bool LoadSettings(bool revert = false);
    // The stored settings on the controls; saves when a default had to be filled in.
    void ShowSettings();
    // The current language's texts on the window.
    void ApplyLanguage();
    // The provider grid from the settings.
    void LoadRasGrid();
    // The window's size as an earlier run stored it; the size into the settings when the user
    // changed it (true when it did).
    void RestoreWindowSize();
    bool RememberWindowSize();

    // Makes page the current one and shows the window.
    void Show(TPage page);
    // OK: checks the edits, stores and saves them, hides the window (btnValideParamClick).
    void Accept();
    // Cancel, Escape, the window's close box: the stored settings again (btnCancelClick).
    void Cancel();
    // A language button was picked; picking the selected one does nothing (rbFrenchClick).
    void SwitchLanguage(bool french);
    // The automatic-mode box changed (AutomaticTunnellingModeClick).
    void AutomaticModeChanged();
    // The window became visible (FormShow): the grid as stored at once, and the phone book
    // read in the background.
    void Shown();
    // The phone book read since Shown, when it came: its new connections get their rows in
    // the settings and below the grid's rows, which keep what the user typed (the
    // user-interface thread's pass).
    void TakePhoneBook();
    // No phone book is read from now on; waits for the read under way (shutdown, once the
    // network manager's calls were interrupted).
    void StopPhoneBook() { phoneBook_.Stop(); }

private:
    // Tells why OK cannot take the page and focuses the field: the checks of
    // CheckOptionsFields, the listen fields only when checkListen, and a fixed server that is
    // the relay's own listen address and port.
    bool Refused(const TOptionsFields& fields, bool checkListen);
    // The relay onto the stored listen address and port (it rebinds); why not in the bind box.
    void ApplyListenSettings();
    void SaveInDataNode();
    void SaveRasGrid();

    TViews views_;                       // the window and the boxes
    TUiTexts& texts_;                    // both tables and the language
    TCoreSettings& settings_;            // the tree, its file and RouteLock
    TRouting& routing_;                  // the network connections
    TUiHandover& handover_;              // the hint and the status line
    const TAppCoreParams& params_;       // hosts file, logon start, system language
    bool ListenSettingsChanged = false;  // OK changed the listen address or port
    bool frenchSelected_ = false;        // rbFrench is the selected button
    TPhoneBookReader phoneBook_;         // the phone book, read off this thread
    std::vector<std::string> gridKeys_;  // the stored keys of the grid's rows
};

}  // namespace courlane

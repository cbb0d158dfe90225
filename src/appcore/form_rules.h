// What the windows decide without any widget: the fixed-server check, copying
// the settings to the options fields and back, and the version text.
#pragma once

#include <string>
#include <vector>

#include "data_node.h"
#include "view_data.h"

namespace courlane {

// The stored settings as the page shows them; an empty "Server.ModeTunnelling"
// becomes "FALSE" in the tree, and the result then says the file needs saving.
bool ReadOptionsFields(TDataNode& tree, TOptionsFields& fields);

// Why OK refuses the page: the control to give the focus to, the grid row for RasGrid, and the
// text key that names the field and what it accepts ("%s" in it takes arg).
struct TFieldRefusal {
    TOptionsField field = TOptionsField::None;
    int row = -1;
    std::string key;
    std::string arg;
};

// Which groups of the page OK checks: the fixed server while ForcerSMTPCheckBox is checked, the
// grid's ports while the manual modes can be edited, the listen fields when they changed or
// nothing listens (a value that runs now stays acceptable).
struct TOptionsChecks {
    bool fixedServer = false;
    bool grid = false;
    bool listen = false;
};

// The first value of the page, from the top, that can never work: an empty fixed address or
// port ("ERREUR506"); a fixed port, or a grid port that is not empty, outside 1-65535; a listen
// address that is not dotted IPv4; a listen port outside 1-65535. Ports are read trimmed, as
// the relay reads them.
TFieldRefusal CheckOptionsFields(const TOptionsFields& fields, const std::vector<TGridRow>& rows,
                                 TOptionsChecks checks);

// Stores the trimmed edits and the fixed-mode mark; true when the listen address
// or port differs from the stored one (trimmed both sides, letter case counts).
bool StoreOptionsFields(TDataNode& tree, const TOptionsFields& fields);

// The size an earlier run stored ("Courlane.Window.Width" and ".Height"): both whole numbers
// from 1 to 32767, or false.
bool ReadWindowSize(const TDataNode& tree, TWindowSize& size);

// Stores size unless it is the stored one, or no size is stored and it is the default one
// (a window nobody resized leaves the file as it was); true when it wrote.
bool StoreWindowSize(TDataNode& tree, TWindowSize size, TWindowSize defaultSize);

// The version shown on the about page: the version text when it is set, else
// the four numbers as "major.minor.release.build".
std::string FileVersionText(const std::string& fileVersion, const int (&numbers)[4]);

}  // namespace courlane

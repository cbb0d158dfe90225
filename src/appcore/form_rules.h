// What the windows decide without any widget: the fixed-server check, copying
// the settings to the options fields and back, and the version text.
#pragma once

#include <string>

#include "data_node.h"
#include "view_data.h"

namespace courlane {

// The stored settings as the page shows them; an empty "Server.ModeTunnelling"
// becomes "FALSE" in the tree, and the result then says the file needs saving.
bool ReadOptionsFields(TDataNode& tree, TOptionsFields& fields);

// Whether OK may store a fixed server: a trimmed address that is not empty and
// a trimmed port that is a whole 32-bit integer other than 0 (negative passes).
bool FixedServerAccepted(const std::string& serverIP, const std::string& serverPort);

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

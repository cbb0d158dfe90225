// The controls of the main window by the names the application core gives them: each
// identifier is IDC_ and its control's name (control_ids.h).
#pragma once

#include <string_view>

namespace courlane {

// The identifier of the control name names, 0 when the window has no such control.
int ControlId(std::string_view name);

}  // namespace courlane

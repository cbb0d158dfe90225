// The plain data that the application core and its views exchange: what the options window's
// controls hold, its size, the rows of its provider grid, and its texts.
#pragma once

#include <string>
#include <vector>

namespace courlane {

// The texts and check marks of the options page that map to settings.
struct TOptionsFields {
    bool automatic = false;  // AutomaticTunnellingMode
    bool fixed = false;      // ForcerSMTPCheckBox
    std::string listenIP;    // ListenIP
    std::string listenPort;  // ListenPort
    std::string serverIP;    // ServerIP
    std::string serverPort;  // ServerPort
};

// A control of the options page that OK may refuse.
enum class TOptionsField { None, ServerIP, ServerPort, RasGrid, ListenIP, ListenPort };

// One data row of the provider grid (RasGrid) as the window shows it.
struct TGridRow {
    std::string entry;  // the connection's name, as the network service gives it (not edited)
    std::string smtp;   // its SMTP server
    std::string port;   // its port text
    std::string key;    // the name's key segment as stored, or "" for a row not from the tree
};

// The size of the options window, in pixels.
struct TWindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const TWindowSize&) const = default;
};

// One text for the control of that name: its Qt object name, and its Win32 identifier without
// "IDC_".
struct TControlText {
    std::string control;
    bool hint = false;  // the control's hint (tooltip) rather than its caption
    std::string text;
};

// Every text of the options window in the current language.
struct TWindowTexts {
    // The captions and hints, in the order the window takes them; a view skips a control it
    // does not have (the Quit button where a tray always holds the menu's Quit).
    std::vector<TControlText> controls;
    std::vector<std::string> tabs;         // Onglets: the options page, then the about page
    std::vector<std::string> gridHeaders;  // RasGrid: connection, server, port
    std::string versionLabel;              // LabelInfoVersion
    std::string programDate;  // LabelInfoVersionComplement: the program file's date and time
};

}  // namespace courlane

// The plain data that the application core and its views exchange: what the options window's
// controls hold, its size, and the rows of its provider grid.
#pragma once

#include <string>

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

}  // namespace courlane

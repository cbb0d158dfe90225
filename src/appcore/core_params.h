// What differs per machine and per operating system for the application core, and what tests
// replace.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dialup_service.h"
#include "program_version.h"

namespace courlane {

struct TMxDiscovery;

struct TAppCoreParams {
    std::unique_ptr<TDialUpService> dialUp;  // the dial-up or network connections
    std::string hostsPath;                   // the system's hosts file
    // The settings file's folder, ending in a delimiter (asked at each load and save).
    std::function<std::string()> settingsDir;
    std::string executablePath;  // the command that starts the program at logon
    std::string autoStartDir;    // where the logon-start entry goes (Linux)
    bool systemFrench = false;   // the user's language is French
    // The version the program's file carries (the about page), none when it carries none.
    std::optional<TProgramVersion> version;
    // MX discovery's parts (local addresses, reverse lookup, MX query); none: the machine's.
    std::function<TMxDiscovery()> mxDiscovery;
    // The local time as the provider table stores it; none: NowText.
    std::function<std::string()> nowText;
    // The clock of the notice throttle and of the hint's update interval.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Ports below 1024 can be bound only while the program starts (Linux drops the right once
    // the relay listens): a later change to one needs a restart.
    bool lowPortsOnlyAtStart = false;
    // Least time between two updates of the hint and the status labels.
    std::chrono::milliseconds statusInterval{100};
};

}  // namespace courlane

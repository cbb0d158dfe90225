#include "select_upstream.h"

#include <vector>

#include "ras_table.h"
#include "settings_keys.h"
#include "text_util.h"

namespace courlane {

namespace {

using TLangText = std::function<std::string(const std::string& key)>;

// A boolean setting: "TRUE" in any letter case, anything else off.
bool IsTrue(const TDataNode& settings, const std::string& key) {
    return SameText(settings.ReadValue(key), "TRUE");
}

// The mode the settings select.
const char* UpstreamMode(const TDataNode& settings) {
    if (IsTrue(settings, kDirectMode))
        return kModeAutomatic;
    if (IsTrue(settings, kFixedMode))
        return kModeFixed;
    return kModeNetwork;
}

// The text of a key; a table that fails gives the placeholder of a missing text.
std::string Text(const TLangText& langText, const std::string& key) {
    try {
        std::string text = langText(key);
        if (!text.empty())
            return text;
    } catch (...) {
    }
    return "?" + key + "?";  // the refusal must never be empty, or the client would be routed
}

// No upstream: only the refusal text, and why for the log.
TUpstreamChoice Refusal(const TLangText& langText, const std::string& key,
                        const std::string& reason) {
    TUpstreamChoice c;
    c.error = Text(langText, key);
    c.reason = reason;
    return c;
}

// Why a port text was refused.
std::string BadPort(const std::string& port) {
    return "port \"" + port + "\" is not a number from 1 to " + std::to_string(kMaxPort);
}

// The exchanger of the machine's own domain, always on port 25.
TUpstreamChoice Automatic(const std::function<std::vector<std::string>()>& resolveMx,
                          const TLangText& langText) {
    std::vector<std::string> mx;
    try {
        mx = resolveMx();
    } catch (...) {
        mx.clear();  // a discovery that fails found no exchanger
    }
    if (mx.empty() || mx.front().empty())
        return Refusal(langText, "MXError1", "no mail exchanger found for this machine's domain");
    TUpstreamChoice choice{mx.front(), "25", "", "", "", {}};
    choice.fallbacks.assign(mx.begin() + 1, mx.end());
    return choice;
}

// The server the user forced; the address is passed on as stored.
TUpstreamChoice Fixed(const TDataNode& settings, const TLangText& langText) {
    const std::string addr = settings.ReadValue(kFixedAddr);
    if (Trim(addr).empty())
        return Refusal(langText, "ERREUR506", "no server address stored");
    const std::string port = Trim(settings.ReadValue(kFixedPort));
    if (port.empty())
        return {addr, "25", "", "", "", {}};
    int value = 0;
    if (!CheckPort(port, value))
        return Refusal(langText, "ERREUR503", BadPort(port));
    return {addr, port, "", "", "", {}};
}

// The server stored for the primary active connection.
TUpstreamChoice DialUp(const TDataNode& settings, TDialUpService& dialUp,
                       const TLangText& langText) {
    std::vector<std::string> active;
    bool listed = false;
    try {
        listed = dialUp.ActiveConnections(active);
    } catch (...) {
        listed = false;
    }
    if (!listed)
        return Refusal(langText, "ERREUR501", "the network connections cannot be read");
    if (active.empty())
        return Refusal(langText, "ERREUR500", "no network connection is up");
    const std::string& listedName = active.front();
    const std::string base = ProviderKey(listedName);
    TUpstreamChoice c;
    c.host = Trim(settings.ReadValue(EntryKey(base, kEntrySmtp)));
    c.port = Trim(settings.ReadValue(EntryKey(base, kEntryPort)));
    if (c.port.empty())
        c.port = "25";
    int value = 0;
    const TPortText port = ReadPortText(c.port, value);
    // A port that is no number leaves the server unlooked at; a number it cannot use may
    // still give way to the missing server below.
    if (port == TPortText::NotANumber) {
        c.error = Text(langText, "Erreur503");
        c.reason = BadPort(c.port);
        return c;
    }
    if (port != TPortText::Usable) {
        c.error = Text(langText, "ERREUR503");
        c.reason = BadPort(c.port);
    }
    if (c.host.empty()) {
        c.error = Text(langText, "ERREUR502") + listedName;
        c.reason = "no server stored for network connection \"" + listedName + "\"";
    }
    return c;
}

}  // namespace

bool CheckPort(const std::string& text, int& port) {
    int value = 25;  // what an empty text stands for
    const TPortText read = ReadPortText(text, value);
    if (read != TPortText::Empty && read != TPortText::Usable)
        return false;
    port = value;
    return true;
}

TUpstreamChoice SelectUpstream(const TDataNode& settings, TDialUpService& dialUp,
                               const std::function<std::string()>& resolveMx,
                               const TLangText& langText) {
    return SelectUpstream(
        settings, dialUp,
        std::function<std::vector<std::string>()>([&resolveMx]() -> std::vector<std::string> {
            std::string mx = resolveMx();
            if (mx.empty())
                return {};
            return {std::move(mx)};
        }),
        langText);
}

TUpstreamChoice SelectUpstream(const TDataNode& settings, TDialUpService& dialUp,
                               const std::function<std::vector<std::string>()>& resolveMx,
                               const TLangText& langText) {
    std::string mode;
    try {
        mode = UpstreamMode(settings);
        TUpstreamChoice choice;
        if (mode == kModeAutomatic)
            choice = Automatic(resolveMx, langText);
        else if (mode == kModeFixed)
            choice = Fixed(settings, langText);
        else
            choice = DialUp(settings, dialUp, langText);
        choice.mode = mode;
        return choice;
    } catch (...) {
        return {"", "", "?", mode, "out of memory",
                {}};  // out of memory: refuse the client rather than route it nowhere
    }
}

}  // namespace courlane

// Writes an autostart entry, for the tests that read it with another parser.
// Usage: autostart_probe on|off <folder> <command>
#include <cstdio>
#include <cstring>

#include "autostart.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s on|off <folder> <command>\n", argv[0]);
        return 2;
    }
    const bool on = std::strcmp(argv[1], "on") == 0;
    const bool ok = courlane::SetAutoStart(
        on, "Courlane", argv[3], argv[2],
        [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    std::printf("%s\n", courlane::IsAutoStartOn("Courlane", argv[2]) ? "on" : "off");
    return ok ? 0 : 1;
}

#include "program_version.h"

namespace courlane {

std::optional<TProgramVersion> ProgramVersion() {
    return TProgramVersion{COURLANE_FILE_VERSION,
                           {COURLANE_VERSION_MAJOR, COURLANE_VERSION_MINOR, COURLANE_VERSION_PATCH,
                            COURLANE_VERSION_TWEAK}};
}

std::optional<TProgramVersion> FileVersion(const std::string& /*path*/) {
    return std::nullopt;  // an ELF file has no version resource
}

}  // namespace courlane

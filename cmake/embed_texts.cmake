# Writes OUTPUT, a C++ source that holds each file of FILES, byte for byte, as the text a
# function of the matching name in FUNCTIONS returns (std::string_view, in namespace courlane).
# Run with cmake -P, with -DOUTPUT=... -DFILES=a|b -DFUNCTIONS=f|g -DHEADER=name.h ("|" parts
# the items, as a ";" does not survive the command line of a build step).
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" FUNCTIONS "${FUNCTIONS}")
set(body "// Generated from the text tables at build time; do not edit.\n#include \"${HEADER}\"\n\nnamespace courlane {\n")
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET FILES ${i} file)
    list(GET FUNCTIONS ${i} function)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    # One line every 16 bytes keeps the source readable by a compiler's diagnostics.
    string(REPEAT "'[^']*'," 16 sixteen)
    string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
    string(APPEND body "\nstd::string_view ${function}() {\n    static const char bytes[] = {\n    ${bytes}'\\0'};\n    return {bytes, ${size}};\n}\n")
endforeach()
string(APPEND body "\n}  // namespace courlane\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

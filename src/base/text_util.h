// Byte-string helpers shared by every module: trimming, control bytes and ASCII case folding.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace courlane {

// Removes the bytes 0 to 32 from both ends.
std::string Trim(std::string_view s);

// ASCII letters folded to upper case; every other byte unchanged.
std::string UpperAscii(std::string_view s);

// The value of a hexadecimal digit (either letter case), or -1.
int HexDigit(char c);

// Three-way comparison with ASCII letters folded; other bytes compare as unsigned.
int CompareText(std::string_view a, std::string_view b);

// Equality with ASCII letters folded.
inline bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

// The lines of a text: a CR, an LF or a CR LF ends a line; a last line without a line end
// counts. The line ends are not part of the lines.
std::vector<std::string> TextLines(std::string_view text);

// Converts the whole text to a 32-bit integer: decimal digits after an optional
// "+" or "-", or hexadecimal digits after "$", "x" or "0x" (x in either case).
// Gives false for any other character, no digits, or a value outside 32 bits.
bool StrToInt32(std::string_view s, int& value);

// The highest TCP port number.
inline constexpr int kMaxPort = 65535;

// What a port text holds once trimmed: the one reading behind every port rule. A port is a
// whole 32-bit integer as StrToInt32 reads it, and a connection can use 1 to kMaxPort.
enum class TPortText {
    Empty,       // nothing but bytes 0 to 32
    NotANumber,  // not a whole 32-bit integer
    Unusable,    // a number outside 1 to kMaxPort, 0 among them
    Usable,      // a number from 1 to kMaxPort
};

// Reads a port text; value is set to the number when there is one (Unusable, Usable).
TPortText ReadPortText(std::string_view text, int& value);

// Whether text is an IPv4 address in dotted form and nothing else: four decimal numbers
// of 0 to 255 written without leading zeros, joined by full stops; no blank, no control
// byte, no other notation.
bool IsDottedIPv4(std::string_view text);

// A server field's host as a connection looks it up: trimmed, and an IPv6 literal written in
// brackets ("[2001:db8::25]") without them; any other text is only trimmed.
std::string ServerHostText(std::string_view text);

// The text with each "%s", from the left, replaced by the next argument; places beyond the
// arguments stay as they are, and nothing inside an argument is replaced again.
std::string FillText(std::string_view text, std::initializer_list<std::string_view> args);

// The text with each control byte (0 to 31 and 127) written as "?", so that text from
// outside stays one line and moves no terminal.
std::string VisibleBytes(std::string_view text);

}  // namespace courlane

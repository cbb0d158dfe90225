// The encodings a text editor may give a text file: plain bytes, UTF-8 after a byte-order
// mark, or UTF-16 after its mark; read into the core's UTF-8 and written back as they came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace courlane {

enum class TTextEncoding {
    Plain,    // bytes as they are, no mark
    Utf8Bom,  // EF BB BF, then the bytes as they are
    Utf16Le,  // FF FE, then UTF-16 little-endian
    Utf16Be,  // FE FF, then UTF-16 big-endian
};

// The encoding that the first bytes of a file name by their mark. Undecided (false) while
// start is shorter than a mark it begins; then encoding is not set.
bool DetectEncoding(std::string_view start, TTextEncoding& encoding);

// The length of the mark that opens a file in encoding (0 for Plain).
size_t MarkLength(TTextEncoding encoding);

// Turns the UTF-16 after a mark into UTF-8, piece by piece; a piece may end inside a unit
// or a surrogate pair. A lone surrogate becomes its own three bytes (ED A0-BF xx), so that
// EncodeText gives the file's units back exactly.
class TUtf16Decoder {
public:
    explicit TUtf16Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
    // Appends the UTF-8 of the units that the piece completes to out.
    void Feed(std::string_view piece, std::string& out);
    // Appends what is left; false when the text ended in half a unit (that byte is lost).
    bool Finish(std::string& out);

private:
    void Unit(unsigned unit, std::string& out);

    bool bigEndian_;
    int oddByte_ = -1;      // the first byte of a unit not yet complete
    unsigned pending_ = 0;  // a high surrogate waiting for its low one, or 0
};

// The bytes of a file in encoding for UTF-8 text: the mark, then the text (UTF-16 units for
// the UTF-16 encodings, a lone surrogate's three bytes as that unit). False (out untouched)
// when the bytes would not read back as the text: for UTF-16, text that is not UTF-8 (or has
// a lone high surrogate right before a lone low one); for Plain, text that opens with a mark.
bool EncodeText(std::string_view text, TTextEncoding encoding, std::string& out);

// A whole file's bytes as UTF-8 text and the encoding its mark names. False when they cannot
// be read back exactly (UTF-16 that ends in half a unit).
bool DecodeText(std::string_view bytes, std::string& text, TTextEncoding& encoding);

}  // namespace courlane

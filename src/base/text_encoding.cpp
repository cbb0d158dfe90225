/*
 * Converts a text file's bytes to UTF-8 and back for four encodings, told apart by a leading
 * byte-order mark. DetectEncoding reads the mark, and DecodeText strips it and runs UTF-16 through
 * TUtf16Decoder, which carries half a unit and an unpaired high surrogate across Feed calls until
 * Finish flushes them. EncodeText goes the other way and refuses text whose bytes would not decode
 * back to it; lone surrogates pass through as three-byte sequences both ways.
 */
#include "text_encoding.h"

namespace courlane {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string_view Mark(TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::Utf8Bom:
            return kUtf8Mark;
        case TTextEncoding::Utf16Le:
            return kUtf16LeMark;
        case TTextEncoding::Utf16Be:
            return kUtf16BeMark;
        case TTextEncoding::Plain:
            break;
    }
    return {};
}

// No checks are made: 0xE9 gives C3 A9, and a surrogate such as 0xD800 takes the three-byte branch
// as ED A0 80.
void AppendUtf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The unit 0x00E9 gives E9 00 little-endian and 00 E9 big-endian.
void AppendUnit(unsigned unit, bool bigEndian, std::string& out) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// The code point of the UTF-8 sequence at text[i], its length in length; false for bytes
// that are no UTF-8 (a three-byte surrogate counts as UTF-8 here).
bool NextCodePoint(std::string_view text, size_t i, unsigned& cp, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    unsigned min = 0;
    if (lead < 0x80) {
        cp = lead;
        length = 1;
        return true;
    }
    // C0 and C1 are left out: with them, two bytes could only encode values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1F;
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0F;
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07;
        length = 4;
        min = 0x10000;
    } else {
        return false;
    }
    if (i + length > text.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    // min rejects overlong forms (E0 81 81 builds 0x41), and the cap rejects F4 90 80 80, which
    // builds 0x110000.
    return cp >= min && cp <= 0x10FFFF;
}

bool IsHighSurrogate(unsigned cp) {
    return cp >= 0xD800 && cp <= 0xDBFF;
}

bool IsLowSurrogate(unsigned cp) {
    return cp >= 0xDC00 && cp <= 0xDFFF;
}

}  // namespace

bool DetectEncoding(std::string_view start, TTextEncoding& encoding) {
    for (const TTextEncoding marked :
         {TTextEncoding::Utf8Bom, TTextEncoding::Utf16Le, TTextEncoding::Utf16Be}) {
        const std::string_view mark = Mark(marked);
        if (start.substr(0, mark.size()) == mark) {
            encoding = marked;
            return true;
        }
        if (start.size() < mark.size() && mark.substr(0, start.size()) == start)
            return false;  // the rest of the mark may follow
    }
    encoding = TTextEncoding::Plain;
    return true;
}

size_t MarkLength(TTextEncoding encoding) {
    return Mark(encoding).size();
}

void TUtf16Decoder::Feed(std::string_view piece, std::string& out) {
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        // The first byte of a unit waits in oddByte_, even across pieces; little-endian E9 00
        // makes 0x00E9.
        if (oddByte_ < 0) {
            oddByte_ = byte;
            continue;
        }
        const auto first = static_cast<unsigned>(oddByte_);
        oddByte_ = -1;
        Unit(bigEndian_ ? (first << 8) | byte : (byte << 8) | first, out);
    }
}

void TUtf16Decoder::Unit(unsigned unit, std::string& out) {
    // 0 can mean none, since it is never a high surrogate. D83D then DE00 joins to 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (pending_ != 0) {
        const unsigned high = pending_;
        pending_ = 0;
        if (IsLowSurrogate(unit)) {
            AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
            return;
        }
        AppendUtf8(high, out);  // a lone high surrogate
    }
    if (IsHighSurrogate(unit))
        pending_ = unit;
    else
        AppendUtf8(unit, out);
}

bool TUtf16Decoder::Finish(std::string& out) {
    // Both fields reset, so the decoder can start a new text.
    if (pending_ != 0)
        AppendUtf8(pending_, out);
    pending_ = 0;
    const bool whole = oddByte_ < 0;
    oddByte_ = -1;
    return whole;
}

bool EncodeText(std::string_view text, TTextEncoding encoding, std::string& out) {
    if (encoding == TTextEncoding::Plain || encoding == TTextEncoding::Utf8Bom) {
        // A text that only begins a mark, such as EF BB alone, leaves DetectEncoding undecided and
        // passes, since it decodes back as Plain.
        TTextEncoding read = TTextEncoding::Plain;
        // Plain text that opens with a mark would be read as that mark's encoding.
        if (encoding == TTextEncoding::Plain && DetectEncoding(text, read) &&
            read != TTextEncoding::Plain)
            return false;
        out.assign(Mark(encoding));
        out.append(text);
        return true;
    }
    const bool bigEndian = encoding == TTextEncoding::Utf16Be;
    std::string units(Mark(encoding));
    // UTF-16 takes at most two bytes per UTF-8 byte, so one reserve suffices.
    units.reserve(units.size() + text.size() * 2);
    bool afterLoneHigh = false;
    for (size_t i = 0; i < text.size();) {
        unsigned cp = 0;
        size_t length = 0;
        if (!NextCodePoint(text, i, cp, length))
            return false;
        // A lone high surrogate followed by a lone low one would read back as a pair.
        if (afterLoneHigh && IsLowSurrogate(cp))
            return false;
        // NextCodePoint lets ED A0 80 through as 0xD800, and D800 then DC00 would decode as
        // 0x10000.
        afterLoneHigh = IsHighSurrogate(cp);
        if (cp >= 0x10000) {
            // For 0x1F600, 0xF600 >> 10 = 0x3D and 0xF600 & 0x3FF = 0x200 give D83D DE00.
            AppendUnit(0xD800 + ((cp - 0x10000) >> 10), bigEndian, units);
            AppendUnit(0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian, units);
        } else {
            AppendUnit(cp, bigEndian, units);
        }
        i += length;
    }
    // Only now is out written, so it stays untouched on any failure.
    out = std::move(units);
    return true;
}

bool DecodeText(std::string_view bytes, std::string& text, TTextEncoding& encoding) {
    if (!DetectEncoding(bytes, encoding))
        encoding = TTextEncoding::Plain;  // a file shorter than a mark
    // Undecided happens only for input shorter than a mark, so as Plain nothing is removed.
    bytes.remove_prefix(MarkLength(encoding));
    if (encoding == TTextEncoding::Plain || encoding == TTextEncoding::Utf8Bom) {
        text.assign(bytes);
        return true;
    }
    // The decoder appends; on false, text still holds what was decoded.
    text.clear();
    TUtf16Decoder decoder(encoding == TTextEncoding::Utf16Be);
    decoder.Feed(bytes, text);
    return decoder.Finish(text);
}

}  // namespace courlane

/*
 * Tests the detection of a byte-order mark at the start of a file, the decoding of marked UTF-16
 * and UTF-8 files to UTF-8 text, and the encoding back to the same bytes. DetectEncoding answers
 * undecided while the start could still grow into a mark. DecodeText fills in the encoding, and
 * EncodeText needs that encoding to rebuild the file unit for unit.
 */
#include "text_encoding.h"

#include <gtest/gtest.h>

namespace courlane {
namespace {

TEST(TextEncoding, MarksAreFoundOnceTheyAreWhole) {
    struct {
        std::string start;
        bool decided;
        TTextEncoding encoding;
    } cases[] = {
        {"", false, TTextEncoding::Plain},
        {"\xEF\xBB", false, TTextEncoding::Plain},
        {"\xEF\xBB\xBF", true, TTextEncoding::Utf8Bom},
        {"\xEF\xBBx", true, TTextEncoding::Plain},
        {"\xFF", false, TTextEncoding::Plain},
        {"\xFF\xFE", true, TTextEncoding::Utf16Le},
        {"\xFE\xFF", true, TTextEncoding::Utf16Be},
        {"\xFE", false, TTextEncoding::Plain},
        {"Server=", true, TTextEncoding::Plain},
    };
    for (const auto& c : cases) {
        TTextEncoding encoding = TTextEncoding::Plain;
        // The encoding is checked only when decided. A start that is only part of a mark leaves
        // the answer open and the value unchecked.
        EXPECT_EQ(DetectEncoding(c.start, encoding), c.decided) << c.start;
        if (c.decided) {
            EXPECT_EQ(encoding, c.encoding) << c.start;
        }
    }
}

TEST(TextEncoding, Utf16ReadsAsUtf8AndWritesBackUnitForUnit) {
    struct {
        const char* what;
        std::string bytes;  // the file
        std::string text;   // as UTF-8
    } cases[] = {
        {"LE, ASCII and CR LF",
         std::string("\xFF\xFE"
                     "a\0=\0\r\0\n\0",
                     10),
         "a=\r\n"},
        {"BE, an accent", std::string("\xFE\xFF\0\xE9", 4), "\xC3\xA9"},
        {"LE, a pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"LE, a lone high surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "a\0",
                     6),
         "\xED\xA0\xBD"
         "a"},
        {"LE, a lone low surrogate at the end", std::string("\xFF\xFE\x00\xDE", 4), "\xED\xB8\x80"},
        {"LE, a mark again after the mark", std::string("\xFF\xFE\xFF\xFE", 4), "\xEF\xBB\xBF"},
        {"UTF-8 mark", "\xEF\xBB\xBFk=v", "k=v"},
        {"no mark", "\xFFk", "\xFFk"},
    };
    // Each case makes a round trip: decode, then encode with the encoding that was found, and the
    // original bytes must come back. Lone surrogates and a repeated mark survive rather than being
    // replaced.
    for (const auto& c : cases) {
        std::string text, back;
        TTextEncoding encoding = TTextEncoding::Plain;
        ASSERT_TRUE(DecodeText(c.bytes, text, encoding)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        ASSERT_TRUE(EncodeText(text, encoding, back)) << c.what;
        EXPECT_EQ(back, c.bytes) << c.what;
    }
    // Half a unit at the end cannot come back.
    std::string text;
    TTextEncoding encoding = TTextEncoding::Plain;
    // Five bytes: two of mark, one whole unit and half of another, so decoding must fail.
    EXPECT_FALSE(DecodeText(std::string("\xFF\xFE"
                                        "a\0b",
                                        5),
                            text, encoding));
}

TEST(TextEncoding, TextUtf16CannotHoldExactlyIsRefused) {
    const char* refused[] = {
        "\xFF",                      // no UTF-8
        "\xC0\xAF",                  // overlong
        "\xF4\x90\x80\x80",          // beyond U+10FFFF
        "\xE2\x82",                  // cut short
        "\xED\xA0\xBD\xED\xB8\x80",  // two lone halves that would read back as a pair
    };
    for (const char* text : refused) {
        std::string out = "kept";
        // A refused text leaves out as it was, so a failed encode never hands back partial output.
        EXPECT_FALSE(EncodeText(text, TTextEncoding::Utf16Le, out)) << text;
        EXPECT_EQ(out, "kept");
    }
    std::string out;
    // Plain text that begins with the UTF-16 mark would be taken for UTF-16 when read again, so it
    // is refused. With the UTF-8 mark in front it reads back unchanged.
    EXPECT_FALSE(EncodeText("\xFF\xFEx", TTextEncoding::Plain, out)) << "would read as UTF-16";
    EXPECT_TRUE(EncodeText("\xFF\xFEx", TTextEncoding::Utf8Bom, out));
    EXPECT_EQ(out, "\xEF\xBB\xBF\xFF\xFEx");
}

}  // namespace
}  // namespace courlane

// The text library: byte-string helpers, UTF-8, code page 437 both ways,
// Windows-1252 and the field syntax over bytes.
#include "tests/field_cases.h"
#include "text/bytes.h"
#include "text/encoding.h"
#include "text/fields.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Checks the text library against tables of inputs and exact results: byte-string helpers,
// decoding of UTF-8, conversions between it and the one-byte code pages, and the splitting of
// input into fields. Characters beyond ASCII are mostly written as escaped bytes, so the results
// don't depend on how the compiler reads the source. Refusals are checked as closely as successes,
// including the position they report or leave unchanged.
std::string bytes(std::initializer_list<int> codes)
{
    std::string text;
    for (int code : codes) {
        text += static_cast<char>(code);
    }
    return text;
}

// The result is computed while the table is being built, so all the calls in a table have run
// before the first comparison.
struct ByteCase {
    const char* name;
    std::string actual;
    std::string expected;
};

TEST(ByteStrings, HelpersGiveTheirDocumentedValues)
{
    // substring() counts from 1, so start 2 and length 3 of "hello" give "ell"; start 0 gives
    // nothing instead of being moved to 1. charOf() keeps the low eight bits: 300 - 256 = 44, the
    // comma. Strings with a zero byte are given an explicit length, since a plain literal would
    // end at that byte.
    const ByteCase cases[] = {
        {"charOf -1 is 0xFF", charOf(-1), "\xFF"},
        {"charOf 256 wraps to 0", charOf(256), std::string(1, '\0')},
        {"charOf 300 is a comma", charOf(300), ","},
        {"toUpper changes only a-z", toUpper("az{`@\x82\xA0 Zq"), "AZ{`@\x82\xA0 ZQ"},
        {"substring from 2", substring("hello", 2, 3), "ell"},
        {"substring cut at the end", substring("hello", 4, 10), "lo"},
        {"substring from 0 is empty", substring("hello", 0, 2), ""},
        {"substring past the end is empty", substring("hello", 6, 1), ""},
        {"substring of no bytes is empty", substring("hello", 1, 0), ""},
        {"substring keeps zero bytes", substring(std::string("a\0b", 3), 2, 2),
         std::string("\0b", 2)},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(ByteStrings, CodeAtIsUnsignedAndZeroOutsideTheText)
{
    EXPECT_EQ(codeAt("", 1), 0);
    EXPECT_EQ(codeAt("abc", 0), 0);
    EXPECT_EQ(codeAt("abc", 4), 0);
    // Positions count from 1 here too, so 2 is the b, while 0 and 4 fall outside "abc" and give 0.
    EXPECT_EQ(codeAt("abc", 2), 'b');
    // Where char is signed this byte is -1, so 255 shows that the code is converted to unsigned
    // first.
    EXPECT_EQ(codeAt("\xFF", 1), 255);
    EXPECT_NE(std::string(), std::string(1, '\0')) << "an empty string equals no one-byte string";
}

TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest)
{
    struct Case {
        const char* what;
        std::string text;
        bool decoded;
        char32_t codePoint;
        size_t length;
    };
    // The limits are tried from both sides: F4 8F BF BF is U+10FFFF and accepted, F4 90 80 80
    // would be U+110000 and is refused. Overlong forms such as C0 AF, which spells the slash in
    // two bytes, must not decode to the character they imitate.
    const Case cases[] = {
        {"ASCII", "A", true, U'A', 1},
        {"two bytes", "\xC3\xA9", true, U'\u00E9', 2},
        {"three bytes", "\xE2\x82\xAC", true, U'\u20AC', 3},
        {"four bytes", "\xF0\x9F\x98\x80", true, U'\U0001F600', 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", true, U'\U0010FFFF', 4},
        {"overlong", "\xC0\xAF", false, 0, 0},
        {"overlong three bytes", "\xE0\x80\xAF", false, 0, 0},
        {"a surrogate", "\xED\xA0\x80", false, 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0, 0},
        {"cut off", "\xE2\x82", false, 0, 0},
        {"not a continuation", "\xC3(", false, 0, 0},
        {"a lone continuation", "\x80", false, 0, 0},
        {"a lead byte that none has", "\xF8\x88\x80\x80\x80", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The position goes in and comes back: starting from 0, it equals the sequence's length
        // after a success and is still 0 after a refusal.
        size_t i = 0;
        char32_t codePoint = 0;
        const bool decoded = decodeUtf8(reinterpret_cast<const unsigned char*>(c.text.data()),
                                        c.text.size(), i, codePoint);
        EXPECT_EQ(decoded, c.decoded) << c.what;
        EXPECT_EQ(i, c.length) << c.what << ": a refusal leaves the position alone";
        if (c.decoded) {
            EXPECT_EQ(codePoint, c.codePoint) << c.what;
        }
    }
}

// No two bytes may share a UTF-8 form, or one of them would come back as the other; control codes
// and the zero byte take part as well.
TEST(CodePage437, EveryByteGoesToUtf8AndComesBack)
{
    std::string all;
    for (int code = 0; code < 256; ++code) {
        all += static_cast<char>(code);
    }
    const CodePage437Text back = utf8ToCodePage437(codePage437ToUtf8(all));
    ASSERT_EQ(back.result, Utf8Result::Converted);
    EXPECT_EQ(back.codes, all);
    // Fixed values are needed beside the round trip, which would also succeed if both directions
    // shared the same wrong table.
    EXPECT_EQ(codePage437ToUtf8(bytes({0x82, 0x9C, 0xE1, 0xFF})),
              "\xC3\xA9\xC2\xA3\xC3\x9F\xC2\xA0"); // é £ ß no-break space
}

// Text shown to a person holds no control code: 0 to 31 become the font's
// symbols, every other byte is as codePage437ToUtf8 gives it.
TEST(CodePage437, ShownTextHoldsNoControlCode)
{
    for (int code = 0; code < 256; ++code) {
        const std::string byte(1, static_cast<char>(code));
        const std::string shown = codePage437ToShownUtf8(byte);
        if (code >= 32) {
            EXPECT_EQ(shown, codePage437ToUtf8(byte)) << code;
        } else {
            // The first byte is enough: a one-byte symbol must be at least a space, and a longer
            // sequence starts with a lead byte far above 0x20. The cast keeps such a lead byte
            // from comparing as negative.
            EXPECT_GE(static_cast<uint8_t>(shown[0]), 0x20) << code;
        }
    }
    EXPECT_EQ(
        codePage437ToShownUtf8(bytes({0x00, 0x01, 0x0A, 0x1B, 0x7F})),
        " \xE2\x98\xBA\xE2\x97\x99\xE2\x86\x90\x7F"); // space, smiling face, circle, arrow, DEL
}

// UTF-8 text arrives exactly or not at all: the first malformed sequence, or
// the first character code page 437 has no code for, is refused with where
// it stands; nothing becomes an equivalent as a typed key does.
TEST(CodePage437, Utf8IsTakenExactlyOrRefusedWhereItFails)
{
    struct Case {
        const char* what;
        std::string text;
        Utf8Result result;
        std::string codes;
        // Counted in bytes from 0, whereas position counts characters from 1. In "café " followed
        // by a bad sequence, é takes two bytes, so the failure is at byte 6 but is character 6 as
        // well, after five good ones.
        size_t byteOffset;
        size_t byteLength;
        size_t position;
        char32_t codePoint;
    };
    // A refusal returns no codes, not even those converted before it. Malformed input reports
    // length 0 and code point 0, while a valid character missing from the code page reports both,
    // as the em dash does with 3 bytes and 0x2014.
    const Case cases[] = {
        {"plain text", "caf\xC3\xA9 \xC2\xA0", Utf8Result::Converted, "caf\x82 \xFF", 0, 0, 0, 0},
        {"empty", "", Utf8Result::Converted, "", 0, 0, 0, 0},
        {"a stray byte", "ok\xFF", Utf8Result::NotUtf8, "", 2, 0, 3, 0},
        {"a cut sequence", "caf\xC3\xA9 \xE2\x82", Utf8Result::NotUtf8, "", 6, 0, 6, 0},
        {"an em dash", "caf\xC3\xA9 \xE2\x80\x94", Utf8Result::NotCodePage437, "", 6, 3, 6, 0x2014},
        {"the euro sign", "\xE2\x82\xACuro", Utf8Result::NotCodePage437, "", 0, 3, 1, 0x20AC},
        {"an emoji", "smile \xF0\x9F\x98\x80", Utf8Result::NotCodePage437, "", 6, 4, 7, 0x1F600},
        {"a C1 control", "a\xC2\x85", Utf8Result::NotCodePage437, "", 1, 2, 2, 0x85},
    };
    for (const Case& c : cases) {
        const CodePage437Text converted = utf8ToCodePage437(c.text);
        EXPECT_EQ(converted.result, c.result) << c.what;
        EXPECT_EQ(converted.codes, c.codes) << c.what;
        EXPECT_EQ(converted.byteOffset, c.byteOffset) << c.what;
        EXPECT_EQ(converted.byteLength, c.byteLength) << c.what;
        EXPECT_EQ(converted.position, c.position) << c.what;
        EXPECT_EQ(converted.codePoint, c.codePoint) << c.what;
    }
}

TEST(WindowTitle, ConvertsWindows1252ToUtf8)
{
    // The range 0x80 to 0x9F is where Windows-1252 departs from Latin-1, so it is listed in full.
    // The five bytes without a character, 81, 8D, 8F, 90 and 9D, become the code point of the same
    // number.
    const std::pair<int, const char*> high[] = {
        {0x80, "\xE2\x82\xAC"}, {0x81, "\xC2\x81"},     {0x82, "\xE2\x80\x9A"},
        {0x83, "\xC6\x92"},     {0x84, "\xE2\x80\x9E"}, {0x85, "\xE2\x80\xA6"},
        {0x86, "\xE2\x80\xA0"}, {0x87, "\xE2\x80\xA1"}, {0x88, "\xCB\x86"},
        {0x89, "\xE2\x80\xB0"}, {0x8A, "\xC5\xA0"},     {0x8B, "\xE2\x80\xB9"},
        {0x8C, "\xC5\x92"},     {0x8D, "\xC2\x8D"},     {0x8E, "\xC5\xBD"},
        {0x8F, "\xC2\x8F"},     {0x90, "\xC2\x90"},     {0x91, "\xE2\x80\x98"},
        {0x92, "\xE2\x80\x99"}, {0x93, "\xE2\x80\x9C"}, {0x94, "\xE2\x80\x9D"},
        {0x95, "\xE2\x80\xA2"}, {0x96, "\xE2\x80\x93"}, {0x97, "\xE2\x80\x94"},
        {0x98, "\xCB\x9C"},     {0x99, "\xE2\x84\xA2"}, {0x9A, "\xC5\xA1"},
        {0x9B, "\xE2\x80\xBA"}, {0x9C, "\xC5\x93"},     {0x9D, "\xC2\x9D"},
        {0x9E, "\xC5\xBE"},     {0x9F, "\xC5\xB8"},
    };
    for (const auto& [code, utf8] : high) {
        EXPECT_EQ(windows1252ToUtf8(bytes({code})), utf8) << "byte " << std::hex << code;
    }
    EXPECT_EQ(windows1252ToUtf8("Az~"), "Az~");
    // From 0xA0 up a byte is its own code point: E9 is U+00E9, which UTF-8 writes as C3 A9.
    EXPECT_EQ(windows1252ToUtf8(bytes({0xA0, 0xE9, 0xFF})), "\xC2\xA0\xC3\xA9\xC3\xBF");
}

TEST(FieldSyntax, FieldsOfBytesOneAfterAnother)
{
    for (const FieldCase& c : fieldCases()) {
        // A view of the input that shrinks from the front, so each call to firstField() starts
        // where the one before it stopped.
        std::string_view rest = c.input;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const FieldOfBytes field = firstField(rest);
            EXPECT_EQ(field.value, c.fields[i]) << c.name << ", field " << i + 1;
            // Must hold before the next line, because remove_prefix() with more than the view's
            // size is undefined behaviour.
            ASSERT_LE(field.used, rest.size()) << c.name;
            rest.remove_prefix(field.used);
        }
    }
}

TEST(FieldSyntax, AFieldTakesItsSeparatorAndHandsBackWhatStartsTheNext)
{
    // The number is how many bytes the field uses up, separator included. For the quoted text with
    // blanks that is 4 for the quotes and ab, 2 blanks and the comma, so 7; for the last non-empty
    // row it is 2 blanks, CR LF, 1 blank and ab, again 7.
    const std::pair<std::string, size_t> cases[] = {
        {"ab,cd", 3},       // the comma is taken
        {"ab\r\ncd", 4},    // CR LF whole
        {"ab\rcd", 3},      // a lone CR, and the c handed back
        {"\"ab\"  ,cd", 7}, // blanks and the comma after the closing quote
        {"\"ab\"cd", 4},    // the c after the quote handed back
        {"\"ab\"\rcd", 5},  // CR after the quote, the c handed back
        {"  \r\n ab", 7},   // leading blanks and line ends skipped
        {"", 0},            // nothing to take
    };
    for (const auto& [input, used] : cases) {
        EXPECT_EQ(firstField(input).used, used) << input;
    }
}

} // namespace

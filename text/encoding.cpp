/*
 * Translates between 8-bit text and UTF-8. Towards UTF-8, each byte is looked up as a code point
 * and appended, which can't fail. The way back decodes one character at a time and gives up at the
 * first without an exact code, reporting where it stands. The glyph table is built from the same
 * symbols as the shown text, but differs from it for 9 to 13 and 127.
 */
#include "text/encoding.h"
#include "text/utf8.h"

#include <array>
#include <cstdint>

namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of Windows-1252 is Latin-1.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98
};

// What the font draws for the control codes 0 to 31: code page 437's symbols.
constexpr std::array<char16_t, 32> controlSymbols = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
};
constexpr char32_t houseSymbol = 0x2302; // code 127

} // namespace

std::string windows1252ToUtf8(const std::string& text)
{
    std::string out;
    // Three bytes per character is the most needed, since the tables hold 16-bit code points.
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == 0) {
            break;
        }
        // Byte 0x97 is entry 23, U+2014. Outside this range the byte is its own code point.
        const char32_t codePoint =
            (byte >= 0x80 && byte <= 0x9F) ? windows1252High[byte - 0x80] : byte;
        appendUtf8(out, codePoint);
    }
    return out;
}

std::string codePage437ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        appendUtf8(out, codePage437ToUnicode(static_cast<uint8_t>(c)));
    }
    return out;
}

std::string codePage437ToShownUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        appendUtf8(out, byte < controlSymbols.size() ? controlSymbols[byte]
                                                     : codePage437ToUnicode(byte));
    }
    return out;
}

CodePage437Text utf8ToCodePage437(const std::string& text)
{
    CodePage437Text converted;
    converted.codes.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        // Counts characters while i counts bytes: in "aé€" the euro sign is refused at position 3,
        // byteOffset 3, byteLength 3.
        ++converted.position;
        char32_t codePoint = 0;
        uint8_t code = 0;
        if (!decodeUtf8(bytes, text.size(), i, codePoint)) {
            converted.result = Utf8Result::NotUtf8;
        } else if (!exactCodePage437(codePoint, code)) {
            converted.result = Utf8Result::NotCodePage437;
            converted.byteLength = i - start;
            converted.codePoint = codePoint;
        }
        if (converted.result != Utf8Result::Converted) {
            converted.byteOffset = start;
            // A refused text returns no partial codes.
            converted.codes.clear();
            return converted;
        }
        converted.codes += static_cast<char>(code);
    }
    // The running count means something only for a refusal, so success resets it.
    converted.position = 0;
    return converted;
}

const std::array<char32_t, 256>& codePage437Glyphs()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::array<char32_t, 256> glyphs = [] {
        std::array<char32_t, 256> table{};
        for (size_t code = 0; code < table.size(); ++code) {
            const auto byte = static_cast<uint8_t>(code);
            // The font's glyphs for 0 and 9 to 13 are blank.
            const bool blank = code == 0 || (code >= 9 && code <= 13);
            // blank is tested first because controlSymbols has visible symbols for 9 to 13.
            table[code] = blank                          ? char32_t{' '}
                          : code < controlSymbols.size() ? char32_t{controlSymbols[code]}
                          : code == 0x7F                 ? houseSymbol
                                                         : codePage437ToUnicode(byte);
        }
        return table;
    }();
    return glyphs;
}

char32_t codePage437Glyph(uint8_t byte)
{
    return codePage437Glyphs()[byte];
}

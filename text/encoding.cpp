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

} // namespace

std::string windows1252ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == 0) {
            break;
        }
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

CodePage437Text utf8ToCodePage437(const std::string& text)
{
    CodePage437Text converted;
    converted.codes.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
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
            converted.codes.clear();
            return converted;
        }
        converted.codes += static_cast<char>(code);
    }
    converted.position = 0;
    return converted;
}

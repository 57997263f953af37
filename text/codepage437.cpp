// Unicode to code page 437, for typed characters.
#include "text/encoding.h"

#include <array>
#include <cstdint>
#include <utility>

namespace {

constexpr uint8_t questionMark = '?';

// The characters of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> upperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// Stand-ins for U+00A0 to U+017F that code page 437 lacks: mostly the letter
// without its accent. Characters that it has never get here.
constexpr char32_t latinFirst = 0x00A0;
constexpr char latinFallback[] = " !c??Y|?"
                                 "??a<?-??"
                                 "??23'u?."
                                 ",1o>????"
                                 "AAAAAA?C"
                                 "EEEEIIII"
                                 "DNOOOOOx"
                                 "OUUUUY?s"
                                 "aaaaaa?c"
                                 "eeeeiiii"
                                 "dnooooo?"
                                 "ouuuuy?y"
                                 "AaAaAaCc" // U+0100
                                 "CcCcCcDd"
                                 "DdEeEeEe"
                                 "EeEeGgGg"
                                 "GgGgHhHh"
                                 "IiIiIiIi"
                                 "Ii??JjKk"
                                 "kLlLlLlL"
                                 "lLlNnNnN"
                                 "nnNnOoOo"
                                 "Oo??RrRr"
                                 "RrSsSsSs"
                                 "SsTtTtTt"
                                 "UuUuUuUu"
                                 "UuUuWwYy"
                                 "YZzZzZzs";
constexpr char32_t latinLast = latinFirst + sizeof latinFallback - 2;
// Stops the build when the table gains or loses a character. It can't notice two that changed
// places.
static_assert(latinLast == 0x017F);

// Single stand-ins elsewhere, by code point.
constexpr std::pair<char32_t, uint8_t> otherFallbacks[] = {
    {0x02B9, '\''}, {0x02BA, '"'},  {0x02BB, '\''}, {0x02BC, '\''}, {0x02C6, '^'},
    {0x02C8, '\''}, {0x02CB, '`'},  {0x02DC, '~'},  {0x03B2, 0xE1}, // beta as the sharp s
    {0x03BC, 0xE6},                                                 // Greek mu as the micro sign
    {0x2018, '\''}, {0x2019, '\''}, {0x201A, '\''}, {0x201B, '\''}, {0x2022, 0xF9}, // bullet
    {0x202F, 0xFF}, // narrow no-break space
    {0x2032, '\''}, {0x2033, '"'},  {0x2035, '`'},  {0x2039, '<'},  {0x203A, '>'},
    {0x2044, '/'},  {0x2126, 0xEA}, // ohm as omega
    {0x2211, 0xE4},                 // n-ary sum as sigma
    {0x2212, '-'},  {0x2215, '/'},  {0x2216, '\\'}, {0x2217, '*'},  {0x2223, '|'},
    {0x223C, '~'},  {0x3000, ' '},
};

} // namespace

// The place in upperHalf is the code less 0x80, so a linear search inverts the table: U+00E9 is at
// index 2 and gives 0x82. When nothing matches, code is left as it was.
bool exactCodePage437(char32_t codePoint, uint8_t& code)
{
    if (codePoint < 0x80) {
        code = static_cast<uint8_t>(codePoint);
        return true;
    }
    for (size_t i = 0; i < upperHalf.size(); ++i) {
        if (upperHalf[i] == codePoint) {
            code = static_cast<uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

uint8_t unicodeToCodePage437(char32_t codePoint)
{
    uint8_t code = 0;
    // Has to come before the Latin table, whose entries for characters with a code of their own
    // are not their codes: U+00A3 would become "?" there instead of 0x9C.
    if (exactCodePage437(codePoint, code)) {
        return code;
    }
    if (codePoint >= latinFirst && codePoint <= latinLast) {
        return static_cast<uint8_t>(latinFallback[codePoint - latinFirst]);
    }
    if (codePoint >= 0x2000 && codePoint <= 0x200A) { // the typographic spaces
        return ' ';
    }
    if (codePoint >= 0x2010 && codePoint <= 0x2015) { // hyphens and dashes
        return '-';
    }
    if (codePoint >= 0x201C && codePoint <= 0x201F) { // double quotes
        return '"';
    }
    // This block repeats ASCII 0x21 to 0x7E in the same order, so one subtraction is enough:
    // U+FF21 less 0xFEE0 is 0x41, "A".
    if (codePoint >= 0xFF01 && codePoint <= 0xFF5E) { // full-width ASCII
        return static_cast<uint8_t>(codePoint - 0xFEE0);
    }
    // The values are code page 437 codes, not always ASCII: U+2126 returns 0xEA, the byte of
    // omega. A code point inside one of the ranges above never reaches this list.
    for (const auto& [from, to] : otherFallbacks) {
        if (from == codePoint) {
            return to;
        }
    }
    return questionMark;
}

char32_t codePage437ToUnicode(uint8_t byte)
{
    // Index 0 stands for byte 0x80 and 0xFF reaches index 127, the last, so no byte falls outside
    // the table.
    return byte < 0x80 ? char32_t{byte} : char32_t{upperHalf[byte - 0x80]};
}

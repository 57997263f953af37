// Conversions between the console's 8-bit code pages and Unicode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The window title's Windows-1252 bytes as UTF-8 for the window system. The
// five bytes that Windows-1252 leaves undefined map to the C1 code points of
// the same value, as Windows itself converts them; a 0 byte ends the text.
std::string windows1252ToUtf8(const std::string& text);

// The code page 437 code for a typed Unicode character: U+0000 to U+007F as
// they are, the 128 characters of the upper half (U+00A0 is 0xFF), otherwise
// a close equivalent where one is obvious (the letter without its accent,
// straight quotes for typographic ones, a hyphen for dashes), else "?" (63).
// Code page 437's symbols for the control codes are not matched: typed, they
// would act as Enter, Backspace and the like.
uint8_t unicodeToCodePage437(char32_t codePoint);

// The character that code page 437 shows for a byte of its upper half
// (0x80 to 0xFF); bytes below 0x80 are returned as they are.
char32_t codePage437ToUnicode(uint8_t byte);

// The code that code page 437 has for exactly this character: U+0000 to
// U+007F as they are and the 128 characters of the upper half; false for
// every other character.
bool exactCodePage437(char32_t codePoint, uint8_t& code);

// The character that the console's glyph for a code shows: as
// codePage437ToUnicode, but the codes below 32 and 127 as code page 437's
// symbols (a smiling face for 1, a house for 127) and the codes whose glyph
// is blank (0, 9 to 13) as a space. What screen readers are given.
char32_t codePage437Glyph(uint8_t byte);
// All 256 of them, by code.
const std::array<char32_t, 256>& codePage437Glyphs();

// Each byte's code page 437 character as UTF-8; bytes below 0x80 as they are.
std::string codePage437ToUtf8(const std::string& text);
// The same for text shown to a person: the control codes 0 to 31 become the
// symbols the console's font draws for them (0 a space), so that decoded
// bytes never act on a terminal as escapes, line ends or bells.
std::string codePage437ToShownUtf8(const std::string& text);

// How UTF-8 text became code page 437.
enum class Utf8Result : uint8_t {
    Converted,
    NotUtf8,        // a sequence that is not well-formed UTF-8
    NotCodePage437, // a character that code page 437 has no code for
};
struct CodePage437Text {
    Utf8Result result = Utf8Result::Converted;
    std::string codes;      // every character's code, when converted
    size_t byteOffset = 0;  // where the refused sequence or character starts
    size_t byteLength = 0;  // the refused character's bytes (NotCodePage437)
    size_t position = 0;    // its 1-based position among the characters
    char32_t codePoint = 0; // the refused character
};
// UTF-8 text as the codes of its characters, each one exactly
// (exactCodePage437): nothing is replaced by an equivalent as a typed key
// is, so what is refused is the first malformed sequence or the first
// character without a code.
CodePage437Text utf8ToCodePage437(const std::string& text);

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

// The character that the console's glyph for a code shows: as
// codePage437ToUnicode, but the codes below 32 and 127 as code page 437's
// symbols (a smiling face for 1, a house for 127) and the codes whose glyph
// is blank (0, 9 to 13) as a space. What screen readers are given.
char32_t codePage437Glyph(uint8_t byte);
// All 256 of them, by code.
const std::array<char32_t, 256>& codePage437Glyphs();

// Each byte's code page 437 character as UTF-8; bytes below 0x80 as they are.
std::string codePage437ToUtf8(const std::string& text);
// UTF-8 text as code page 437 codes, each character converted as a typed one
// is (unicodeToCodePage437). False, with the offset of the first byte of the
// offending sequence, for text that is not well-formed UTF-8.
bool utf8ToCodePage437(const std::string& text, std::string& out, size_t& badByte);

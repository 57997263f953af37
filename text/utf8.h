// UTF-8 decoding shared by the backends' text input and the console's text
// conversions.
#pragma once

#include <cstddef>

// Decodes the well-formed sequence at text[i]: true, the code point, and i
// moved past it. False, with i unchanged, for a malformed or cut-off
// sequence, an overlong form, a surrogate or a value above U+10FFFF.
bool decodeUtf8(const unsigned char* text, size_t length, size_t& i, char32_t& codePoint);

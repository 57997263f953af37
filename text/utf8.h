// UTF-8 decoding and encoding shared by the backends' text input, the
// console's text conversions and the text published to screen readers.
#pragma once

#include <cstddef>
#include <string>

// Decodes the well-formed sequence at text[i]: true, the code point, and i
// moved past it. False, with i unchanged, for a malformed or cut-off
// sequence, an overlong form, a surrogate or a value above U+10FFFF.
bool decodeUtf8(const unsigned char* text, size_t length, size_t& i, char32_t& codePoint);

// Appends the UTF-8 form of a code point; a surrogate or a value above
// U+10FFFF becomes U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

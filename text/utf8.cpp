/*
 * Converts between UTF-8 bytes and single code points, keeping no state between calls. Decoding
 * takes the length from the lead byte, gathers six bits per continuation byte and range-checks the
 * result last; encoding splits a value the same way.
 */
#include "text/utf8.h"

bool decodeUtf8(const unsigned char* text, size_t length, size_t& i, char32_t& codePoint)
{
    if (i >= length) {
        return false;
    }
    const unsigned char lead = text[i];
    size_t extra = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return false;
    }
    // Subtracting cannot wrap, as i < length here; a three-byte lead with two bytes left fails as
    // 2 <= 2.
    if (length - i <= extra) {
        return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    // The bytes C0 80 give 0, below the two-byte least of 0x80, so they fail here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    // Outputs change only after every check has passed.
    codePoint = value;
    i += extra + 1;
    return true;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = 0xFFFD;
    }
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

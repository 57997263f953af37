/*
 * Byte-wise string helpers that don't depend on the locale or on whether char is signed; a
 * position outside the text yields 0 or an empty string instead of an exception.
 */
#include "text/bytes.h"

std::string toUpper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string charOf(long long value)
{
    return std::string(1, static_cast<char>(static_cast<unsigned long long>(value) & 0xFFU));
}

int codeAt(const std::string& text, long long position)
{
    if (position < 1 || position > static_cast<long long>(text.size())) {
        return 0;
    }
    return static_cast<unsigned char>(text[static_cast<size_t>(position - 1)]);
}

std::string substring(const std::string& text, long long position, long long count)
{
    if (position < 1 || position > static_cast<long long>(text.size()) || count <= 0) {
        return {};
    }
    // substr stops at the end: position 3, count 10 of "abcd" gives "cd".
    return text.substr(static_cast<size_t>(position - 1), static_cast<size_t>(count));
}

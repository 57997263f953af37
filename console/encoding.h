// Conversions between the console's 8-bit code pages and Unicode.
#pragma once

#include <string>

// The window title's Windows-1252 bytes as UTF-8 for the window system. The
// five bytes that Windows-1252 leaves undefined map to the C1 code points of
// the same value, as Windows itself converts them; a 0 byte ends the text.
std::string windows1252ToUtf8(const std::string& text);

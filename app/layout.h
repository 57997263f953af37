// The hidden-message image: one pure-white marker pixel per message character
// on an almost-white 256 x 600 picture. The marker's column is the
// character's code plus the matching password character's code, less 64.
// Plain functions over pictures: no window is needed.
#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int messageImageWidth = 256;
inline constexpr int messageImageHeight = 600;
inline constexpr uint32_t imageBackgroundColour = 0xFFFEFF;
inline constexpr uint32_t markerColour = 0xFFFFFF;

// The characters a picture can be made with, as the menu and the command line
// both refuse them: the 1-based position of the first message character
// outside codes 32 to 159, and of the first password character outside 32 to
// 157 or a comma; 0 when there is none.
size_t firstRefusedMessageCharacter(const std::string& message);
size_t firstRefusedPasswordCharacter(const std::string& password);

// The 256 x 600 picture: background, then one marker per character of the
// message, at most 600 (the rest are not encoded).
Image encodeMessage(const std::string& message, const std::string& password);
// Scans the top-left 256 x 600 pixels row by row; each row with a marker
// (exactly 0xFFFFFF, the rightmost one) gives one byte. Pixels outside the
// picture hold no marker.
std::string decodeMessage(const Image& image, const std::string& password);

// The hidden-message image: one pure-white marker pixel per message character
// on an almost-white 256 x 600 picture, drawn on and read from the top-left of
// the window surface. The marker's column is the character's code plus the
// matching password character's code, less 64.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int messageImageWidth = 256;
inline constexpr int messageImageHeight = 600;
inline constexpr uint32_t imageBackgroundColour = 0xFFFEFF;
inline constexpr uint32_t markerColour = 0xFFFFFF;

// Entry i holds the marker column of message character i (1 to 600).
using CodeTable = std::array<int32_t, messageImageHeight + 1>;

// Fills the image area and sets one marker per character, at most 600.
void encodeMessage(const std::string& message, const std::string& password, CodeTable& codeTable);
// Scans the image area row by row; each row with a marker gives one byte.
std::string decodeMessage(const std::string& password);

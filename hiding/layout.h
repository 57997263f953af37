// The hidden-message image: one pure-white marker pixel per message character
// on an almost-white 256 x 600 picture. The marker's column is the
// character's code plus the matching password character's code, less 64.
// Plain functions over pictures: no window is needed.
#pragma once

#include "imaging/image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int messageImageWidth = 256;
inline constexpr int messageImageHeight = 600;
inline constexpr uint32_t imageBackgroundColour = 0xFFFEFF;
inline constexpr uint32_t markerColour = 0xFFFFFF;
// A picture holds one character per row; the rest of a message is not encoded.
inline constexpr size_t messageLimit = messageImageHeight;

// The comma closes a typed field, so a message holds the vertical bar in its
// place, and every bar reads back as a comma.
inline constexpr char commaStandIn = '|';
// A text's commas as the bar that stands for them, for a message that was
// not typed through the field syntax.
std::string withCommasAsBars(std::string text);

// What a message leaves in a picture and all a read needs of one besides
// the password: the column of each row's marker, top row first.
inline constexpr int16_t noMarker = -1;
using MarkerColumns = std::array<int16_t, messageImageHeight>;

// Where encodeMessage puts the markers of the message, at most messageLimit
// of its characters; a character whose column falls off the picture, as
// other bytes than the message's and password's codes may, has none.
MarkerColumns placeMarkers(const std::string& message, const std::string& password);
// The rows of the picture with those markers, one at a time, for a writer
// that needs no whole picture: each is messageImageWidth pixels of the
// background with the row's marker, drawn over the row before, so that only
// markers move.
struct MessageRows {
    MarkerColumns markers{};
    std::array<uint32_t, messageImageWidth> pixels{};
    int drawn = -1; // the row pixels holds, -1 before the first
};
// Row y (0 the top) in rows.pixels.
const uint32_t* messageRow(MessageRows& rows, int y);
// The 256 x 600 picture: background, then one marker per character of the
// message, at most messageLimit (the rest are not encoded).
Image encodeMessage(const std::string& message, const std::string& password);

// The rightmost marker (exactly 0xFFFFFF) among the first messageImageWidth
// of a row's width pixels, or noMarker.
int16_t markerIn(const uint32_t* row, int width);
// The markers of the top-left 256 x 600 pixels; pixels outside the picture
// hold none.
MarkerColumns findMarkers(const Image& image);
// The message of the markers: each row with one gives one byte.
std::string readMarkers(const MarkerColumns& markers, const std::string& password);
// Scans the top-left 256 x 600 pixels row by row; each row with a marker
// (exactly 0xFFFFFF, the rightmost one) gives one byte. Pixels outside the
// picture hold no marker.
std::string decodeMessage(const Image& image, const std::string& password);

/*
 * Turns a message and password into marker columns, one per picture row, and turns such columns
 * back into text. Writing starts at placeMarkers, whose columns are drawn into a whole picture by
 * encodeMessage or row by row by messageRow; reading collects columns through markerIn and ends in
 * readMarkers. Both directions step the password with KeyCounter once per row, and must keep doing
 * so alike for the text to come back.
 */
#include "hiding/layout.h"

#include "text/bytes.h"

#include <algorithm>

namespace {

// Walks the password once per character or row: 1, 2, ..., n, 1, 2, ...
// With an empty password it stays at 1.
struct KeyCounter {
    long long length = 0;
    long long position = 0;

    long long advance()
    {
        ++position;
        // With length 3 the fourth call reaches 4, which is length + 1, and wraps to 1.
        if (position == length + 1) {
            position = 1;
        }
        return position;
    }
};

} // namespace

std::string withCommasAsBars(std::string text)
{
    for (char& c : text) {
        if (c == ',') {
            c = commaStandIn;
        }
    }
    return text;
}

MarkerColumns placeMarkers(const std::string& message, const std::string& password)
{
    MarkerColumns markers;
    markers.fill(noMarker);
    KeyCounter key{static_cast<long long>(password.size())};
    const long long encoded = static_cast<long long>(std::min(message.size(), messageLimit));
    for (long long i = 1; i <= encoded; ++i) {
        // Message codes 32 to 159 and password codes 32 to 157 keep the
        // column within 0 to 252; other bytes may fall off the picture.
        const int column = codeAt(message, i) + codeAt(password, key.advance()) - 64;
        if (column >= 0 && column < messageImageWidth) {
            markers[static_cast<size_t>(i - 1)] = static_cast<int16_t>(column);
        }
    }
    return markers;
}

const uint32_t* messageRow(MessageRows& rows, int y)
{
    if (rows.drawn < 0) {
        rows.pixels.fill(imageBackgroundColour);
    } else if (const int16_t before = rows.markers[static_cast<size_t>(rows.drawn)];
               before != noMarker) {
        // Wiped before the new marker is drawn: if both rows share a column, the reverse order
        // would erase the new one. This relies on rows.markers staying unchanged between calls.
        rows.pixels[static_cast<size_t>(before)] = imageBackgroundColour;
    }
    if (const int16_t column = rows.markers[static_cast<size_t>(y)]; column != noMarker) {
        rows.pixels[static_cast<size_t>(column)] = markerColour;
    }
    rows.drawn = y;
    // Points into rows itself, so the next call overwrites these pixels.
    return rows.pixels.data();
}

Image encodeMessage(const std::string& message, const std::string& password)
{
    Image image = makeImage(messageImageWidth, messageImageHeight, imageBackgroundColour);
    const MarkerColumns markers = placeMarkers(message, password);
    for (size_t y = 0; y < markers.size(); ++y) {
        if (markers[y] != noMarker) {
            image.pixels[y * messageImageWidth + static_cast<size_t>(markers[y])] = markerColour;
        }
    }
    return image;
}

int16_t markerIn(const uint32_t* row, int width)
{
    // Scanning from the right makes the first hit the rightmost marker; a width of 0 skips the
    // loop.
    for (int x = std::min(width, messageImageWidth) - 1; x >= 0; --x) {
        if (row[x] == markerColour) {
            return static_cast<int16_t>(x);
        }
    }
    return noMarker;
}

MarkerColumns findMarkers(const Image& image)
{
    MarkerColumns markers;
    markers.fill(noMarker);
    const int height = std::min(image.height, messageImageHeight);
    for (int y = 0; y < height; ++y) {
        // Rows are image.width pixels apart, not messageImageWidth, so wider or narrower pictures
        // still line up.
        markers[static_cast<size_t>(y)] = markerIn(
            image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width),
            image.width);
    }
    return markers;
}

std::string readMarkers(const MarkerColumns& markers, const std::string& password)
{
    std::string result;
    KeyCounter key{static_cast<long long>(password.size())};
    for (const int16_t column : markers) {
        // Advances even for a row without a marker, since placeMarkers used up a password
        // character there too.
        const long long keyPosition = key.advance();
        if (column != noMarker) {
            // Undoes placeMarkers: message code 72 with password code 97 gave column 105, and 105
            // - 97 + 64 is 72 again.
            int code = column - codeAt(password, keyPosition) + 64;
            if (code == commaStandIn) {
                code = ',';
            }
            result += charOf(code);
        }
    }
    return result;
}

std::string decodeMessage(const Image& image, const std::string& password)
{
    return readMarkers(findMarkers(image), password);
}

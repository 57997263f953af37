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

Image encodeMessage(const std::string& message, const std::string& password)
{
    Image image = makeImage(messageImageWidth, messageImageHeight, imageBackgroundColour);
    KeyCounter key{static_cast<long long>(password.size())};
    const long long encoded = static_cast<long long>(std::min(message.size(), messageLimit));
    for (long long i = 1; i <= encoded; ++i) {
        // Message codes 32 to 159 and password codes 32 to 157 keep the
        // column within 0 to 252; other bytes may fall off the picture.
        const int column = codeAt(message, i) + codeAt(password, key.advance()) - 64;
        if (column >= 0 && column < messageImageWidth) {
            image.pixels[static_cast<size_t>(i - 1) * messageImageWidth +
                         static_cast<size_t>(column)] = markerColour;
        }
    }
    return image;
}

std::string decodeMessage(const Image& image, const std::string& password)
{
    std::string result;
    KeyCounter key{static_cast<long long>(password.size())};
    int recordedColumn = 0;
    const int width = std::min(image.width, messageImageWidth);
    const int height = std::min(image.height, messageImageHeight);
    for (int y = 0; y < messageImageHeight; ++y) {
        const long long keyPosition = key.advance();
        bool found = false;
        if (y < height) {
            const uint32_t* row =
                image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width);
            for (int x = width - 1; x >= 0; --x) {
                if (row[x] == markerColour) {
                    found = true;
                    recordedColumn = x;
                    break;
                }
            }
        }
        if (found) {
            int code = recordedColumn - codeAt(password, keyPosition) + 64;
            if (code == commaStandIn) {
                code = ',';
            }
            result += charOf(code);
        }
    }
    return result;
}

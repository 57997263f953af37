/*
 * Hides a message as one coloured pixel per row and finds it again. Row i holds character i, and
 * the pixel's column is the sum of the message code and a password code, less 64; decodeMessage
 * subtracts the same password code. Both walk the password with a KeyCounter, one step per row,
 * and must stay in step. The two check functions find characters outside the allowed codes, and
 * neither encodeMessage nor decodeMessage calls them.
 */
#include "app/layout.h"

#include "app/bytes.h"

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

// Gives the position counted from 1, so that 0 can mean that nothing is refused. The cast matters
// where char is signed: code 130 would otherwise be negative and fail the lower bound.
size_t firstRefusedMessageCharacter(const std::string& message)
{
    for (size_t i = 0; i < message.size(); ++i) {
        const auto code = static_cast<uint8_t>(message[i]);
        if (code < 32 || code > 159) {
            return i + 1;
        }
    }
    return 0;
}

size_t firstRefusedPasswordCharacter(const std::string& password)
{
    for (size_t i = 0; i < password.size(); ++i) {
        const auto code = static_cast<uint8_t>(password[i]);
        if (code < 32 || code > 157 || code == ',') {
            return i + 1;
        }
    }
    return 0;
}

Image encodeMessage(const std::string& message, const std::string& password)
{
    Image image = makeImage(messageImageWidth, messageImageHeight, imageBackgroundColour);
    KeyCounter key{static_cast<long long>(password.size())};
    // One row per character, so anything past the picture's height is left out.
    const long long encoded =
        std::min<long long>(static_cast<long long>(message.size()), messageImageHeight);
    for (long long i = 1; i <= encoded; ++i) {
        // Message codes 32 to 159 and password codes 32 to 157 keep the
        // column within 0 to 252; other bytes may fall off the picture.
        const int column = codeAt(message, i) + codeAt(password, key.advance()) - 64;
        // With message code 65 and password code 66 the column is 65 + 66 - 64 = 67, and decoding
        // gives 67 - 66 + 64 = 65.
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
    // Clamped so that a smaller picture is not read past its edges; in a larger one the rest is
    // ignored.
    const int width = std::min(image.width, messageImageWidth);
    const int height = std::min(image.height, messageImageHeight);
    for (int y = 0; y < messageImageHeight; ++y) {
        // Advances on rows without a marker too, as the key position belongs to the row and not to
        // the characters found.
        const long long keyPosition = key.advance();
        bool found = false;
        if (y < height) {
            const uint32_t* row =
                image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width);
            // Searches from the right, so the rightmost marker counts if a row has several.
            for (int x = width - 1; x >= 0; --x) {
                if (row[x] == markerColour) {
                    found = true;
                    recordedColumn = x;
                    break;
                }
            }
        }
        // A row without a marker adds nothing, not even a space.
        if (found) {
            int code = recordedColumn - codeAt(password, keyPosition) + 64;
            if (code == '|') {
                code = ',';
            }
            result += charOf(code);
        }
    }
    return result;
}

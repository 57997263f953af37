// The read screen drawn without a window, from the same glyphs the console
// prints with.
#include "hiding/read_screen.h"

#include "imaging/drawing.h"
#include "text/font_data.h"

#include <algorithm>

namespace {

constexpr uint32_t black = 0;
constexpr uint8_t asterisk = '*';

// The asterisks of a masked line typed from column 1 of row, on the cells
// that lie in the picture.
void drawEcho(Image& picture, size_t typedBytes, int row)
{
    const size_t firstCell = static_cast<size_t>(row - 1) * consoleColumns;
    const size_t cellCount = static_cast<size_t>(consoleColumns) * consoleRows;
    const size_t lastCell = std::min(firstCell + typedBytes, cellCount);
    const auto width = static_cast<long long>(picture.width);
    const auto height = static_cast<long long>(picture.height);
    for (size_t cell = firstCell; cell < lastCell; ++cell) {
        const long long left = static_cast<long long>(cell % consoleColumns) * glyphWidth;
        const long long top = static_cast<long long>(cell / consoleColumns) * glyphHeight;
        if (left >= width) {
            cell = (cell / consoleColumns + 1) * consoleColumns - 1;
            continue;
        }
        if (top >= height) {
            break;
        }
        for (int y = 0; y < glyphHeight && top + y < height; ++y) {
            const uint8_t bits = consoleFont.glyphRow(asterisk, y);
            for (int x = 0; x < glyphWidth && left + x < width; ++x) {
                if (((bits >> x) & 1U) != 0) {
                    picture.pixels[static_cast<size_t>((top + y) * width + left + x)] =
                        readEchoColour;
                }
            }
        }
    }
}

} // namespace

Image readScreenArea(size_t echoedBytes, Image picture, bool drawn)
{
    if (drawn && picture.width == messageImageWidth && picture.height == messageImageHeight) {
        return picture; // nothing of the screen shows beside it
    }
    Image area = makeImage(messageImageWidth, messageImageHeight, black);
    drawEcho(area, echoedBytes, readPasswordRow);
    if (drawn) {
        placeOnto(area, picture, 0, 0);
    }
    return area;
}

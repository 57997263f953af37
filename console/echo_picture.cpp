// The picture a masked line's echo leaves on a cleared screen, drawn without
// a window from the same glyphs the console prints with.
#include "console/console.h"
#include "console/font_data.h"
#include "imaging/drawing.h"

#include <algorithm>

namespace {

constexpr int programColumns = 100;
constexpr int programRows = 37;

} // namespace

Image maskedEchoPicture(size_t typedBytes, int row, int width, int height, uint32_t foreground,
                        uint32_t background)
{
    Image picture = makeImage(width, height, background);
    if (picture.pixels.empty() || row < 1) {
        return picture;
    }
    const size_t firstCell = static_cast<size_t>(row - 1) * programColumns;
    const size_t cellCount = static_cast<size_t>(programColumns) * programRows;
    const size_t lastCell = std::min(firstCell + typedBytes, cellCount);
    // Only the cells that lie in the picture are drawn.
    for (size_t cell = firstCell; cell < lastCell; ++cell) {
        const long long left = static_cast<long long>(cell % programColumns) * glyphWidth;
        const long long top = static_cast<long long>(cell / programColumns) * glyphHeight;
        if (left >= width) {
            cell = (cell / programColumns + 1) * programColumns - 1;
            continue;
        }
        if (top >= height) {
            break;
        }
        for (int y = 0; y < glyphHeight && top + y < height; ++y) {
            const uint8_t bits = consoleFont.glyphRow('*', y);
            for (int x = 0; x < glyphWidth && left + x < width; ++x) {
                if (((bits >> x) & 1U) != 0) {
                    picture.pixels[static_cast<size_t>(top + y) * static_cast<size_t>(width) +
                                   static_cast<size_t>(left + x)] = foreground;
                }
            }
        }
    }
    return picture;
}

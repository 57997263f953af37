// The program's icon, drawn here so that every backend and the installed PNGs
// share the same pixels.
#include "platform/platform.h"

#include <array>

namespace {

constexpr uint32_t iconBlue = 0xFF1F4FC8;
constexpr uint32_t iconWhite = 0xFFFFFFFF;

// A 16 x 16 question mark, shown at twice its size.
constexpr const char* questionMark[16] = {
    "................", //
    "................", //
    ".....XXXXXX.....", //
    "....XXXXXXXX....", //
    "...XXX....XXX...", //
    "...XXX....XXX...", //
    "..........XXX...", //
    ".........XXX....", //
    "........XXX.....", //
    ".......XXX......", //
    ".......XXX......", //
    ".......XXX......", //
    "................", //
    ".......XXX......", //
    ".......XXX......", //
    "................", //
};

constexpr std::array<uint32_t, iconSize * iconSize> drawIcon()
{
    std::array<uint32_t, iconSize * iconSize> pixels{};
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            const bool set = questionMark[y / 2][x / 2] == 'X';
            pixels[static_cast<size_t>(y * iconSize + x)] = set ? iconWhite : iconBlue;
        }
    }
    return pixels;
}

constexpr std::array<uint32_t, iconSize* iconSize> iconPixels = drawIcon();

} // namespace

const uint32_t* programIcon()
{
    return iconPixels.data();
}

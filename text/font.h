// The console's built-in character set: 256 glyphs of 8 x 16 pixels in code
// page 437 order. Bit i of a row byte is pixel column i (bit 0 leftmost).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int glyphWidth = 8;
inline constexpr int glyphHeight = 16;

struct ConsoleFont {
    std::array<uint8_t, 256 * glyphHeight> rows{};

    constexpr uint8_t glyphRow(uint8_t code, int pixelRow) const
    {
        return rows[static_cast<size_t>(code) * glyphHeight + static_cast<size_t>(pixelRow)];
    }
};

/*
 * Turns float coordinates into whole pixels, cuts boxes, lines and pictures down to a grid, and
 * writes or copies the runs that remain. The planning functions touch no pixels; their boxes,
 * segments and placements go on to fillPixels, copyPixels, drawSegment and copyPlacement, which
 * check no bounds and rely on that clipping. Rounded int coordinates are widened to long long, so
 * their differences cannot overflow. Nothing is kept between calls.
 */
#include "imaging/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// One bit a border, so that two codes combine: OR is zero when both points are inside, AND is
// nonzero when they share a border.
enum OutCode : unsigned { inside = 0, leftOf = 1, rightOf = 2, above = 4, below = 8 };

// right and bottom are the last column and row, not the size. With both at 9, the point (-1, 12)
// gives leftOf | below = 9.
unsigned outCode(PixelPoint p, long long right, long long bottom)
{
    unsigned code = inside;
    if (p.x < 0) {
        code |= leftOf;
    } else if (p.x > right) {
        code |= rightOf;
    }
    if (p.y < 0) {
        code |= above;
    } else if (p.y > bottom) {
        code |= below;
    }
    return code;
}

// Moves the first end point (or the second when the first is inside) onto
// one border it lies beyond, left, right, top, bottom in that order, until
// both are inside (true) or both lie beyond one border (false).
bool clipLine(PixelPoint& a, PixelPoint& b, long long right, long long bottom)
{
    // Every move clears a code bit or ends in a shared one; the bound only
    // guards against a floating-point surprise.
    for (int round = 0; round < 16; ++round) {
        const unsigned codeA = outCode(a, right, bottom);
        const unsigned codeB = outCode(b, right, bottom);
        if ((codeA | codeB) == inside) {
            return true;
        }
        // A shared bit puts the whole line beyond one border. Ends beyond different borders may
        // still cross the grid, so they go on to be moved.
        if ((codeA & codeB) != inside) {
            return false;
        }
        PixelPoint& moved = codeA != inside ? a : b;
        const unsigned code = codeA != inside ? codeA : codeB;
        // Taken afresh each round, since an end may have moved. The other end lacks the bit
        // handled below, so the difference divided by is not zero.
        const double dx = static_cast<double>(b.x - a.x);
        const double dy = static_cast<double>(b.y - a.y);
        const double ax = static_cast<double>(a.x);
        const double ay = static_cast<double>(a.y);
        if ((code & leftOf) != 0) {
            // From (-10, 0) to (10, 10), y becomes 0 + 10 * 10 / 20 = 5. The x is set to the
            // border rather than computed, so that bit is sure to clear.
            moved.y = static_cast<long long>(std::trunc(ay + dy * (0.0 - ax) / dx));
            moved.x = 0;
        } else if ((code & rightOf) != 0) {
            moved.y = static_cast<long long>(
                std::trunc(ay + dy * (static_cast<double>(right) - ax) / dx));
            moved.x = right;
        } else if ((code & above) != 0) {
            moved.x = static_cast<long long>(std::trunc(ax + dx * (0.0 - ay) / dy));
            moved.y = 0;
        } else {
            moved.x = static_cast<long long>(
                std::trunc(ax + dx * (static_cast<double>(bottom) - ay) / dy));
            moved.y = bottom;
        }
    }
    return false;
}

// y must be a row of the grid. Both factors are widened first, as their product could exceed an
// int.
uint32_t* gridRow(PixelGrid grid, long long y)
{
    return grid.pixels + static_cast<size_t>(y) * static_cast<size_t>(grid.width);
}

// Takes one step along the longer axis per pixel and a side step when decision is not negative.
// From (0, 0) to (4, 2) it starts at 0 and writes (0, 0), (1, 1), (2, 1), (3, 2), (4, 2). Swapping
// the ends can pick other pixels, since ties step away from a.
void drawSlantedLine(PixelGrid grid, PixelPoint a, PixelPoint b, uint32_t colour)
{
    const long long spanX = std::llabs(b.x - a.x);
    const long long spanY = std::llabs(b.y - a.y);
    const long long stepX = b.x >= a.x ? 1 : -1;
    const long long stepY = b.y >= a.y ? 1 : -1;
    const bool alongX = spanX >= spanY;
    const long long longer = alongX ? spanX : spanY;
    const long long shorter = alongX ? spanY : spanX;
    long long decision = 2 * shorter - longer;
    long long x = a.x;
    long long y = a.y;
    for (long long i = 0; i <= longer; ++i) {
        // Written before stepping, so the position past b after the last round is never used as an
        // address.
        gridRow(grid, y)[x] = colour;
        if (decision >= 0) {
            if (alongX) {
                y += stepY;
            } else {
                x += stepX;
            }
            decision -= 2 * longer;
        }
        if (alongX) {
            x += stepX;
        } else {
            y += stepY;
        }
        decision += 2 * shorter;
    }
}

} // namespace

// The grid borrows the image's pixels: it must not outlive them or a resize of them.
PixelGrid gridOf(Image& image)
{
    return {image.pixels.data(), image.width, image.height};
}

int roundCoordinate(float value)
{
    const double v = value;
    constexpr double limit = 2147483648.0; // 2^31
    // Negated so that NaN, which fails every comparison, lands here and never reaches the cast,
    // where it would be undefined.
    if (!(v > -limit)) {                   // also NaN
        return std::numeric_limits<int>::min();
    }
    if (v >= limit) {
        return std::numeric_limits<int>::max();
    }
    // Below 2^31 in size, a float is at most 2^31 - 128: the half fits.
    return static_cast<int>(v > 0 ? v + 0.5 : v - 0.5);
}

// index is written only on success. A grid of width or height 0 accepts nothing, as no value lies
// strictly between -0.5 and -0.5.
bool gridIndex(int width, int height, float x, float y, size_t& index)
{
    // A value rounds onto 0..size-1 exactly when it lies in (-0.5, size - 0.5),
    // limits a float holds exactly; NaN fails both tests. The half is added
    // in double, where it cannot round 0.49999997 up. No library call: the
    // decoding scan of a screen reads every pixel through this.
    if (!(x > -0.5F && x < static_cast<float>(width) - 0.5F && y > -0.5F &&
          y < static_cast<float>(height) - 0.5F)) {
        return false;
    }
    // The sum is positive here, so the cast rounds down. At width 10, (3.6, 2.2) becomes column 4,
    // row 2, index 24.
    const int px = static_cast<int>(static_cast<double>(x) + 0.5);
    const int py = static_cast<int>(static_cast<double>(y) + 0.5);
    index = static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px);
    return true;
}

// Each coordinate is rounded before sorting, so a NaN corner becomes the lowest int and stretches
// the box to the left or top.
PixelBox orderedBox(float x1, float y1, float x2, float y2)
{
    const long long ax = roundCoordinate(x1);
    const long long ay = roundCoordinate(y1);
    const long long bx = roundCoordinate(x2);
    const long long by = roundCoordinate(y2);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

std::optional<PixelBox> clippedBox(const PixelBox& box, int width, int height)
{
    // Relies on an ordered box. At width 10, columns -3 to 12 become 0 to 9, while a box starting
    // at column 10 misses.
    if (box.right < 0 || box.bottom < 0 || box.left >= width || box.top >= height) {
        return std::nullopt;
    }
    return PixelBox{std::max(box.left, 0LL), std::max(box.top, 0LL),
                    std::min(box.right, static_cast<long long>(width) - 1),
                    std::min(box.bottom, static_cast<long long>(height) - 1)};
}

// Two borders per corner suffice because the box is ordered.
bool boxOnGrid(const PixelBox& box, int width, int height)
{
    return box.left >= 0 && box.top >= 0 && box.right < width && box.bottom < height;
}

RowSpan fillPixels(PixelGrid grid, const PixelBox& box, uint32_t colour)
{
    for (long long y = box.top; y <= box.bottom; ++y) {
        uint32_t* row = gridRow(grid, y);
        // The end of a fill is exclusive, hence the + 1 for the included right column.
        std::fill(row + box.left, row + box.right + 1, colour);
    }
    return {static_cast<int>(box.top), static_cast<int>(box.bottom)};
}

// out must hold width times height of the box and not overlap the grid. Its rows are packed
// without gaps: columns 2 to 5 take 4 pixels each.
void copyPixels(const PixelGrid& grid, const PixelBox& box, uint32_t* out)
{
    const long long width = box.right - box.left + 1;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint32_t);
    for (long long y = box.top; y <= box.bottom; ++y) {
        std::memcpy(out, gridRow(grid, y) + box.left, rowBytes);
        out += width;
    }
}

std::optional<LineSegment> clippedLine(float x1, float y1, float x2, float y2, int width,
                                       int height)
{
    LineSegment line{{roundCoordinate(x1), roundCoordinate(y1)},
                     {roundCoordinate(x2), roundCoordinate(y2)}};
    // Clipping works on the rounded ends and keeps their order, which drawSegment draws in.
    if (!clipLine(line.from, line.to, width - 1LL, height - 1LL)) {
        return std::nullopt;
    }
    return line;
}

RowSpan drawSegment(PixelGrid grid, const LineSegment& line, uint32_t colour)
{
    const PixelPoint a = line.from;
    const PixelPoint b = line.to;
    // A single point has equal x and is written here once. The slanted case needs neither span to
    // be zero.
    if (a.x == b.x) {
        for (long long y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y) {
            gridRow(grid, y)[a.x] = colour;
        }
    } else if (a.y == b.y) {
        uint32_t* row = gridRow(grid, a.y);
        std::fill(row + std::min(a.x, b.x), row + std::max(a.x, b.x) + 1, colour);
    } else {
        drawSlantedLine(grid, a, b, colour);
    }
    return {static_cast<int>(std::min(a.y, b.y)), static_cast<int>(std::max(a.y, b.y))};
}

std::optional<Placement> placementOf(long long x, long long y, long long sourceWidth,
                                     long long sourceHeight, int width, int height)
{
    // A picture that only touches the border, such as x = -10 with width 10, has no pixel on the
    // grid.
    if (sourceWidth <= 0 || sourceHeight <= 0 || x + sourceWidth <= 0 || x >= width ||
        y + sourceHeight <= 0 || y >= height) {
        return std::nullopt;
    }
    Placement placed;
    // What hangs over the top or left is skipped in the source. With x = -3, a source 10 wide and
    // a grid 5 wide, copying starts at source column 3, lands at 0 and takes min(7, 5) = 5
    // columns.
    placed.sourceRow = std::max(-y, 0LL);
    placed.sourceColumn = std::max(-x, 0LL);
    placed.top = y + placed.sourceRow;
    placed.left = x + placed.sourceColumn;
    placed.rows = std::min(y + sourceHeight, static_cast<long long>(height)) - placed.top;
    placed.columns = std::min(x + sourceWidth, static_cast<long long>(width)) - placed.left;
    return placed;
}

RowSpan copyPlacement(PixelGrid grid, const uint32_t* source, long long sourceWidth,
                      const Placement& placed)
{
    const uint32_t* from = source + placed.sourceRow * sourceWidth + placed.sourceColumn;
    const size_t rowBytes = static_cast<size_t>(placed.columns) * sizeof(uint32_t);
    for (long long row = 0; row < placed.rows; ++row) {
        std::memcpy(gridRow(grid, placed.top + row) + placed.left, from, rowBytes);
        // Steps by the full source width, not by the columns copied, to reach the same column one
        // row down.
        from += sourceWidth;
    }
    return {static_cast<int>(placed.top), static_cast<int>(placed.top + placed.rows - 1)};
}

// The two images must not share pixels, since the rows go through memcpy.
void placeOnto(Image& target, const Image& source, long long x, long long y)
{
    const std::optional<Placement> placed =
        placementOf(x, y, source.width, source.height, target.width, target.height);
    if (placed) {
        copyPlacement(gridOf(target), source.pixels.data(), source.width, *placed);
    }
}

// Image buffers and the pixel operations on the window surface.
#include "imaging.h"
#include "screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// Buffers and the surface hold pixels as host words and are copied with
// memcpy, so the host must store them in the buffer's little-endian order.
static_assert(std::endian::native == std::endian::little,
              "pixels are stored as little-endian words");

namespace {

// Reached without a call or a guard: readPixel runs once per decoded pixel.
Screen& screenRecord = screen();

constexpr uint32_t noColourFill = 0x00FF00FF;
constexpr uint32_t offSurface = 0xFFFFFFFF;

// Half away from zero, in double so that a float just below a half does not
// round up; saturated so that huge or NaN values stay defined and off-surface.
// The conversion truncates toward zero; no library call in readPixel's path.
int roundCoordinate(float value)
{
    const double v = value;
    constexpr double limit = 2147483648.0; // 2^31
    if (!(v > -limit)) {                   // also NaN
        return std::numeric_limits<int>::min();
    }
    if (v >= limit) {
        return std::numeric_limits<int>::max();
    }
    // Below 2^31 in size, a float is at most 2^31 - 128: the half fits.
    return static_cast<int>(v > 0 ? v + 0.5 : v - 0.5);
}

// The surface index of the pixel at (x, y) after rounding, or false when that
// lies off the surface. A value rounds onto 0..size-1 exactly when it lies in
// (-0.5, size - 0.5), limits a float holds exactly; NaN fails both tests. The
// half is added in double, where it cannot round 0.49999997 up.
bool surfaceIndex(const Screen& s, float x, float y, size_t& index)
{
    if (!(x > -0.5F && x < static_cast<float>(s.width) - 0.5F && y > -0.5F &&
          y < static_cast<float>(s.height) - 0.5F)) {
        return false;
    }
    const int px = static_cast<int>(static_cast<double>(x) + 0.5);
    const int py = static_cast<int>(static_cast<double>(y) + 0.5);
    index = static_cast<size_t>(py) * static_cast<size_t>(s.width) + static_cast<size_t>(px);
    return true;
}

uint32_t drawingColour(const Screen& s, uint32_t colour)
{
    return colour == noColour ? s.foreground : colour;
}

uint32_t* surfaceRow(Screen& s, long long y)
{
    return s.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(s.width);
}

struct Point {
    long long x = 0;
    long long y = 0;
};

enum OutCode : unsigned { inside = 0, leftOf = 1, rightOf = 2, above = 4, below = 8 };

unsigned outCode(Point p, long long right, long long bottom)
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

// Cohen-Sutherland: moves the first end point (or the second when the first
// is inside) onto one border it lies beyond, left, right, top, bottom in that
// order, until both are inside (true) or both lie beyond one border (false).
bool clipLine(Point& a, Point& b, long long right, long long bottom)
{
    // Every move clears a code bit or ends in a shared one; the bound only
    // guards against a floating-point surprise.
    for (int round = 0; round < 16; ++round) {
        const unsigned codeA = outCode(a, right, bottom);
        const unsigned codeB = outCode(b, right, bottom);
        if ((codeA | codeB) == inside) {
            return true;
        }
        if ((codeA & codeB) != inside) {
            return false;
        }
        Point& moved = codeA != inside ? a : b;
        const unsigned code = codeA != inside ? codeA : codeB;
        const double dx = static_cast<double>(b.x - a.x);
        const double dy = static_cast<double>(b.y - a.y);
        const double ax = static_cast<double>(a.x);
        const double ay = static_cast<double>(a.y);
        if ((code & leftOf) != 0) {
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

// Bresenham along the longer axis (x when the spans are equal), from a to b,
// both end points included. The caller holds the lock; both points are on
// the surface.
void drawSlantedLine(Screen& s, Point a, Point b, uint32_t colour)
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
        surfaceRow(s, y)[x] = colour;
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

struct Box {
    long long x1 = 0;
    long long y1 = 0;
    long long x2 = 0;
    long long y2 = 0;
};

Box orderedBox(float x1, float y1, float x2, float y2)
{
    const long long ax = roundCoordinate(x1);
    const long long ay = roundCoordinate(y1);
    const long long bx = roundCoordinate(x2);
    const long long by = roundCoordinate(y2);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

} // namespace

size_t imageCapacity(const ImageBuffer& image)
{
    return image.block.empty() ? 0 : image.block.size() - 1;
}

ImageHeader readImageHeader(const ImageBuffer& image)
{
    if (image.block.empty()) {
        return {};
    }
    uint8_t bytes[4] = {};
    std::memcpy(bytes, image.block.data(), sizeof bytes);
    const unsigned first = bytes[0] | (unsigned{bytes[1]} << 8);
    const unsigned second = bytes[2] | (unsigned{bytes[3]} << 8);
    return {static_cast<int>(first >> 3), static_cast<int>(first & 7U), static_cast<int>(second)};
}

void writeImageHeader(ImageBuffer& image, int width, int pixelSize, int height)
{
    if (image.block.empty()) {
        return;
    }
    const auto first =
        static_cast<uint16_t>(static_cast<unsigned>(width) * 8U + static_cast<unsigned>(pixelSize));
    const auto second = static_cast<uint16_t>(height);
    const uint8_t bytes[4] = {static_cast<uint8_t>(first & 0xFFU), static_cast<uint8_t>(first >> 8),
                              static_cast<uint8_t>(second & 0xFFU),
                              static_cast<uint8_t>(second >> 8)};
    std::memcpy(image.block.data(), bytes, sizeof bytes);
}

uint32_t* imagePixels(ImageBuffer& image)
{
    return image.block.empty() ? nullptr : image.block.data() + 1;
}

const uint32_t* imagePixels(const ImageBuffer& image)
{
    return image.block.empty() ? nullptr : image.block.data() + 1;
}

std::span<uint8_t> imageBytes(ImageBuffer& image)
{
    return {reinterpret_cast<uint8_t*>(image.block.data()), image.block.size() * sizeof(uint32_t)};
}

std::span<const uint8_t> imageBytes(const ImageBuffer& image)
{
    return {reinterpret_cast<const uint8_t*>(image.block.data()),
            image.block.size() * sizeof(uint32_t)};
}

std::unique_ptr<ImageBuffer> createImage(int width, int height, uint32_t fill)
{
    if (!screen().open || width < 1 || width > maxImageWidth || height < 1 ||
        height > maxImageHeight) {
        return nullptr;
    }
    const uint32_t value = fill == noColour ? noColourFill : fill;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    try {
        auto image = std::make_unique<ImageBuffer>();
        image->block.assign(pixelCount + 1, value);
        writeImageHeader(*image, width, 4, height);
        return image;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void fillBox(float x1, float y1, float x2, float y2, uint32_t colour)
{
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    const Box box = orderedBox(x1, y1, x2, y2);
    if (box.x2 < 0 || box.y2 < 0 || box.x1 >= s.width || box.y1 >= s.height) {
        return;
    }
    const long long left = std::max(box.x1, 0LL);
    const long long right = std::min(box.x2, static_cast<long long>(s.width) - 1);
    const long long top = std::max(box.y1, 0LL);
    const long long bottom = std::min(box.y2, static_cast<long long>(s.height) - 1);
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    for (long long y = top; y <= bottom; ++y) {
        uint32_t* row = surfaceRow(s, y);
        std::fill(row + left, row + right + 1, value);
    }
    markRowsChanged(s, static_cast<int>(top), static_cast<int>(bottom));
}

void drawLine(float x1, float y1, float x2, float y2, uint32_t colour)
{
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    Point a{roundCoordinate(x1), roundCoordinate(y1)};
    Point b{roundCoordinate(x2), roundCoordinate(y2)};
    if (!clipLine(a, b, s.width - 1, s.height - 1)) {
        return;
    }
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    if (a.x == b.x) {
        for (long long y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y) {
            surfaceRow(s, y)[a.x] = value;
        }
    } else if (a.y == b.y) {
        uint32_t* row = surfaceRow(s, a.y);
        std::fill(row + std::min(a.x, b.x), row + std::max(a.x, b.x) + 1, value);
    } else {
        drawSlantedLine(s, a, b, value);
    }
    markRowsChanged(s, static_cast<int>(std::min(a.y, b.y)), static_cast<int>(std::max(a.y, b.y)));
}

void setPixel(float x, float y, uint32_t colour)
{
    Screen& s = screen();
    size_t index = 0;
    if (!s.open || !surfaceIndex(s, x, y, index)) {
        return;
    }
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    s.pixels[index] = value;
    s.changedRows[index / static_cast<size_t>(s.width)] = 1;
}

int captureRegion(float x1, float y1, float x2, float y2, ImageBuffer& destination)
{
    Screen& s = screen();
    if (!s.open) {
        return 1;
    }
    const Box box = orderedBox(x1, y1, x2, y2);
    if (box.x1 < 0 || box.y1 < 0 || box.x2 >= s.width || box.y2 >= s.height) {
        return 1;
    }
    const long long width = box.x2 - box.x1 + 1;
    const long long height = box.y2 - box.y1 + 1;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixelCount > imageCapacity(destination) || width > maxImageWidth ||
        height > maxImageHeight) {
        return 1;
    }
    writeImageHeader(destination, static_cast<int>(width), 4, static_cast<int>(height));
    uint32_t* target = imagePixels(destination);
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint32_t);
    std::lock_guard lock(s.lock);
    for (long long y = box.y1; y <= box.y2; ++y) {
        std::memcpy(target, surfaceRow(s, y) + box.x1, rowBytes);
        target += width;
    }
    return 0;
}

int placeImage(float x, float y, const ImageBuffer& source)
{
    Screen& s = screen();
    if (!s.open) {
        return 1;
    }
    const long long px = roundCoordinate(x);
    const long long py = roundCoordinate(y);
    const ImageHeader header = readImageHeader(source);
    if (header.pixelSize != 0 && header.pixelSize != 4) {
        return 1;
    }
    const long long width = header.width;
    const long long height = header.height;
    if (width == 0 || height == 0) {
        return 0;
    }
    if (static_cast<size_t>(width) * static_cast<size_t>(height) > imageCapacity(source)) {
        return 1;
    }
    if (px + width <= 0 || px >= s.width || py + height <= 0 || py >= s.height) {
        return 0;
    }
    const long long skipRows = std::max(-py, 0LL);
    const long long skipColumns = std::max(-px, 0LL);
    const long long top = py + skipRows;
    const long long bottom = std::min(py + height, static_cast<long long>(s.height)) - 1;
    const long long left = px + skipColumns;
    const long long columns = std::min(px + width, static_cast<long long>(s.width)) - left;
    const uint32_t* from = imagePixels(source) + skipRows * width + skipColumns;
    const size_t rowBytes = static_cast<size_t>(columns) * sizeof(uint32_t);
    std::lock_guard lock(s.lock);
    for (long long row = top; row <= bottom; ++row) {
        std::memcpy(surfaceRow(s, row) + left, from, rowBytes);
        from += width;
    }
    markRowsChanged(s, static_cast<int>(top), static_cast<int>(bottom));
    return 0;
}

uint32_t readPixel(float x, float y)
{
    Screen& s = screenRecord;
    size_t index = 0;
    if (!s.open || !surfaceIndex(s, x, y, index)) {
        return offSurface;
    }
    std::lock_guard lock(s.lock);
    return s.pixels[index];
}

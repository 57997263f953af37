// Image buffers and the pixel operations on the window surface.
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

using PixelSet = std::set<std::pair<int, int>>;

// None of the drawn or placed pixels below has this value, so a pixel that no longer holds it was
// written by the operation under test.
constexpr uint32_t sentinel = 0x12345678;

std::vector<uint32_t> surfaceCopy()
{
    return surfacePixels();
}

// Rows lie one after another, 800 pixels each: (5, 2) is element 2 * 800 + 5 = 1605. There is no
// range check, so x = 800 would give the first pixel of the next row.
uint32_t surfaceAt(int x, int y)
{
    return surfacePixels()[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)];
}

// Sets the background for the pixel comparisons. The row-flag test starts from clearScreen
// instead, because there the screen must match the surface before anything is drawn.
void fillSurface(uint32_t value)
{
    fillSurfaceUnflagged(value);
}

// The pixels that differ from the fill value.
PixelSet pixelsNot(uint32_t fill)
{
    // One snapshot serves all 480,000 comparisons, so the set describes a single state of the
    // surface.
    const std::vector<uint32_t> pixels = surfaceCopy();
    PixelSet found;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            if (pixels[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)] != fill) {
                found.insert({x, y});
            }
        }
    }
    return found;
}

// Both corners are inclusive, so (3, 4, 3, 4) is one pixel and (0, 0, 255, 599) is 153,600.
// Nothing is sorted or clipped here: callers pass the rectangle already ordered and cut to the
// surface, and x1 > x2 gives an empty set.
PixelSet boxPixels(int x1, int y1, int x2, int y2)
{
    PixelSet box;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            box.insert({x, y});
        }
    }
    return box;
}

// Copies the header and pixels out of the buffer, so that a copy taken before a call can be
// compared with the buffer after it.
std::vector<uint8_t> bufferBytes(const ImageBuffer& image)
{
    const std::span<const uint8_t> bytes = imageBytes(image);
    return {bytes.begin(), bytes.end()};
}

// A buffer of the given header whose pixel i holds 0xAB000000 + i.
ImageBuffer numberedImage(int width, int height, int pixelSize, size_t capacity)
{
    ImageBuffer image;
    // The extra word holds the header in front of the pixels, so even a capacity of 0 leaves room
    // for one.
    image.block.assign(capacity + 1, 0);
    // The header is written as asked and is not matched to the capacity. Tests use this to build
    // buffers that claim more pixels than they hold.
    writeImageHeader(image, width, pixelSize, height);
    for (size_t i = 0; i < capacity; ++i) {
        // Numbering the pixels makes a shifted or transposed copy show. In a picture 256 wide,
        // 0xAB000101 is pixel 257 and belongs at (1, 1).
        imagePixels(image)[i] = 0xAB000000U + static_cast<uint32_t>(i);
    }
    return image;
}

class ImagingPixels : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The helpers above have 800 and 600 built in, so this size has to change together with
        // them. If opening fails, the fatal assertion keeps the test body from running.
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        fillSurface(sentinel);
    }
    void TearDown() override { closeWindow(); }
};

TEST_F(ImagingPixels, CreateImageWritesHeaderAndFill)
{
    const std::unique_ptr<ImageBuffer> image = createImage(256, 600, noColour);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> bytes = bufferBytes(*image);
    // 4 header bytes and 256 * 600 pixels of 4 bytes make 4 + 614,400. The first header word is
    // 256 * 8 + 4 = 2052: the width sits above three bits of pixel size.
    ASSERT_EQ(bytes.size(), 614404U);
    // Header words 2052 and 600, little-endian.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x04, 0x08, 0x58, 0x02}));
    EXPECT_EQ(imageCapacity(*image), 153600U);
    const ImageHeader header = readImageHeader(*image);
    EXPECT_EQ(header.width, 256);
    EXPECT_EQ(header.pixelSize, 4);
    EXPECT_EQ(header.height, 600);
    for (size_t i = 0; i < imageCapacity(*image); ++i) {
        // As a fill for a new image, noColour gives this fixed value, whereas the drawing
        // operations take it to mean the current colour.
        ASSERT_EQ(imagePixels(*image)[i], 0x00FF00FFU) << i;
    }

    // An explicit colour keeps its top byte. Index 5 is the last of the 3 * 2 pixels, so the fill
    // has to reach the end.
    const std::unique_ptr<ImageBuffer> coloured = createImage(3, 2, 0xFEFF00FE);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(imagePixels(*coloured)[5], 0xFEFF00FEU);
}

TEST_F(ImagingPixels, CreateImageRefusesBadSizes)
{
    // The limits are what the header can state: 8191 is the largest 13-bit width and 65535 the
    // largest 16-bit height. Each is tried at its last good value and one past it, and zero and
    // negative sizes are refused.
    const struct {
        int width;
        int height;
        bool created;
    } cases[] = {
        {8191, 1, true}, {1, 65535, true}, {8192, 1, false},  {0, 1, false},
        {1, 0, false},   {-1, 5, false},   {1, 65536, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(createImage(c.width, c.height, 0) != nullptr, c.created)
            << c.width << " x " << c.height;
    }
}

TEST_F(ImagingPixels, CoordinatesRoundHalfAwayFromZero)
{
    // The values separate rounding rules that agree elsewhere. 2.5 would give 2 if halves went to
    // the even number. 0.49999997 is the largest float below a half, and adding 0.5F to it gives
    // exactly 1, so rounding by "add a half and cut" would wrongly return 1. -0.5 goes to -1 and
    // misses the surface, while -0.49 goes to 0 and hits it.
    const struct {
        float value;
        int expected; // -1: off the surface
    } cases[] = {
        {0.5F, 1},      {-0.5F, -1},      {2.5F, 3},   {255.4F, 255},
        {599.49F, 599}, {0.49999997F, 0}, {-0.49F, 0}, {1.5F, 2},
    };
    for (const auto& c : cases) {
        fillSurface(0);
        // Each value is used once as x and once as y, so both axes must round alike. An
        // off-surface value must leave both calls without effect.
        setPixel(c.value, 7, 0xFFFFFF);
        setPixel(7, c.value, 0xFFFFFF);
        const PixelSet expected =
            c.expected < 0 ? PixelSet{} : PixelSet{{c.expected, 7}, {7, c.expected}};
        EXPECT_EQ(pixelsNot(0), expected) << c.value;
        if (c.expected >= 0) {
            EXPECT_EQ(readPixel(c.value, 7), 0xFFFFFFU) << c.value;
        }
    }
}

TEST_F(ImagingPixels, FillBoxOrdersAndClipsCorners)
{
    // The first three cases name the same rectangle by different corners. Boxes that cross a
    // border are cut to it: 790 to 900 keeps columns 790 to 799. Boxes wholly outside must vanish
    // rather than be clamped, or -10 to -1 would paint column 0.
    const struct {
        float x1, y1, x2, y2;
        PixelSet expected;
    } cases[] = {
        {0, 0, 255, 599, boxPixels(0, 0, 255, 599)},
        {255, 599, 0, 0, boxPixels(0, 0, 255, 599)},
        {255, 0, 0, 599, boxPixels(0, 0, 255, 599)},
        {-10, -10, 5, 5, boxPixels(0, 0, 5, 5)},
        {790, 595, 900, 700, boxPixels(790, 595, 799, 599)},
        {3, 4, 3, 4, boxPixels(3, 4, 3, 4)},
        {-10, 0, -1, 10, {}},
        {800, 0, 900, 10, {}},
        {0, 600, 10, 700, {}},
    };
    for (const auto& c : cases) {
        // A fresh background for each case, since pixels left from the previous box would be
        // counted as this one's.
        fillSurface(sentinel);
        fillBox(c.x1, c.y1, c.x2, c.y2, 0xFFFEFF);
        EXPECT_EQ(pixelsNot(sentinel), c.expected)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

TEST_F(ImagingPixels, DrawingStoresAllThirtyTwoBits)
{
    setPixel(1, 1, 0xFFFFFFFF);
    fillBox(2, 2, 3, 3, 0x80FFFEFF);
    drawLine(4, 4, 9, 4, 0x01000000);
    // readPixel also answers 0xFFFFFFFF for a point off the surface, so this value alone does not
    // prove a store. The checks of 0x80FFFEFF and 0x01000000 below settle that the top byte is
    // kept.
    EXPECT_EQ(readPixel(1, 1), 0xFFFFFFFFU);
    EXPECT_NE(readPixel(1, 1), 0xFFFFFFU);
    EXPECT_EQ(readPixel(3, 3), 0x80FFFEFFU);
    EXPECT_EQ(readPixel(9, 4), 0x01000000U);

    // From here noColour stands for 0x28EDB2 in all three operations, and it is stored with a top
    // byte of 0.
    setColour(0x28EDB2, keepColour);
    setPixel(5, 5, noColour);
    fillBox(6, 6, 6, 6, noColour);
    drawLine(7, 7, 7, 8, noColour);
    EXPECT_EQ(readPixel(5, 5), 0x28EDB2U);
    EXPECT_EQ(readPixel(6, 6), 0x28EDB2U);
    EXPECT_EQ(readPixel(7, 8), 0x28EDB2U);
}

TEST_F(ImagingPixels, DrawLineStepsAndClipsByOutcodesAndMidpoints)
{
    // On a tie the step goes the way the line is travelling. From (0, 0) to (4, 2) the exact y at
    // x = 1 is 0.5 and becomes 1; coming back, y at x = 3 is 1.5 and becomes 1. In the case from
    // (-3, 0) to (5, 3) the line meets x = 0 at y = 1.125, so it restarts at (0, 1) with slope
    // 2/5. At x = 1 that gives 1.4 and so 1, where the original slope gives 1.5 and so 2.
    const struct {
        float x1, y1, x2, y2;
        PixelSet expected;
    } cases[] = {
        // Horizontal and vertical lines, either direction.
        {230, 13, 550, 13, boxPixels(230, 13, 550, 13)},
        {550, 13, 230, 13, boxPixels(230, 13, 550, 13)},
        {5, 9, 5, 2, boxPixels(5, 2, 5, 9)},
        {4, 4, 4, 4, {{4, 4}}},
        // Bresenham from the first end point: the two directions differ.
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, {{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        // Clipped first, then stepped from the moved end point: unclipped
        // stepping would set (1, 2) instead of (1, 1).
        {-3, 0, 5, 3, {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}}},
        {-10, 5, 10, 5, boxPixels(0, 5, 10, 5)},
        {790,
         590,
         810,
         610,
         {{790, 590},
          {791, 591},
          {792, 592},
          {793, 593},
          {794, 594},
          {795, 595},
          {796, 596},
          {797, 597},
          {798, 598},
          {799, 599}}},
        {400, -100, 400, 1000, boxPixels(400, 0, 400, 599)},
        // Beyond one border, or crossing only the corner region: nothing.
        {-5, -5, -1, 700, {}},
        {-10, 5, 5, -10, {}},
        {0, 600, 799, 600, {}},
        {1e30F, 0, 2e30F, 5, {}},
    };
    for (const auto& c : cases) {
        fillSurface(sentinel);
        drawLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
        EXPECT_EQ(pixelsNot(sentinel), c.expected)
            << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST_F(ImagingPixels, SetPixelOffTheSurfaceChangesNothing)
{
    // NaN, infinity and -1e20 have no defined conversion to int in C++, so such points have to be
    // rejected before any cast.
    const float points[][2] = {{0, 600}, {800, 0},      {-1, 0},    {0, -1},
                               {NAN, 0}, {0, INFINITY}, {-1e20F, 3}};
    for (const auto& p : points) {
        setPixel(p[0], p[1], 0xFFFFFF);
    }
    // The whole surface is compared, because a missed range check need not show near the point:
    // (800, 0) used as a plain index would land on (0, 1).
    EXPECT_EQ(pixelsNot(sentinel), PixelSet{});
}

TEST_F(ImagingPixels, ReadPixelOffTheSurface)
{
    // With a surface of zeros, 0xFFFFFFFF can only be the off-surface answer and not a stored
    // pixel.
    fillSurface(0);
    // The range applies after rounding: -0.5 becomes -1 and 799.5 becomes 800, so both are off the
    // surface although they lie within half a pixel of it.
    const float points[][2] = {{800, 0}, {-1, 5}, {0, 600}, {0, -0.5F}, {799.5F, 0}, {NAN, NAN}};
    for (const auto& p : points) {
        EXPECT_EQ(readPixel(p[0], p[1]), 0xFFFFFFFFU) << p[0] << "," << p[1];
    }
    EXPECT_EQ(readPixel(799, 599), 0U);
}

TEST_F(ImagingPixels, CaptureRegionCopiesAndRewritesHeader)
{
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Stamps each pixel with its row-major index in a region 256 wide, so the captured
            // buffer must count up without gaps. The 0xFF on top shows that all 32 bits are
            // copied.
            setPixel(static_cast<float>(x), static_cast<float>(y),
                     0xFF000000U | static_cast<uint32_t>(y * 256 + x));
        }
    }
    // The old header, 1 x 1 with pixel size 7, is deliberately unlike the region: the capture must
    // go by the buffer's capacity and replace the header. The corners are passed in reverse, and
    // the rows must still come out top down.
    ImageBuffer image = numberedImage(1, 1, 7, 153600);
    ASSERT_EQ(captureRegion(255, 599, 0, 0, image), 0);
    EXPECT_EQ(std::vector<uint8_t>(imageBytes(image).begin(), imageBytes(image).begin() + 4),
              (std::vector<uint8_t>{0x04, 0x08, 0x58, 0x02}));
    for (size_t i = 0; i < 153600; ++i) {
        ASSERT_EQ(imagePixels(image)[i], 0xFF000000U | static_cast<uint32_t>(i)) << i;
    }

    // A smaller region: 3 x 2 pixels from (10, 20); the rest is left alone.
    ImageBuffer small = numberedImage(256, 600, 4, 16);
    // Inclusive corners make this 12 - 10 + 1 = 3 by 21 - 20 + 1 = 2. The six pixels fit the 16
    // available, although the old header claims 256 x 600.
    ASSERT_EQ(captureRegion(10, 20, 12, 21, small), 0);
    const ImageHeader header = readImageHeader(small);
    EXPECT_EQ(header.width, 3);
    EXPECT_EQ(header.pixelSize, 4);
    EXPECT_EQ(header.height, 2);
    // Rows are packed at the region's own width, so the second row starts at index 3 with source
    // pixel 21 * 256 + 10.
    const uint32_t expected[] = {20 * 256 + 10, 20 * 256 + 11, 20 * 256 + 12,
                                 21 * 256 + 10, 21 * 256 + 11, 21 * 256 + 12};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(imagePixels(small)[i], 0xFF000000U | expected[i]);
    }
    EXPECT_EQ(imagePixels(small)[6], 0xAB000006U);
}

TEST_F(ImagingPixels, CaptureRegionRefusesWithoutTouchingTheBuffer)
{
    // Unlike fillBox, a capture is not clipped: one row or column off the surface refuses it, even
    // with room for all 256 * 601 pixels. -0.5 counts as off, since it rounds to -1. The last
    // three regions lie on the surface, but their buffers are one pixel short: 153,599 for
    // 153,600, 3 for 4 and 0 for 1.
    const struct {
        float x1, y1, x2, y2;
        size_t capacity;
    } cases[] = {
        {0, 0, 800, 599, 800 * 600},
        {-1, 0, 10, 10, 1000},
        {0, 0, 255, 600, 256 * 601},
        {0, -0.5F, 3, 3, 100},
        {0, 0, 255, 599, 153599},
        {10, 10, 11, 11, 3},
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ImageBuffer image = numberedImage(9, 9, 4, c.capacity);
        // Includes the header, so a capture that rewrote it before finding the region or capacity
        // unfit would fail the comparison.
        const std::vector<uint8_t> before = bufferBytes(image);
        EXPECT_EQ(captureRegion(c.x1, c.y1, c.x2, c.y2, image), 1)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        EXPECT_EQ(bufferBytes(image), before);
    }
    // This buffer was never given so much as a header word, one step below the capacity of 0 in
    // the table.
    ImageBuffer empty;
    EXPECT_EQ(captureRegion(0, 0, 0, 0, empty), 1);
}

TEST_F(ImagingPixels, PlaceImageThenReadPixelGivesTheBufferBack)
{
    ImageBuffer image = numberedImage(256, 600, 4, 153600);
    ASSERT_EQ(placeImage(0, 0, image), 0);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(readPixel(static_cast<float>(x), static_cast<float>(y)),
                      0xAB000000U + static_cast<uint32_t>(y * 256 + x))
                << x << "," << y;
        }
    }
    const std::vector<uint32_t> pixels = surfaceCopy();
    for (int y = 0; y < 600; ++y) {
        // Columns 256 to 799 must keep the background. A row copied too long, or placed with the
        // wrong stride, would spill into them.
        for (int x = 256; x < 800; ++x) {
            ASSERT_EQ(pixels[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)], sentinel)
                << x << "," << y;
        }
    }
}

TEST_F(ImagingPixels, PlaceImageClipsToTheSurface)
{
    // 20 x 10 source; expected: which source pixel lands on which surface pixel.
    const struct {
        float x, y;
        int firstX, firstY, lastX, lastY; // surface rectangle drawn; empty when firstX > lastX
    } cases[] = {
        {-10, -5, 0, 0, 9, 4}, {790, 595, 790, 595, 799, 599}, {0.4F, 0.5F, 0, 1, 19, 10},
        {800, 0, 1, 0, 0, 0},  {-20, 0, 1, 0, 0, 0},           {0, -10, 1, 0, 0, 0},
        {0, 600, 1, 0, 0, 0},  {-19, -9, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        fillSurface(sentinel);
        const ImageBuffer image = numberedImage(20, 10, 4, 200);
        // A picture wholly off the surface is still a success: placeImage returns 0 and draws
        // nothing.
        ASSERT_EQ(placeImage(c.x, c.y, image), 0);
        const PixelSet expected =
            c.firstX > c.lastX ? PixelSet{} : boxPixels(c.firstX, c.firstY, c.lastX, c.lastY);
        EXPECT_EQ(pixelsNot(sentinel), expected) << c.x << "," << c.y;
        // The origin is worked out here with lround, which also takes halves away from zero, so
        // (0.4, 0.5) becomes (0, 1).
        const int originX = static_cast<int>(std::lround(c.x));
        const int originY = static_cast<int>(std::lround(c.y));
        for (const auto& [x, y] : expected) {
            // Clipping must skip source pixels, not shift them. With the origin at (-10, -5),
            // surface pixel (0, 0) shows source pixel (10, 5), number 5 * 20 + 10 = 110. At (-19,
            // -9) only the last pixel, number 199, is left.
            ASSERT_EQ(surfaceAt(x, y),
                      0xAB000000U + static_cast<uint32_t>((y - originY) * 20 + (x - originX)));
        }
    }
}

TEST_F(ImagingPixels, PlaceImageChecksPixelSizeAndCapacity)
{
    // Pixel sizes 4 and 0 are both drawn; 1, 5 and 7 are refused. A 20 x 10 picture needs 200
    // pixels, so 199 is refused too, and pixel size 0 does not excuse a missing buffer.
    const struct {
        int pixelSize;
        size_t capacity;
        int result;
        bool draws;
    } cases[] = {
        {4, 200, 0, true},  {0, 200, 0, true},  {1, 200, 1, false}, {5, 200, 1, false},
        {7, 200, 1, false}, {4, 199, 1, false}, {0, 0, 1, false},
    };
    for (const auto& c : cases) {
        fillSurface(sentinel);
        const ImageBuffer image = numberedImage(20, 10, c.pixelSize, c.capacity);
        EXPECT_EQ(placeImage(0, 0, image), c.result) << c.pixelSize << " " << c.capacity;
        EXPECT_EQ(pixelsNot(sentinel).empty(), !c.draws) << c.pixelSize << " " << c.capacity;
    }
    // Nothing to draw.
    EXPECT_EQ(placeImage(0, 0, numberedImage(0, 10, 4, 10)), 0);
    EXPECT_EQ(placeImage(0, 0, numberedImage(10, 0, 4, 10)), 0);
    // A buffer without a header counts as an empty picture here and succeeds, whereas
    // captureRegion refuses the same buffer because it has nowhere to write.
    EXPECT_EQ(placeImage(0, 0, ImageBuffer{}), 0);
    EXPECT_EQ(pixelsNot(sentinel), PixelSet{});
}

// The refresh thread copies only flagged rows: after it has run, the rows an
// operation wrote show on the fake screen exactly when it flagged them.
TEST_F(ImagingPixels, DrawingFlagsTheRowsItWrote)
{
    // Placed at (700, 570), rows 570 to 599 of the surface take the first 30 of its 40 rows, so
    // the flags are tried on a clipped picture as well.
    const ImageBuffer image = numberedImage(30, 40, 4, 1200);
    const struct {
        const char* name;
        std::function<void()> draw;
    } cases[] = {
        {"fillBox", [] { fillBox(10, 100, 20, 140, 0xFF0000); }},
        {"horizontal line", [] { drawLine(230, 13, 550, 13, 0xFFFFFF); }},
        {"vertical line", [] { drawLine(7, 599, 7, 300, 0xFFFFFF); }},
        {"slanted line", [] { drawLine(-3, 0, 500, 599, 0xFFFFFF); }},
        {"setPixel", [] { setPixel(3, 599, 0xFFFFFF); }},
        {"placeImage", [&image] { placeImage(700, 570, image); }},
    };
    for (const auto& c : cases) {
        clearScreen();
        // Lets the screen catch up with the cleared surface first. Flags still pending from
        // clearScreen would otherwise carry the new drawing across and hide a row that the
        // operation failed to flag.
        waitForFakeWindowPasses();
        c.draw();
        waitForFakeWindowPasses();
        EXPECT_EQ(fakeWindowState().shown, surfaceCopy()) << c.name;
    }
}

TEST(ImagingWithoutWindow, EveryOperationRefusesOrDoesNothing)
{
    // This test stands outside the fixture because it closes the window itself. The image has to
    // be made while the window is open, since createImage returns null without one.
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    const std::unique_ptr<ImageBuffer> image = createImage(4, 4, 0x00ABCDEF);
    ASSERT_TRUE(image);
    fillSurface(sentinel);
    closeWindow();

    EXPECT_EQ(createImage(256, 600, noColour), nullptr);
    fillBox(0, 0, 10, 10, 0);
    drawLine(0, 0, 10, 10, 0);
    setPixel(1, 1, 0);
    // The region needs 4 pixels and the buffer has 16, so only the closed window can be the reason
    // for refusal.
    EXPECT_EQ(captureRegion(0, 0, 1, 1, *image), 1);
    EXPECT_EQ(placeImage(0, 0, *image), 1);
    EXPECT_EQ(readPixel(0, 0), 0xFFFFFFFFU);
    EXPECT_EQ(imagePixels(*image)[0], 0x00ABCDEFU);
    // The surface can still be read after closeWindow and keeps its last pixels, which is how the
    // three drawing calls are shown to have had no effect.
    EXPECT_EQ(pixelsNot(sentinel), PixelSet{});
}

} // namespace

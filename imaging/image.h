// Pictures as plain values, and the image buffer the program keeps its
// picture in. Colours are 0xAARRGGBB and are stored, copied and read back
// with all 32 bits, exactly as the window surface holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The caller gives no colour: a new buffer is filled with magenta, the
// drawing operations use the console's foreground colour.
inline constexpr uint32_t noColour = 0xFEFF00FF;
inline constexpr uint32_t noColourFill = 0x00FF00FF;

// Largest sizes an image buffer's header can state.
inline constexpr int maxImageWidth = 8191;
inline constexpr int maxImageHeight = 65535;

// width x height pixels, rows top first, each row left to right.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// A picture given a row at a time, for a writer that need not hold it
// whole: rowOf(y) points at row y's width pixels (0 the top), which need
// last only until the next call; a row may be asked for more than once.
struct ImageRows {
    size_t width = 0;
    size_t height = 0;
    std::function<const uint32_t*(size_t y)> rowOf;
};

// Every pixel fill (noColour gives magenta); empty for a size below 1.
Image makeImage(int width, int height, uint32_t fill);
// The pixel at (x, y), or `outside` when that is not in the picture.
uint32_t pixelOr(const Image& image, int x, int y, uint32_t outside);

// One block: a 4-byte header followed by the pixels, rows top first, each
// pixel one little-endian 0xAARRGGBB word.
//   bytes 0-1: width * 8 + pixelSize (pixelSize 4, or 0 meaning "not stated")
//   bytes 2-3: height
// block[0] holds the header bytes, block[1..] the pixels. The header may claim
// fewer pixels than the block holds (a smaller picture loaded into a larger
// buffer) but no operation reads or writes past the block whatever it says.
struct ImageBuffer {
    std::vector<uint32_t> block;
};

struct ImageHeader {
    int width = 0;
    int pixelSize = 0;
    int height = 0;
};

// Whether a block stating this pixel size is drawn: 4, or 0 ("not stated",
// as a load leaves it), which is taken as 4. Any other is refused.
constexpr bool drawablePixelSize(int pixelSize)
{
    return pixelSize == 0 || pixelSize == 4;
}

// Pixels the block holds after its header.
size_t imageCapacity(const ImageBuffer& image);
ImageHeader readImageHeader(const ImageBuffer& image); // zeros for an empty block
void writeImageHeader(ImageBuffer& image, int width, int pixelSize, int height);
uint32_t* imagePixels(ImageBuffer& image);
const uint32_t* imagePixels(const ImageBuffer& image);
// The block as bytes, header first.
std::span<uint8_t> imageBytes(ImageBuffer& image);
std::span<const uint8_t> imageBytes(const ImageBuffer& image);
// Whether the header claims no more pixels than the block holds.
bool headerFits(const ImageBuffer& image);

// A buffer holding the picture, header pixelSize 4; empty when the picture's
// size cannot be stated in a header or the memory cannot be had.
ImageBuffer bufferOf(const Image& image);
// The picture the header describes; empty when it claims more than the block.
Image imageOf(const ImageBuffer& buffer);

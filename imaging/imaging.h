// In-memory images, the pixel operations on the window surface and bitmap
// files.
//
// Coordinates are absolute window-surface pixels, given as floats and rounded
// half away from zero; rectangles include both corners and may be given by
// any two opposite corners. Colours are 0xAARRGGBB and are stored, copied and
// read back with all 32 bits. Result codes: 0 success, 1 not allowed, 2 a file
// cannot be opened or created, 3 a read or write failed or a file's contents
// are not acceptable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The caller gives no colour: createImage fills with magenta, the drawing
// operations use the console's foreground colour.
inline constexpr uint32_t noColour = 0xFEFF00FF;

// Largest sizes an image header can state.
inline constexpr int maxImageWidth = 8191;
inline constexpr int maxImageHeight = 65535;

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

// Pixels the block holds after its header.
size_t imageCapacity(const ImageBuffer& image);
ImageHeader readImageHeader(const ImageBuffer& image); // zeros for an empty block
void writeImageHeader(ImageBuffer& image, int width, int pixelSize, int height);
uint32_t* imagePixels(ImageBuffer& image);
const uint32_t* imagePixels(const ImageBuffer& image);
// The block as bytes, header first.
std::span<uint8_t> imageBytes(ImageBuffer& image);
std::span<const uint8_t> imageBytes(const ImageBuffer& image);

// Pixel operations. Each takes the screen lock once, after its clipping test,
// and flags the surface rows it wrote.
std::unique_ptr<ImageBuffer> createImage(int width, int height, uint32_t fill); // none when refused
void drawLine(float x1, float y1, float x2, float y2, uint32_t colour);
void fillBox(float x1, float y1, float x2, float y2, uint32_t colour);
void setPixel(float x, float y, uint32_t colour);
// Never clipped: 1, with the destination untouched, when any part of the
// rectangle is off the surface or the destination cannot hold it.
int captureRegion(float x1, float y1, float x2, float y2, ImageBuffer& destination);
// 1 when pixelSize is neither 0 nor 4 or the header claims more pixels than
// the block holds; otherwise clipped to the surface.
int placeImage(float x, float y, const ImageBuffer& source);
uint32_t readPixel(float x, float y); // 0xFFFFFFFF off the surface or with no window

// Bitmap files. A name whose extension is not "bmp" (any case) is saved as a
// raw dump: 0xFE, a 32-bit length and the block's bytes from its header on.
// The save replaces the file whole or not at all (replaceFile, file_ops.h).
int saveBitmap(const std::string& fileName, const ImageBuffer& image);
int loadBitmap(const std::string& fileName, ImageBuffer& image);

// The layers under saveBitmap and loadBitmap.
// The file saveBitmap would write for fileName, or 3 when the buffer's header
// claims more pixels than its block holds.
int encodeImageFile(const std::string& fileName, const ImageBuffer& image,
                    std::vector<uint8_t>& bytes);
// A 24-bit bottom-up bitmap of the picture the header describes.
int encodeBitmap(const ImageBuffer& image, std::vector<uint8_t>& bytes);
// Loads a bitmap or dump held in memory, with loadBitmap's results.
int loadBitmapBytes(std::span<const uint8_t> bytes, ImageBuffer& image);
// The largest file loadBitmap reads into a buffer of this many pixels.
size_t maxBitmapFileBytes(size_t capacity);

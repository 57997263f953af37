/*
 * Converts between a plain picture, with its sizes in ints, and a single block whose first word
 * packs those sizes. bufferOf writes the header and then the pixels behind it; imageOf goes the
 * other way, copying only after headerFits has compared the header's claim with the block's real
 * size. An empty vector or a zero size stands for failure throughout.
 */
#include "imaging/image.h"

#include <bit>
#include <cstring>
#include <new>

// Buffers and the surface hold pixels as host words and are copied with
// memcpy, so the host must store them in the buffer's little-endian order.
static_assert(std::endian::native == std::endian::little,
              "pixels are stored as little-endian words");

Image makeImage(int width, int height, uint32_t fill)
{
    if (width < 1 || height < 1) {
        return {};
    }
    Image image;
    image.width = width;
    image.height = height;
    // Widened before multiplying, so the product is not formed in int.
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height),
                        fill == noColour ? noColourFill : fill);
    return image;
}

uint32_t pixelOr(const Image& image, int x, int y, uint32_t outside)
{
    // Negative values must be turned away before the casts below, which would make them huge
    // indexes. With width 10, (3, 2) is index 23.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        return outside;
    }
    return image
        .pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
}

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
    // Bytes 04 0A C8 00 give first = 2564, so width 320 and pixel size 4, and height 200.
    const unsigned first = bytes[0] | (unsigned{bytes[1]} << 8);
    const unsigned second = bytes[2] | (unsigned{bytes[3]} << 8);
    return {static_cast<int>(first >> 3), static_cast<int>(first & 7U), static_cast<int>(second)};
}

void writeImageHeader(ImageBuffer& image, int width, int pixelSize, int height)
{
    if (image.block.empty()) {
        return;
    }
    // The caller keeps width within maxImageWidth and pixelSize below 8: the cast drops higher
    // bits (8192 * 8 becomes 0), and a larger pixelSize would spill into the width.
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
    // The span points into the block, so resizing the block invalidates it.
    return {reinterpret_cast<uint8_t*>(image.block.data()), image.block.size() * sizeof(uint32_t)};
}

std::span<const uint8_t> imageBytes(const ImageBuffer& image)
{
    return {reinterpret_cast<const uint8_t*>(image.block.data()),
            image.block.size() * sizeof(uint32_t)};
}

bool headerFits(const ImageBuffer& image)
{
    // An empty block passes, as 0 <= 0.
    const ImageHeader header = readImageHeader(image);
    return static_cast<size_t>(header.width) * static_cast<size_t>(header.height) <=
           imageCapacity(image);
}

ImageBuffer bufferOf(const Image& image)
{
    ImageBuffer buffer;
    if (image.width < 1 || image.width > maxImageWidth || image.height < 1 ||
        image.height > maxImageHeight) {
        return buffer;
    }
    try {
        buffer.block.resize(image.pixels.size() + 1);
    } catch (const std::bad_alloc&) {
        // A failed resize leaves the block empty, which is how the caller learns of it.
        return buffer;
    }
    writeImageHeader(buffer, image.width, 4, image.height);
    std::memcpy(buffer.block.data() + 1, image.pixels.data(),
                image.pixels.size() * sizeof(uint32_t));
    return buffer;
}

Image imageOf(const ImageBuffer& buffer)
{
    if (!headerFits(buffer)) {
        return {};
    }
    const ImageHeader header = readImageHeader(buffer);
    Image image;
    image.width = header.width;
    image.height = header.height;
    // Pixels past this count, left in a block larger than its picture, are not copied.
    const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    image.pixels.assign(imagePixels(buffer), imagePixels(buffer) + count);
    return image;
}

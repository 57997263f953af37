// Fuzzes the PNG decoder and the inflater under it: every input is decoded
// or refused whole, never read past its end nor inflated past the picture it
// states; a decoded picture is as large as it says, within the bound, with
// no top bytes, and small ones encode and decode again to the same colours.
// Each input is also tried with every chunk's CRC made right, since a
// mutation almost always breaks one and would stop the decoder there, and
// as a bare zlib stream.
#include "hiding/layout.h"
#include "imaging/codecs.h"
#include "imaging/png_codec.h"
#include "imaging/zlib_stream.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Pictures up to this many pixels are encoded again; larger ones take the
// encoder longer than a fuzz run should spend on one input.
constexpr size_t reencodedPixels = 4096;

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The harness's own loops need no coverage.
__attribute__((no_sanitize("coverage"))) std::vector<uint8_t>
withChunkChecksumsMended(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> mended(bytes.begin(), bytes.end());
    size_t offset = 8;
    while (offset + 12 <= mended.size()) {
        const uint64_t length = bigEndian32(mended.data() + offset);
        if (length > mended.size() - offset - 12) {
            break;
        }
        const size_t crcAt = offset + 8 + static_cast<size_t>(length);
        const uint32_t crc =
            crc32Of(std::span<const uint8_t>(mended).subspan(offset + 4, 4 + length));
        for (int i = 0; i < 4; ++i) {
            mended[crcAt + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        offset = crcAt + 4;
    }
    return mended;
}

void checkDecode(std::span<const uint8_t> bytes)
{
    DecodeOptions options;
    options.maxPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;
    for (size_t i = 0; i < options.palette.size(); ++i) {
        options.palette[i] = static_cast<uint32_t>(i * 0x010101U);
    }
    const DecodedImage decoded = decodePng(bytes, options);
    if (decoded.palette != options.palette) {
        __builtin_trap();
    }
    if (decoded.result != DecodeResult::Decoded) {
        if (!decoded.image.pixels.empty() || decoded.image.width != 0) {
            __builtin_trap();
        }
        return;
    }
    const Image& image = decoded.image;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.width < 1 || image.height < 1 || image.pixels.size() != pixels ||
        pixels > options.maxPixels || decoded.rowsRead != image.height ||
        decoded.firstRowRead != 0) {
        __builtin_trap();
    }
    for (const uint32_t pixel : image.pixels) {
        if ((pixel >> 24) != 0) {
            __builtin_trap();
        }
    }
    if (pixels <= reencodedPixels) {
        const DecodedImage again = decodePng(encodePng(image), options);
        if (again.result != DecodeResult::Decoded || again.image.pixels != image.pixels) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    checkDecode(bytes);
    checkDecode(withChunkChecksumsMended(bytes));
    // A bare stream into a buffer whose size the first two bytes choose:
    // nothing past it is written (the sanitizers see to that).
    if (size >= 2) {
        std::vector<uint8_t> out(static_cast<size_t>(data[0]) << data[1] % 13);
        (void)inflateZlib(bytes.subspan(2), out);
    }
    return 0;
}

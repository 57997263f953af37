// Fuzzes the picture core's decoder, which the command line reads files
// with: every input is decoded or refused with a named result, never read
// past its end; a decoded picture's size is the one it states and within
// the bound; a decoded bitmap encodes and decodes again to the same colours;
// placing it and decoding a message from it stay inside it.
#include "hiding/layout.h"
#include "imaging/codecs.h"
#include "imaging/drawing.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace {

// The harness's own loop needs no coverage.
__attribute__((no_sanitize("coverage"))) bool sameColours(const Image& before, const Image& after)
{
    if (before.width != after.width || before.height != after.height ||
        before.pixels.size() != after.pixels.size()) {
        return false;
    }
    for (size_t i = 0; i < before.pixels.size(); ++i) {
        if (after.pixels[i] != (before.pixels[i] & 0x00FFFFFFU)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    DecodeOptions options;
    options.maxPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;
    // A palette the input does not choose, so that indices past a file's
    // table are seen to come from it.
    for (size_t i = 0; i < options.palette.size(); ++i) {
        options.palette[i] = static_cast<uint32_t>(i * 0x010101U);
    }
    const DecodedImage decoded = decodeImage(bytes, options);
    const bool pictured =
        decoded.result == DecodeResult::Decoded || decoded.result == DecodeResult::CutShort;
    if (!pictured) {
        if (!decoded.image.pixels.empty() || decoded.palette != options.palette) {
            __builtin_trap();
        }
        return 0;
    }
    const Image& image = decoded.image;
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() !=
            static_cast<size_t>(image.width) * static_cast<size_t>(image.height) ||
        image.pixels.size() > options.maxPixels || decoded.firstRowRead < 0 ||
        decoded.rowsRead < 0 || decoded.firstRowRead + decoded.rowsRead > image.height) {
        __builtin_trap();
    }
    // Placed on a small grid, clipped on every side.
    Image shown = makeImage(16, 16, 0);
    placeOnto(shown, image, -3, -2);
    placeOnto(shown, image, 11, 13);
    (void)decodeMessage(image, "pw");

    if (decoded.result == DecodeResult::Decoded && size > 0 && data[0] == 'B') {
        const std::vector<uint8_t> saved = encodeBitmap(image);
        const DecodedImage again = decodeBitmap(saved, options);
        if (again.result != DecodeResult::Decoded || !sameColours(image, again.image)) {
            __builtin_trap();
        }
    }
    return 0;
}

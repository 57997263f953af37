// Fuzzes the bitmap loader on bytes in memory: every input must load or be
// refused with a result code, never read or write past the file or the
// buffer, and a loaded bitmap must save and load again with the same pixels.
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

struct FuzzState {
    std::unique_ptr<ImageBuffer> image;
    std::unique_ptr<ImageBuffer> reloaded;
};

FuzzState& state()
{
    static FuzzState fuzz = [] {
        if (openWindow(800, 600, 24) != 0) {
            __builtin_trap();
        }
        // The window thread must be joined before the screen record goes.
        std::atexit(closeWindow);
        return FuzzState{createImage(256, 600, noColour), createImage(256, 600, noColour)};
    }();
    return fuzz;
}

// Every input starts from a fresh buffer and a black palette, so that each
// crash reproduces from its own input. A block copy: a loop here would be
// traced compare by compare and slow every run.
void reset(ImageBuffer& image)
{
    static const std::unique_ptr<ImageBuffer> fresh = createImage(256, 600, noColour);
    std::memcpy(image.block.data(), fresh->block.data(), fresh->block.size() * sizeof(uint32_t));
}

// Whether the reloaded pixels are the loaded ones without their top bytes.
// The harness's own loop needs no coverage.
__attribute__((no_sanitize("coverage"))) bool sameColours(const uint32_t* before,
                                                          const uint32_t* after, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (after[i] != (before[i] & 0x00FFFFFFU)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzState& fuzz = state();
    reset(*fuzz.image);
    clearScreenPalette();
    const std::span<const uint8_t> bytes(data, size);
    const int result = loadBitmapBytes(bytes, *fuzz.image);
    if (result < 0 || result > 3) {
        __builtin_trap();
    }
    // Whatever a load left in the header, placing the buffer stays inside it.
    placeImage(0, 0, *fuzz.image);

    if (result == 0 && size > 0 && data[0] == 'B') {
        const std::vector<uint8_t> saved = encodeBitmap(imageOf(*fuzz.image));
        if (saved.empty()) {
            __builtin_trap();
        }
        reset(*fuzz.reloaded);
        if (loadBitmapBytes(saved, *fuzz.reloaded) != 0) {
            __builtin_trap();
        }
        const ImageHeader header = readImageHeader(*fuzz.image);
        const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
        if (!sameColours(imagePixels(*fuzz.image), imagePixels(*fuzz.reloaded), count)) {
            __builtin_trap();
        }
    }
    return 0;
}

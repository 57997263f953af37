// The imaging code against peers in the same run: loading and saving the
// 256 x 600 picture against stb_image and stb_image_write, the decoding scan
// of readPixel against bare lock/unlock pairs, and placeImage and
// captureRegion against memcpy of the same bytes.
//
// The peers are stb_image 2.27 and stb_image_write 1.16 (Debian libstb-dev),
// compiled into this benchmark only.
#include "console/console.h"
#include "console/pixels.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#if __has_include(<stb/stb_image.h>) && __has_include(<stb/stb_image_write.h>)
#define VELMARROW_HAVE_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int width = 256;
constexpr int height = 600;
constexpr size_t pixelCount = static_cast<size_t>(width) * height;

// The window, messageImage holding a hidden-message picture, its bitmap in
// memory and on disk, and a scratch folder removed at the end.
struct BenchWorld {
    std::unique_ptr<ImageBuffer> image;
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> rgb; // the same picture as stb takes it: red, green, blue bytes
    fs::path folder;
    std::string bitmapFile;

    BenchWorld()
    {
        if (openWindow(800, 600, 24) != 0) {
            std::fprintf(stderr, "imaging_bench: no window\n");
            std::exit(1);
        }
        image = createImage(width, height, noColour);
        for (size_t i = 0; i < pixelCount; ++i) {
            imagePixels(*image)[i] = (i * 37) % 256 == 5 ? 0xFFFFFF : 0xFFFEFF;
        }
        bitmap = encodeBitmap(imageOf(*image));
        rgb.resize(pixelCount * 3);
        for (size_t i = 0; i < pixelCount; ++i) {
            const uint32_t p = imagePixels(*image)[i];
            rgb[3 * i] = static_cast<uint8_t>(p >> 16);
            rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(p);
        }
        std::string pattern = (fs::temp_directory_path() / "velmarrow-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::exit(1);
        }
        folder = pattern;
        bitmapFile = (folder / "WhiteSample.bmp").string();
        saveBitmap(bitmapFile, *image);
    }

    ~BenchWorld()
    {
        closeWindow();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

BenchWorld& world()
{
    static BenchWorld w;
    return w;
}

void setBytes(benchmark::State& state, size_t bytesPerIteration)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytesPerIteration));
}

// Loading the 460,854-byte 24-bit file.

void loadOursFromMemory(benchmark::State& state)
{
    BenchWorld& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadBitmapBytes(w.bitmap, *w.image));
        benchmark::ClobberMemory();
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(loadOursFromMemory);

void loadOursFromFile(benchmark::State& state)
{
    BenchWorld& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadBitmap(w.bitmapFile, *w.image));
        benchmark::ClobberMemory();
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(loadOursFromFile);

#ifdef VELMARROW_HAVE_STB
// channels 0: stb's own 3 bytes a pixel; 4: 32-bit pixels as ours gives.
void loadStbFromMemory(benchmark::State& state)
{
    BenchWorld& w = world();
    const int channels = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int x = 0;
        int y = 0;
        int n = 0;
        stbi_uc* pixels = stbi_load_from_memory(w.bitmap.data(), static_cast<int>(w.bitmap.size()),
                                                &x, &y, &n, channels);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(loadStbFromMemory)->Arg(0)->Arg(4);

void loadStbFromFile(benchmark::State& state)
{
    BenchWorld& w = world();
    for (auto _ : state) {
        int x = 0;
        int y = 0;
        int n = 0;
        stbi_uc* pixels = stbi_load(w.bitmapFile.c_str(), &x, &y, &n, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(loadStbFromFile);
#endif

// Saving messageImage.

void saveOursToMemory(benchmark::State& state)
{
    BenchWorld& w = world();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = encodeBitmap(imageOf(*w.image));
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, bytes.size());
}
BENCHMARK(saveOursToMemory);

// The real save: temporary file, one write, fsync, rename, folder fsync.
void saveOursToFileDurably(benchmark::State& state)
{
    BenchWorld& w = world();
    const std::string name = (w.folder / "saved.bmp").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(saveBitmap(name, *w.image));
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(saveOursToFileDurably)->UseRealTime();

// What the durability costs: the same encode and writes into a new file,
// without either fsync (writeCount 1: one write; 601: header and each row,
// the way a row-at-a-time save writes). The program never saves this way.
void saveOursToFileWithoutSync(benchmark::State& state)
{
    BenchWorld& w = world();
    const std::string name = (w.folder / "unsynced.bmp").string();
    const bool perRow = state.range(0) != 1;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = encodeBitmap(imageOf(*w.image));
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (perRow) {
            benchmark::DoNotOptimize(write(fd, bytes.data(), 54));
            for (size_t at = 54; at < bytes.size(); at += 768) {
                benchmark::DoNotOptimize(write(fd, bytes.data() + at, 768));
            }
        } else {
            benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
        }
        close(fd);
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(saveOursToFileWithoutSync)->Arg(1)->Arg(601)->UseRealTime();

#ifdef VELMARROW_HAVE_STB
void appendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* from = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
}

void saveStbToMemory(benchmark::State& state)
{
    BenchWorld& w = world();
    std::vector<uint8_t> bytes;
    bytes.reserve(w.bitmap.size());
    for (auto _ : state) {
        bytes.clear();
        benchmark::DoNotOptimize(
            stbi_write_bmp_to_func(appendBytes, &bytes, width, height, 3, w.rgb.data()));
        benchmark::ClobberMemory();
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(saveStbToMemory);

// stb's file writer (stdio, no sync): durable = 1 adds the fsync of the file
// and of its folder that our save does, for a like-for-like figure.
void saveStbToFile(benchmark::State& state)
{
    BenchWorld& w = world();
    const std::string name = (w.folder / "stb.bmp").string();
    const bool durable = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stbi_write_bmp(name.c_str(), width, height, 3, w.rgb.data()));
        if (durable) {
            const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
            fsync(fd);
            close(fd);
            const int folder = open(w.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fsync(folder);
            close(folder);
        }
    }
    setBytes(state, w.bitmap.size());
}
BENCHMARK(saveStbToFile)->Arg(0)->Arg(1)->UseRealTime();
#endif

// The decoding scan: 153,600 readPixel calls, each taking the screen lock,
// against the same number of bare lock/unlock pairs on a mutex of its kind.

void readPixelScan(benchmark::State& state)
{
    BenchWorld& w = world();
    placeImage(0, 0, *w.image);
    for (auto _ : state) {
        uint32_t markers = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                markers +=
                    readPixel(static_cast<float>(x), static_cast<float>(y)) == 0xFFFFFF ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(markers);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pixelCount));
}
BENCHMARK(readPixelScan);

void lockUnlockPairs(benchmark::State& state)
{
    std::mutex lock;
    world();
    for (auto _ : state) {
        for (size_t i = 0; i < pixelCount; ++i) {
            lock.lock();
            benchmark::ClobberMemory();
            lock.unlock();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pixelCount));
}
BENCHMARK(lockUnlockPairs);

// placeImage and captureRegion of 256 x 600 against one memcpy of the same
// 614,400 bytes.

void placeWholeImage(benchmark::State& state)
{
    BenchWorld& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(placeImage(0, 0, *w.image));
        benchmark::ClobberMemory();
    }
    setBytes(state, pixelCount * 4);
}
BENCHMARK(placeWholeImage);

void captureWholeImage(benchmark::State& state)
{
    BenchWorld& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(captureRegion(0, 0, width - 1, height - 1, *w.image));
        benchmark::ClobberMemory();
    }
    setBytes(state, pixelCount * 4);
}
BENCHMARK(captureWholeImage);

void memcpySameBytes(benchmark::State& state)
{
    BenchWorld& w = world();
    std::vector<uint32_t> target(pixelCount);
    for (auto _ : state) {
        std::memcpy(target.data(), imagePixels(*w.image), pixelCount * 4);
        benchmark::ClobberMemory();
    }
    setBytes(state, pixelCount * 4);
}
BENCHMARK(memcpySameBytes);

// The floor for a copy onto the surface: the same bytes as 600 row copies of
// 1,024 bytes at the surface's 3,200-byte pitch, without lock or flags.
void memcpyRowsAtSurfacePitch(benchmark::State& state)
{
    BenchWorld& w = world();
    std::vector<uint32_t> surface(800 * 600);
    for (auto _ : state) {
        const uint32_t* from = imagePixels(*w.image);
        for (size_t y = 0; y < height; ++y) {
            std::memcpy(surface.data() + y * 800, from + y * width, width * 4);
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, pixelCount * 4);
}
BENCHMARK(memcpyRowsAtSurfacePitch);

} // namespace

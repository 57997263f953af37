// The PNG codec against libpng in the same run, on the same pictures: the
// hidden picture of the 1-, 50- and 600-character messages of
// tests/data/hidden_messages.txt (1-bit palette) and a 256 x 600 RGB picture
// with gradients and noise. Decoding reads the same bytes (ours); encoding
// writes the same layout, libpng at zlib's default level and at 9. The
// sizes are reported as counters.
//
// The peer is libpng 1.6 (Debian libpng-dev), in this benchmark only.
#include "hiding/layout.h"
#include "imaging/codecs.h"
#include "imaging/png_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if __has_include(<png.h>)
// Set only where png.h is found. Without it the libpng half drops out and the codec's own
// benchmarks still build and run.
#define VELMARROW_HAVE_LIBPNG 1
#include <png.h>
#endif

#ifndef VELMARROW_SOURCE_DIR
#error "VELMARROW_SOURCE_DIR names the source tree, for the messages"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> messageLines()
{
    std::ifstream in(std::filesystem::path(VELMARROW_SOURCE_DIR) /
                     "tests/data/hidden_messages.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    if (lines.size() != 4) {
        std::fprintf(stderr, "png_bench: tests/data/hidden_messages.txt not found\n");
        std::exit(1);
    }
    return lines;
}

// The fixed seed gives the same picture in each run, so sizes and times can be compared. Red
// follows x, green climbs from 0 to 255 down the 600 rows, and blue is a slow diagonal ramp plus
// noise of 0 to 15. At x = 255, y = 599 blue is 854 / 4 = 213 plus noise, at most 228, so the ramp
// never wraps.
Image photo()
{
    std::mt19937 random(7);
    Image image = makeImage(256, 600, 0);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint32_t noise = random() % 16;
            image.pixels[static_cast<size_t>(y) * 256 + static_cast<size_t>(x)] =
                (static_cast<uint32_t>(x) << 16) | ((static_cast<uint32_t>(y) * 255 / 599) << 8) |
                ((static_cast<uint32_t>(x + y) / 4 + noise) & 0xFF);
        }
    }
    return image;
}

constexpr int pictureCount = 4;

// The pictures are built together on the first call and kept. Callers fetch theirs before the
// timed loop, so building them isn't measured. The index isn't checked, and its order must match
// pictureName and pictureCount.
const Image& picture(int which)
{
    static const std::vector<Image> pictures = [] {
        const std::vector<std::string> lines = messageLines();
        return std::vector<Image>{encodeMessage(lines[1], lines[0]),
                                  encodeMessage(lines[2], lines[0]),
                                  encodeMessage(lines[3], lines[0]), photo()};
    }();
    return pictures[static_cast<size_t>(which)];
}

const char* pictureName(int which)
{
    static const char* const names[] = {"1 character", "50 characters", "600 characters",
                                        "RGB photo"};
    return names[which];
}

DecodeOptions options()
{
    DecodeOptions o;
    // The cast comes before the product so that it is worked out in size_t, not int.
    o.maxPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;
    return o;
}

void BM_OursEncode(benchmark::State& state)
{
    const Image& image = picture(static_cast<int>(state.range(0)));
    // Lives outside the loop so that the counter can report the size of one encoded file, not a
    // sum over the iterations.
    size_t bytes = 0;
    for (auto _ : state) {
        const Bytes png = encodePng(image);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(pictureName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_OursEncode)->DenseRange(0, pictureCount - 1)->Unit(benchmark::kMicrosecond);

void BM_OursDecode(benchmark::State& state)
{
    // Encoded once, ahead of the loop, so that only decoding is timed.
    const Bytes png = encodePng(picture(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        const DecodedImage decoded = decodePng(png, options());
        benchmark::DoNotOptimize(decoded.image.pixels.data());
    }
    state.SetLabel(pictureName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_OursDecode)->DenseRange(0, pictureCount - 1)->Unit(benchmark::kMicrosecond);

#ifdef VELMARROW_HAVE_LIBPNG

// Borrows the file's bytes and keeps the read position between libpng's calls; the bytes must
// outlive the read.
struct ReadCursor {
    const Bytes* bytes;
    size_t at;
};

// libpng expects exactly count bytes and has no way to be told of fewer. A short file must
// therefore go to png_error, which doesn't return, so the copy below is not reached.
void readFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
    if (cursor->at + count > cursor->bytes->size()) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, cursor->bytes->data() + cursor->at, count);
    cursor->at += count;
}

void writeToMemory(png_structp png, png_bytep data, png_size_t count)
{
    // The pointer is to the vector itself, not its data, so it stays valid when the insert
    // reallocates.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// Nothing is buffered here, but a function is still needed: given a null one, libpng falls back to
// its own flush, which treats the I/O pointer as a FILE.
void flushNothing(png_structp) {}

// RGB rows as libpng gives them, palette and depth expanded.
Bytes libpngDecode(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes rgb;
    if (setjmp(png_jmpbuf(png)) == 0) {
        ReadCursor cursor{&file, 0};
        png_set_read_fn(png, &cursor, readFromMemory);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        // Must follow the transformations and precede png_get_rowbytes. For a 256-pixel 1-bit
        // palette row the size then becomes 768 bytes instead of the packed 32, and the buffer is
        // sized from it.
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        rgb.resize(rowBytes * height);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y) {
            // Pointers into rgb, so they are taken only after the resize, which may move its data.
            rows[y] = rgb.data() + y * rowBytes;
        }
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return rgb;
}

// What libpngWrite writes; one argument, so that nothing the longjmp of an
// error could clobber lives in registers of the function that calls setjmp.
struct LibpngJob {
    // Rows and colours are references: the job owns neither and is valid only while the caller's
    // vectors live.
    const Bytes& rows;
    size_t rowBytes;
    int width;
    int height;
    const std::vector<uint32_t>& colours;
    bool palette;
    int level;
};

Bytes libpngWrite(const LibpngJob& job)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers(static_cast<size_t>(job.height));
    for (size_t y = 0; y < pointers.size(); ++y) {
        pointers[y] = const_cast<png_bytep>(job.rows.data()) + y * job.rowBytes;
    }
    png_color entries[2] = {};
    // The palette test also guards entries, which has two places: for an RGB picture colours can
    // hold three.
    for (size_t i = 0; job.palette && i < job.colours.size(); ++i) {
        entries[i] = {static_cast<png_byte>(job.colours[i] >> 16),
                      static_cast<png_byte>(job.colours[i] >> 8),
                      static_cast<png_byte>(job.colours[i])};
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, writeToMemory, flushNothing);
        png_set_compression_level(png, job.level);
        png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
                     static_cast<png_uint_32>(job.height), job.palette ? 1 : 8,
                     job.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (job.palette) {
            png_set_PLTE(png, info, entries, static_cast<int>(job.colours.size()));
            // Packed indices go out unfiltered, while RGB rows keep libpng's default choice of
            // filters.
            png_set_filter(png, 0, PNG_FILTER_NONE);
        }
        png_set_rows(png, info, pointers.data());
        // Writes header, rows and end in one call, taking the rows from info, so png_set_rows has
        // to come first.
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// The layout ours writes: a 1-bit palette for two colours, else 8-bit RGB.
Bytes libpngEncode(const Image& image, int level)
{
    // Colours are kept in order of first appearance, so the first pixel's colour becomes index 0.
    // The scan stops at the third colour, which already settles on RGB.
    std::vector<uint32_t> colours;
    for (const uint32_t p : image.pixels) {
        // The top byte is masked off, so pixels that differ only there count as one colour.
        const uint32_t c = p & 0xFFFFFFU;
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) {
            colours.push_back(c);
            if (colours.size() > 2) {
                break;
            }
        }
    }
    const bool palette = colours.size() <= 2;
    const auto width = static_cast<size_t>(image.width);
    // Rounded up to whole bytes: 256 pixels take 32 bytes as 1-bit indices and 768 as RGB.
    const size_t rowBytes = palette ? (width + 7) / 8 : 3 * width;
    Bytes rows(rowBytes * static_cast<size_t>(image.height), 0);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const size_t y = i / width;
        const size_t x = i % width;
        const uint32_t c = image.pixels[i];
        if (palette) {
            if ((c & 0xFFFFFFU) != colours[0]) {
                // PNG packs the leftmost pixel into the highest bit: x = 10 sets 0x20 in byte 1.
                // The rows start as zeros, so pixels of index 0 need no write.
                rows[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80U >> (x % 8));
            }
        } else {
            uint8_t* p = rows.data() + y * rowBytes + 3 * x;
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    }
    return libpngWrite(
        LibpngJob{rows, rowBytes, image.width, image.height, colours, palette, level});
}

// The timed part includes libpngEncode's colour scan and row packing as well as libpng's own work,
// since both start from the same Image.
void BM_LibpngEncode(benchmark::State& state)
{
    const Image& image = picture(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const Bytes png = libpngEncode(image, level);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(std::string(pictureName(static_cast<int>(state.range(0)))) + ", level " +
                   std::to_string(level));
}
// Eight runs, each picture at both levels. The picture indices are written out here, so a change
// to pictureCount must be repeated in this list.
BENCHMARK(BM_LibpngEncode)->ArgsProduct({{0, 1, 2, 3}, {6, 9}})->Unit(benchmark::kMicrosecond);

void BM_LibpngDecode(benchmark::State& state)
{
    // The input comes from encodePng, as in BM_OursDecode, so both decoders read the same bytes.
    const Bytes png = encodePng(picture(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        const Bytes rgb = libpngDecode(png);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetLabel(pictureName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LibpngDecode)->DenseRange(0, pictureCount - 1)->Unit(benchmark::kMicrosecond);

#endif

} // namespace

// A bitmap in pieces, against the whole codec: the layout read from a file's
// head, the rightmost pixel of a colour found in a row without converting
// it, and the encoder's pieces, asked for in any size and order.
#include "imaging/codecs.h"
#include "tests/random_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Binary mode keeps line-ending bytes as they are. A file that cannot be opened gives an empty
// vector, not an error.
Bytes contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes every regular file whatever its extension, so input that is no bitmap is compared too. A
// missing folder throws from the directory iterator.
std::vector<fs::path> corpusAndSeeds()
{
    std::vector<fs::path> files;
    for (const fs::path& folder :
         {fs::path(VELMARROW_TEST_DATA_DIR) / "bmpsuite",
          fs::path(VELMARROW_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "bitmap_fuzz",
          fs::path(VELMARROW_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "image_decode_fuzz"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

TEST(BitmapPieces, TheLayoutFromAFilesHeadIsTheWholeDecodersVerdict)
{
    const std::vector<fs::path> files = corpusAndSeeds();
    // Guards against folders that are there but nearly empty, where the loop would pass having
    // compared almost nothing.
    ASSERT_GT(files.size(), 50U);
    for (const fs::path& file : files) {
        const Bytes bytes = contentsOf(file);
        // The first limit is 153600 pixels. The second, 64, makes larger pictures exceed it, so
        // both routes must also agree on refusing by size.
        for (const size_t maxPixels : {size_t{256 * 600}, size_t{64}}) {
            DecodeOptions options;
            options.maxPixels = maxPixels;
            const DecodedImage whole = decodeBitmap(bytes, options);
            const std::span<const uint8_t> head(bytes.data(),
                                                std::min(bytes.size(), bitmapHeadBytes));
            BitmapLayout layout;
            // The head alone cannot tell how many rows the file holds, so the size of the whole
            // file is passed beside it.
            ASSERT_EQ(readBitmapLayout(head, bytes.size(), maxPixels, layout), whole.result)
                << file;
            // Files cut short go on: the rows they do hold must match as well, and rowsPresent
            // bounds the loop.
            if (whole.result != DecodeResult::Decoded && whole.result != DecodeResult::CutShort) {
                continue;
            }
            // Starts from the palette decodeBitmap was given, so entries that the file does not
            // set can be compared too.
            Palette palette = options.palette;
            readBitmapPalette(head, layout, palette);
            EXPECT_EQ(palette, whole.palette) << file;
            std::vector<uint32_t> pixels(layout.width);
            for (size_t row = 0; row < layout.rowsPresent; ++row) {
                convertBitmapRow(layout, bytes.data() + layout.pixelOffset + row * layout.rowBytes,
                                 palette, pixels.data());
                // Rows are read in file order but compared in picture order. In a bottom-up file
                // 64 rows high, file row 0 is picture row 63.
                const size_t y = bitmapPictureRow(layout, row);
                ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(),
                                       whole.image.pixels.begin() +
                                           static_cast<std::ptrdiff_t>(y * layout.width)))
                    << file << " row " << row;
            }
        }
    }
}

TEST(BitmapPieces, TheRightmostPixelOfAColourIsTheConvertedRowsOwn)
{
    // A fixed seed, so a failure comes back with the same files on the next run.
    std::mt19937 random(23);
    struct Depth {
        unsigned bits;
        bool bitFields;
    };
    for (const Depth depth : {Depth{1, false}, Depth{4, false}, Depth{8, false}, Depth{24, false},
                              Depth{32, false}, Depth{32, true}}) {
        for (const int width : {1, 3, 8, 31, 256, 300}) {
            const Bytes file = randomBitmap(random, {width, 40, depth.bits, depth.bitFields});
            BitmapLayout layout;
            // The limit is the largest case, 300 x 40 = 12000 pixels, so no file here is refused
            // for its size.
            ASSERT_EQ(readBitmapLayout(file, file.size(), 300 * 40, layout), DecodeResult::Decoded);
            Palette palette{};
            readBitmapPalette(file, layout, palette);
            std::vector<uint32_t> pixels(layout.width);
            for (size_t row = 0; row < layout.rowsPresent; ++row) {
                const uint8_t* bytes = file.data() + layout.pixelOffset + row * layout.rowBytes;
                convertBitmapRow(layout, bytes, palette, pixels.data());
                // White, white with a top byte (only 32 bits hold one), a
                // colour of the row and one that is nowhere.
                const uint32_t colours[] = {0xFFFFFF, 0xFFFFFFFF, pixels[pixels.size() / 2],
                                            0x00ABCDEF};
                for (const uint32_t colour : colours) {
                    // Counts pixels from the left edge. For width 1 the half is 0 and nothing may
                    // be found; width + 5 must behave like the full width.
                    for (const size_t scanned :
                         {size_t{1}, layout.width / 2, layout.width, layout.width + 5}) {
                        long long expected = -1;
                        // The plain search to compare with, from the right. With width 8 and 4
                        // scanned it looks at 3, 2, 1, 0. The test before the decrement ends the
                        // loop without the unsigned x wrapping in the condition's way.
                        for (size_t x = std::min(scanned, layout.width); x-- > 0;) {
                            // All 32 bits count, so white with a top byte and plain white are
                            // different colours.
                            if (pixels[x] == colour) {
                                expected = static_cast<long long>(x);
                                break;
                            }
                        }
                        ASSERT_EQ(rightmostPixelOf(layout, bytes, palette, scanned, colour),
                                  expected)
                            << depth.bits << " bits, width " << width << ", row " << row
                            << ", colour " << std::hex << colour << std::dec << ", scanned "
                            << scanned;
                    }
                }
            }
        }
    }
}

// 24-bit rows are compared eight pixels at a time: the colour's bytes side by
// side across two pixels, or all but one of them in one, are no match.
TEST(BitmapPieces, TheRightmostPixelIsFoundAmongColoursThatShareItsBytes)
{
    constexpr uint32_t colour = 0x112233; // the bytes 33 22 11
    // The last five are near misses inside a single pixel: four have one byte off by one, and
    // 0x332211 has the right bytes in reverse order.
    const uint32_t lookalikes[] = {
        0x2233AA, 0xBBCC11, // AA 33 22 | 11 CC BB: the colour's bytes from the second on
        0x33DDEE, 0xFF1122, // EE DD 33 | 22 11 FF: from the third on
        0x112234, 0x102233, 0x122233, 0x112333, 0x332211,
    };
    std::mt19937 random(31);
    // Widths below, at and just above multiples of eight leave different remainders after the
    // groups of eight; 1 and 7 do not fill even one group.
    for (const size_t width : {1, 7, 8, 9, 16, 23, 255, 256, 300}) {
        // Filled by hand, since the row is passed directly and no file is read. The palette stays
        // zero, as 24-bit pixels carry their own colours.
        BitmapLayout layout;
        layout.width = width;
        layout.bitsPerPixel = 24;
        const Palette palette{};
        for (int round = 0; round < 200; ++round) {
            Bytes row(3 * width);
            long long expected = -1;
            // Every fourth round has no match at all, so -1 is expected among nothing but
            // lookalikes.
            const bool withColour = round % 4 != 0;
            for (size_t x = 0; x < width; ++x) {
                uint32_t pixel = lookalikes[random() % std::size(lookalikes)] & 0xFFFFFF;
                if (withColour && random() % 8 == 0) {
                    pixel = colour;
                }
                if (pixel == colour) {
                    // Pixels are made from left to right, so the last match to overwrite this is
                    // the rightmost.
                    expected = static_cast<long long>(x);
                }
                // Lowest byte first, the order of a 24-bit bitmap: 0x112233 is stored as 33 22 11.
                row[3 * x] = static_cast<uint8_t>(pixel);
                row[3 * x + 1] = static_cast<uint8_t>(pixel >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(pixel >> 16);
            }
            ASSERT_EQ(rightmostPixelOf(layout, row.data(), palette, width, colour), expected)
                << "width " << width << ", round " << round;
        }
    }
}

TEST(BitmapPieces, PiecesOfAnySizeAndOrderAreTheEncodersBytes)
{
    std::mt19937 random(7);
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{5, 3},
                                        std::pair{8, 4}, std::pair{256, 600}, std::pair{0, 0}}) {
        Image image;
        image.width = width;
        image.height = height;
        for (int i = 0; i < width * height; ++i) {
            image.pixels.push_back(static_cast<uint32_t>(random())); // top bytes too
        }
        const Bytes whole = encodeBitmap(image);
        ASSERT_EQ(whole.size(),
                  bitmapFileBytes(static_cast<size_t>(width), static_cast<size_t>(height)));
        // The padded length of a 24-bit row: width 3 gives (9 + 3) / 4 * 4 = 12. Pieces of one
        // byte more, 13 here, begin at a different place in each following row.
        const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
        for (const size_t pieceBytes :
             {size_t{1}, size_t{5}, size_t{54}, size_t{55}, rowBytes + 1, size_t{65536}}) {
            if (pieceBytes == 0) {
                continue;
            }
            // Forwards, then backwards, as a save that starts again asks.
            for (const bool backwards : {false, true}) {
                // Made anew for each direction, so the backward run can't lean on anything kept
                // from the forward one.
                BitmapPieces pieces;
                pieces.rows.width = static_cast<size_t>(width);
                pieces.rows.height = static_cast<size_t>(height);
                // Hands out a pointer into image.pixels and holds image by reference, so image
                // must outlive pieces and its pixels must not be reallocated meanwhile.
                pieces.rows.rowOf = [&image, width](size_t y) {
                    return image.pixels.data() + y * static_cast<size_t>(width);
                };
                // Filled with 0xAA, not zero, so that padding bytes the encoder forgets to write
                // do not look right by chance.
                Bytes made(whole.size(), 0xAA);
                std::vector<size_t> starts;
                for (size_t offset = 0; offset < whole.size(); offset += pieceBytes) {
                    starts.push_back(offset);
                }
                if (backwards) {
                    std::reverse(starts.begin(), starts.end());
                }
                for (const size_t offset : starts) {
                    // The last piece may be shorter. For the small images 65536 bytes exceed the
                    // file, which is then asked for in one piece.
                    const size_t count = std::min(pieceBytes, whole.size() - offset);
                    // Each piece is written straight to its place. Run backwards, a piece that
                    // wrote past its end would spoil bytes already made, which the forward order
                    // would cover over.
                    makeBitmapBytes(pieces, offset, std::span(made.data() + offset, count));
                }
                ASSERT_EQ(made, whole) << width << " x " << height << ", pieces of " << pieceBytes
                                       << (backwards ? ", backwards" : "");
            }
        }
    }
}

} // namespace

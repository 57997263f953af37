// The PNG codec over bytes: what it writes reads back as the bitmap would,
// in the fewest bits its colours need and no larger than optipng -o7 makes
// a hidden picture; what it reads, and every damaged or hostile file it
// refuses before inflating anything it need not.
#include "hiding/layout.h"
#include "imaging/codecs.h"
#include "imaging/png_codec.h"
#include "imaging/zlib_stream.h"
#include "tests/zlib_bits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The highest byte goes first, as PNG stores its numbers: 0x12345678 is appended as 12 34 56 78.
// The cast keeps only the low byte of each shifted value.
void appendBigEndian(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The length counts the data alone, while the CRC covers type and data, which is why the two are
// joined before it is taken. With no data the result is 12 bytes. The type is not checked, so
// tests can build chunks with unknown or invalid names that still carry a correct CRC.
Bytes chunk(const std::string& type, const Bytes& data)
{
    Bytes out;
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    Bytes typeAndData(type.begin(), type.end());
    typeAndData.insert(typeAndData.end(), data.begin(), data.end());
    out.insert(out.end(), typeAndData.begin(), typeAndData.end());
    appendBigEndian(out, crc32Of(typeAndData));
    return out;
}

// Nothing is validated, so bad headers can be built with a good CRC and are then refused for their
// content. The optional arguments are not in file order: interlace comes first here but is the
// last byte written.
Bytes header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
             uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0)
{
    Bytes data;
    appendBigEndian(data, width);
    appendBigEndian(data, height);
    data.insert(data.end(), {depth, colourType, compression, filter, interlace});
    return chunk("IHDR", data);
}

// Joins the chunks in the order given, right or wrong. After the 8 signature bytes and the header
// chunk's 8 bytes of length and type, the header's data starts at offset 16 and its CRC at offset
// 29.
Bytes pngOf(const std::vector<Bytes>& chunks)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// The rows must already carry their filter bytes. They are compressed as they stand, so a test can
// pass too few, too many or a bad filter type inside a valid stream.
Bytes data(const Bytes& rows)
{
    return chunk("IDAT", deflateZlib(rows));
}

const Bytes end = chunk("IEND", {});

// A 3 x 2 grey picture of 8 bits, rows with filter byte 0.
const Bytes greyRows = {0, 10, 20, 30, 0, 40, 50, 60};

// The bound the program reads pictures with.
DecodeOptions pictureOptions()
{
    DecodeOptions options;
    // The cast comes first so that the multiplication is done in size_t.
    options.maxPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;
    return options;
}

// Every entry is different and recognisable, so a decoder that put a file's own palette, or zeros,
// into the result would be noticed.
DecodeOptions optionsWithPalette()
{
    DecodeOptions options = pictureOptions();
    for (size_t i = 0; i < options.palette.size(); ++i) {
        options.palette[i] = 0xA0000000U + static_cast<uint32_t>(i);
    }
    return options;
}

// The count of colours is an upper limit: two draws may coincide, and a small picture cannot use
// them all. It must not be 0, because it is the divisor when a pixel picks its colour. The fixed
// seed repeats the same picture from run to run.
Image randomPicture(int width, int height, size_t colours, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> chosen;
    for (size_t i = 0; i < colours; ++i) {
        chosen.push_back(static_cast<uint32_t>(random()) & 0x00FFFFFFU);
    }
    Image image = makeImage(width, height, 0);
    for (uint32_t& pixel : image.pixels) {
        // Top bytes at random: the file has no room for them.
        pixel = chosen[random() % colours] | (static_cast<uint32_t>(random()) << 24);
    }
    return image;
}

// The first line is the password and the rest are messages. A file that cannot be opened gives an
// empty list, which the caller's count check catches.
std::vector<std::string> hiddenMessageLines()
{
    std::ifstream in(std::filesystem::path(VELMARROW_TEST_DATA_DIR) / "hidden_messages.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Bit depth and colour type from a file's header.
std::pair<int, int> depthAndTypeOf(const Bytes& png)
{
    // Offset 24 is 8 signature bytes, 8 of chunk length and type, and 4 each for width and height;
    // the colour type follows. at() throws on a shorter file instead of reading past it.
    return {png.at(24), png.at(25)};
}

TEST(ImagingPng, WrittenPicturesReadBackAsTheBitmapDoes)
{
    struct Case {
        const char* what;
        Image image;
        int depth;
        int colourType;
    };
    // The counts sit on the edges of the palette depths: 1 bit holds 2 colours, 2 bits hold 4, 4
    // bits hold 16 and 8 bits hold 256. So 16 colours still take 4 bits and 17 take 8. Colour type
    // 3 is a palette picture; beyond 256 colours the file turns to type 2, plain RGB.
    std::vector<Case> cases = {
        {"an empty message", encodeMessage("", "pw"), 1, 3},
        {"a hidden message", encodeMessage("Meet at noon", "pw"), 1, 3},
        {"one pixel", randomPicture(1, 1, 1, 1), 1, 3},
        {"three colours", randomPicture(7, 5, 3, 2), 2, 3},
        {"sixteen colours", randomPicture(9, 9, 16, 3), 4, 3},
        {"seventeen colours", randomPicture(255, 3, 17, 4), 8, 3},
        {"256 colours", randomPicture(64, 64, 256, 5), 8, 3},
        {"more than 256 colours", randomPicture(33, 40, 1000, 6), 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes png = encodePng(c.image);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(depthAndTypeOf(png), std::make_pair(c.depth, c.colourType));
        const DecodedImage read = decodePng(png, pictureOptions());
        ASSERT_EQ(read.result, DecodeResult::Decoded);
        // The bitmap codec supplies the expected pixels. The source picture cannot, because its
        // random top bytes do not survive the file.
        const DecodedImage bitmap = decodeBitmap(encodeBitmap(c.image), pictureOptions());
        ASSERT_EQ(bitmap.result, DecodeResult::Decoded);
        EXPECT_EQ(read.image.width, c.image.width);
        EXPECT_EQ(read.image.height, c.image.height);
        EXPECT_EQ(read.image.pixels, bitmap.image.pixels);
        EXPECT_EQ(read.rowsRead, c.image.height);
        EXPECT_EQ(read.firstRowRead, 0);
    }
    // A picture without pixels has no PNG form, and the encoder reports that with an empty result.
    EXPECT_TRUE(encodePng(Image{}).empty());
}

// Given a row at a time, each row in one buffer that the next row overwrites,
// the encoder writes the whole picture's bytes: runs that go on from one row
// into the next, palettes of every depth and more colours than a palette.
TEST(ImagingPng, PicturesGivenARowAtATimeGiveTheWholePicturesBytes)
{
    const std::pair<const char*, Image> cases[] = {
        {"a hidden message", encodeMessage("Meet at noon", "pw")},
        {"one colour", makeImage(300, 7, 0x00123456)},
        {"one pixel", randomPicture(1, 1, 1, 1)},
        {"a column", randomPicture(1, 50, 2, 8)},
        {"three colours", randomPicture(7, 5, 3, 2)},
        {"256 colours", randomPicture(64, 64, 256, 5)},
        {"more than 256 colours", randomPicture(33, 40, 1000, 6)},
    };
    for (const auto& [what, image] : cases) {
        SCOPED_TRACE(what);
        // Holds a single row, so an encoder that kept a pointer to an earlier row would find it
        // overwritten and produce different bytes.
        std::vector<uint32_t> buffer(static_cast<size_t>(image.width));
        ImageRows rows;
        rows.width = static_cast<size_t>(image.width);
        rows.height = static_cast<size_t>(image.height);
        rows.rowOf = [&](size_t y) {
            // Copies row y afresh from the source picture on each call, so rows may be asked for
            // in any order and more than once.
            std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * rows.width),
                        rows.width, buffer.begin());
            return buffer.data();
        };
        const Bytes whole = encodePng(image);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(encodePngRows(rows) == whole);
    }
    // A missing row function must be noticed before it is called, and a size of zero gives an
    // empty result as well.
    EXPECT_TRUE(encodePngRows(ImageRows{.width = 2, .height = 2, .rowOf = nullptr}).empty());
    EXPECT_TRUE(encodePngRows(ImageRows{}).empty());
}

TEST(ImagingPng, AlphaIsWrittenFromTheTopByte)
{
    Image image = makeImage(3, 1, 0);
    // Alpha 0, 0x80 and 0xFF. The first pixel is fully transparent but must keep its red, so
    // colours are not multiplied by their alpha.
    image.pixels = {0x00FF0000, 0x80123456, 0xFFFFFFFF};
    const Bytes png = encodePngWithAlpha(image);
    EXPECT_EQ(depthAndTypeOf(png), std::make_pair(8, 6));
    const DecodedImage read = decodePng(png, pictureOptions());
    ASSERT_EQ(read.result, DecodeResult::Decoded);
    // The colours as stored; the alpha is not read back.
    EXPECT_EQ(read.image.pixels, (std::vector<uint32_t>{0xFF0000, 0x123456, 0xFFFFFF}));
}

TEST(ImagingPng, HiddenPicturesAreNoLargerThanOptipngMakesThem)
{
    const std::vector<std::string> lines = hiddenMessageLines();
    ASSERT_EQ(lines.size(), 4U);
    // optipng -o7 on the same pictures (bench/png_sizes.py measures them).
    const size_t optipngBytes[] = {121, 227, 1081};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i + 1].size());
        const Image image = encodeMessage(lines[i + 1], lines[0]);
        const Bytes png = encodePng(image);
        // The sizes are upper limits, so a better encoder still passes.
        EXPECT_LE(png.size(), optipngBytes[i]);
        const DecodedImage read = decodePng(png, pictureOptions());
        ASSERT_EQ(read.result, DecodeResult::Decoded);
        // The full way round, from message to picture to PNG and back. Reading the message again
        // shows that the small file lost nothing the hidden text depends on.
        EXPECT_EQ(decodeMessage(read.image, lines[0]), lines[i + 1]);
    }
}

// Multiplying by 0x010101 repeats the level in red, green and blue: 20 is 0x14 and becomes
// 0x141414. Levels must stay within 255, or they carry into the next channel.
std::vector<uint32_t> greys(std::initializer_list<uint32_t> levels)
{
    std::vector<uint32_t> pixels;
    for (const uint32_t level : levels) {
        pixels.push_back(level * 0x010101U);
    }
    return pixels;
}

TEST(ImagingPng, ReadsSamplesAsStored)
{
    struct Case {
        const char* what;
        Bytes png;
        std::vector<uint32_t> pixels;
    };
    // Two entries, 0x010203 and 0x040506, so index 200 below lies past the end.
    const Bytes palette = chunk("PLTE", {1, 2, 3, 4, 5, 6});
    // The filter case runs through all five types, with a grey byte per pixel. Row 2 adds the left
    // pixel: 100, 50 + 100 = 150. Row 3 adds the one above: 101, 151. Row 4 adds the halved sum of
    // both, rounded down: 10 + 50 = 60, then 10 + (60 + 151) / 2 = 115. Row 5 uses the Paeth
    // predictor, which picks the pixel above both times: 5 + 60 = 65 and 5 + 115 = 120. The 2-bit
    // greys are scaled by 255 / 3 = 85, or 0x55, a step.
    const std::vector<Case> cases = {
        {"grey", pngOf({header(3, 2, 8, 0), data(greyRows), end}), greys({10, 20, 30, 40, 50, 60})},
        {"16-bit grey gives the high byte",
         pngOf({header(2, 1, 16, 0), data({0, 0x12, 0x34, 0xAB, 0xCD}), end}),
         {0x121212, 0xABABAB}},
        {"16-bit RGB gives the high bytes",
         pngOf({header(1, 1, 16, 2), data({0, 1, 2, 3, 4, 5, 6}), end}),
         {0x010305}},
        {"2-bit grey is scaled",
         pngOf({header(4, 1, 2, 0), data({0, 0b00011011}), end}),
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {"grey and alpha drop the alpha",
         pngOf({header(2, 1, 8, 4), data({0, 7, 0, 9, 255}), end}),
         {0x070707, 0x090909}},
        {"an index past the palette is black",
         pngOf({header(3, 1, 8, 3), palette, data({0, 1, 0, 200}), end}),
         {0x040506, 0x010203, 0x000000}},
        {"transparency and text are ignored",
         pngOf({header(2, 1, 8, 3), palette, chunk("tRNS", {0}), chunk("tEXt", {'a', 0, 'b'}),
                data({0, 0, 1}), chunk("zzZz", {1, 2}), end}),
         {0x010203, 0x040506}},
        {"data split into chunks of a byte",
         [] {
             const Bytes stream = deflateZlib(greyRows);
             std::vector<Bytes> chunks = {header(3, 2, 8, 0)};
             for (const uint8_t byte : stream) {
                 // Every byte gets its own chunk and CRC, so the decoder has to carry the
                 // compressed stream across chunk borders, even within the two-byte zlib header.
                 chunks.push_back(chunk("IDAT", {byte}));
             }
             chunks.push_back(end);
             return pngOf(chunks);
         }(),
         greys({10, 20, 30, 40, 50, 60})},
        {"bytes after the end chunk are ignored",
         [] {
             Bytes png = pngOf({header(3, 2, 8, 0), data(greyRows), end});
             png.insert(png.end(), {1, 2, 3});
             return png;
         }(),
         greys({10, 20, 30, 40, 50, 60})},
        {"every filter undone",
         pngOf({header(2, 5, 8, 0), data({0, 100, 50, 1, 100, 50, 2, 1, 1, 3, 10, 10, 4, 5, 5}),
                end}),
         greys({100, 50, 100, 150, 101, 151, 60, 115, 65, 120})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeOptions options = optionsWithPalette();
        const DecodedImage read = decodePng(c.png, options);
        ASSERT_EQ(read.result, DecodeResult::Decoded);
        EXPECT_EQ(read.image.pixels, c.pixels);
        // The caller's palette comes back unchanged, even from files with a palette chunk of their
        // own.
        EXPECT_EQ(read.palette, options.palette);
    }
}

TEST(ImagingPng, RefusesDamagedFilesWhole)
{
    struct Case {
        const char* what;
        Bytes png;
        DecodeResult result;
    };
    const Bytes good = pngOf({header(3, 2, 8, 0), data(greyRows), end});
    // Works on a copy, so each case differs from the good file in one byte. Chunk CRCs are not
    // recomputed, so a change inside a chunk is reported as a bad checksum.
    auto changed = [&](size_t at, uint8_t value) {
        Bytes png = good;
        png.at(at) = value;
        return png;
    };
    const Bytes palette = chunk("PLTE", {1, 2, 3});
    Bytes crcOfData = good;
    // The end chunk takes the last 12 bytes, so the byte before it is at size - 13.
    crcOfData[crcOfData.size() - 13] ^= 0x40; // the data chunk's last CRC byte
    Bytes badChecksum = deflateZlib(greyRows);
    // Spoils the checksum at the end of the zlib stream. The chunk built from it later gets a
    // correct CRC, so the fault is met only on inflating and the result is PngBadData, not
    // PngBadChecksum.
    badChecksum.back() ^= 1;
    Bytes longChunk = pngOf({header(3, 2, 8, 0)});
    // Written by hand because chunk() takes the length from real data. The file also ends long
    // before that length, yet PngBadChunks is expected and not PngCutShort, so the length itself
    // has to be judged first.
    appendBigEndian(longChunk, 0x80000000U);
    longChunk.insert(longChunk.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0});
    // Where a file has several faults, the expected result fixes which check comes first. The
    // 100,000 x 100,000 picture also has far too little data, but its size must be refused before
    // any inflating. A width of 8192 is one more than an image header can state. In the data
    // cases, a 3 x 2 grey picture needs 2 * (1 + 3) = 8 bytes: 6 are too few and 9 too many. The
    // palette of 771 bytes is 257 * 3.
    const std::vector<Case> cases = {
        {"empty", {}, DecodeResult::Empty},
        {"signature changed by a line-end conversion", changed(4, '\n'),
         DecodeResult::PngBadSignature},
        {"signature's first byte", changed(0, 0x09), DecodeResult::PngBadSignature},
        {"the signature alone", Bytes(good.begin(), good.begin() + 8), DecodeResult::PngCutShort},
        {"no header first", pngOf({data(greyRows), header(3, 2, 8, 0), end}),
         DecodeResult::PngBadHeader},
        {"header of 12 bytes", pngOf({chunk("IHDR", Bytes(12, 1)), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"width 0", pngOf({header(0, 2, 8, 0), data(greyRows), end}), DecodeResult::PngBadHeader},
        {"height over 2^31", pngOf({header(3, 0x80000000U, 8, 0), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"colour type 1", pngOf({header(3, 2, 8, 1), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"colour type 7", pngOf({header(3, 2, 8, 7), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"grey of 3 bits", pngOf({header(3, 2, 3, 0), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"palette of 16 bits", pngOf({header(3, 2, 16, 3), palette, data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"RGB of 4 bits", pngOf({header(3, 2, 4, 2), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"compression 1", pngOf({header(3, 2, 8, 0, 0, 1), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"filter method 1", pngOf({header(3, 2, 8, 0, 0, 0, 1), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"interlace 2", pngOf({header(3, 2, 8, 0, 2), data(greyRows), end}),
         DecodeResult::PngBadHeader},
        {"100,000 x 100,000", pngOf({header(100000, 100000, 8, 6), data(greyRows), end}),
         DecodeResult::TooLarge},
        {"wider than a buffer can state", pngOf({header(8192, 1, 8, 0), data(greyRows), end}),
         DecodeResult::BadSize},
        {"header checksum", changed(29, good[29] ^ 1), DecodeResult::PngBadChecksum},
        {"data checksum", crcOfData, DecodeResult::PngBadChecksum},
        {"text checksum",
         [] {
             // The decoder ignores the content of text chunks but not their CRC, so damage there
             // still refuses the file.
             Bytes text = chunk("tEXt", {'a', 0, 'b'});
             text.back() ^= 1;
             return pngOf({header(3, 2, 8, 0), text, data(greyRows), end});
         }(),
         DecodeResult::PngBadChecksum},
        {"no data", pngOf({header(3, 2, 8, 0), end}), DecodeResult::PngBadChunks},
        {"palette picture without a palette", pngOf({header(3, 2, 8, 3), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"palette after the data", pngOf({header(3, 2, 8, 3), data(greyRows), palette, end}),
         DecodeResult::PngBadChunks},
        {"palette in a grey picture", pngOf({header(3, 2, 8, 0), palette, data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"two palettes", pngOf({header(3, 2, 8, 3), palette, palette, data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"palette of 4 bytes",
         pngOf({header(3, 2, 8, 3), chunk("PLTE", {1, 2, 3, 4}), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"palette of 257 entries",
         pngOf({header(3, 2, 8, 3), chunk("PLTE", Bytes(771, 1)), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"data split by another chunk",
         [] {
             // Both halves together are a complete, valid stream. Only the text chunk between them
             // makes the file wrong, since data chunks must follow one another directly.
             const Bytes stream = deflateZlib(greyRows);
             const Bytes first(stream.begin(), stream.begin() + 4);
             const Bytes rest(stream.begin() + 4, stream.end());
             return pngOf({header(3, 2, 8, 0), chunk("IDAT", first), chunk("tEXt", {'a', 0}),
                           chunk("IDAT", rest), end});
         }(),
         DecodeResult::PngBadChunks},
        {"a second header", pngOf({header(3, 2, 8, 0), header(3, 2, 8, 0), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"an unknown critical chunk",
         pngOf({header(3, 2, 8, 0), chunk("CRIT", {}), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"a chunk type that is no name",
         pngOf({header(3, 2, 8, 0), chunk("ID@T", {}), data(greyRows), end}),
         DecodeResult::PngBadChunks},
        {"a chunk length over 2^31", longChunk, DecodeResult::PngBadChunks},
        {"no end chunk", pngOf({header(3, 2, 8, 0), data(greyRows)}), DecodeResult::PngCutShort},
        {"filter type 5", pngOf({header(3, 2, 8, 0), data({5, 1, 2, 3, 0, 4, 5, 6}), end}),
         DecodeResult::PngBadData},
        {"rows cut short", pngOf({header(3, 2, 8, 0), data({0, 1, 2, 3, 0, 4}), end}),
         DecodeResult::PngBadData},
        {"more data than rows", pngOf({header(3, 2, 8, 0), data(Bytes(9, 0)), end}),
         DecodeResult::PngBadData},
        {"compressed data damaged", pngOf({header(3, 2, 8, 0), chunk("IDAT", badChecksum), end}),
         DecodeResult::PngBadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeOptions options = optionsWithPalette();
        const DecodedImage read = decodePng(c.png, options);
        EXPECT_EQ(read.result, c.result);
        // A refusal hands over no partial picture: no pixels and width 0, even when the fault lies
        // behind rows that could have been decoded, as with the missing end chunk.
        EXPECT_TRUE(read.image.pixels.empty());
        EXPECT_EQ(read.image.width, 0);
        EXPECT_EQ(read.palette, options.palette);
    }
}

TEST(ImagingPng, AFileCutAnywhereIsRefused)
{
    // With 13 * 11 = 143 pixels there can be at most 143 colours, so this is a palette picture and
    // the cuts fall in header, palette, data and end chunk alike.
    const Bytes png = encodePng(randomPicture(13, 11, 300, 9));
    for (size_t length = 0; length < png.size(); ++length) {
        const Bytes cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(length));
        // Which refusal is given depends on where the cut falls, so only success is ruled out.
        // That includes cuts inside the end chunk, where all the pixels are already present.
        ASSERT_NE(decodePng(cut, pictureOptions()).result, DecodeResult::Decoded)
            << "cut at " << length;
    }
    EXPECT_EQ(decodePng(png, pictureOptions()).result, DecodeResult::Decoded);
}

TEST(ImagingPng, DataThatInflatesFarPastThePictureIsRefused)
{
    // About 50 MB from 330 KB, in fixed-code matches of 258 bytes.
    ZlibBits bits;
    bits.startFixedBlock();
    bits.literal(0);
    // Each repeat copies 258 zero bytes, 51.6 million in all, and costs 13 bits: 8 for the length
    // code and 5 for the distance.
    bits.longestRepeats(200000);
    bits.endOfBlock();
    // Refused long before the checksum, which is left that of nothing.
    const Bytes stream = bits.finish({});
    // The two pictures need 2 bytes and 600 * (1 + 256 * 8) = 1,229,400 bytes. The stream runs far
    // past both, so the limit has to follow from the header and not be one fixed number.
    for (const Bytes& head : {header(1, 1, 8, 0), header(256, 600, 16, 6)}) {
        const Bytes png = pngOf({head, chunk("IDAT", stream), end});
        const DecodedImage read = decodePng(png, pictureOptions());
        EXPECT_EQ(read.result, DecodeResult::PngBadData);
        EXPECT_TRUE(read.image.pixels.empty());
    }
}

TEST(ImagingPng, SniffsPngsAndTheirDamagedSignatures)
{
    const Bytes good = encodePng(randomPicture(2, 2, 2, 7));
    EXPECT_TRUE(sniffPng(good));
    for (size_t i = 0; i < 4; ++i) {
        Bytes one = good;
        // One wrong byte among the first four is still taken for a PNG, so that a damaged file can
        // be refused as a PNG with a bad signature.
        one[i] ^= 0x20;
        EXPECT_TRUE(sniffPng(one)) << "byte " << i;
        Bytes two = one;
        // The modulo pairs the last byte with the first, so every byte takes part in two pairs.
        // Two wrong bytes are too many.
        two[(i + 1) % 4] ^= 0x20;
        EXPECT_FALSE(sniffPng(two)) << "bytes " << i << " and " << (i + 1) % 4;
    }
    // Three correct bytes are too few to judge by, and a bitmap's opening bytes must not pass for
    // a damaged PNG signature.
    EXPECT_FALSE(sniffPng(Bytes{0x89, 'P', 'N'}));
    EXPECT_FALSE(sniffPng(encodeBitmap(randomPicture(2, 2, 2, 7))));
}

} // namespace

// The Windows bitmap: what the decoder accepts, and the 24-bit file the
// encoder writes.
#include "imaging/byte_reader.h"
#include "imaging/codecs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t fileHeaderBytes = 14;
constexpr size_t infoHeaderBytes = 40;
constexpr size_t headerBytes = fileHeaderBytes + infoHeaderBytes;
constexpr size_t maskBytes = 12;
constexpr size_t paletteEntries = 256;
constexpr uint32_t pixelsPerMetre = 2834;
constexpr uint32_t bitFields = 3;
constexpr uint32_t redMask = 0x00FF0000;
constexpr uint32_t greenMask = 0x0000FF00;
constexpr uint32_t blueMask = 0x000000FF;
// 54 + 12 + 1024 = 1090 bytes. readBitmapHead reads this much and no more, so a full colour table
// must fit even when masks stand before it.
static_assert(bitmapHeadBytes == headerBytes + maskBytes + 4 * paletteEntries);

void putU16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first on any machine, as the file's header fields are stored.
void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Blue, green, red of each pixel; eight pixels at a time as three 64-bit
// words, each stored on its own (made in an array and copied, they would be
// read back before their stores complete).
void packRow(const uint32_t* pixels, size_t width, uint8_t* out)
{
    size_t x = 0;
    for (; x + 8 <= width; x += 8, out += 24) {
        uint64_t p[8];
        for (size_t i = 0; i < 8; ++i) {
            // The top byte goes before the pixels are joined; left in, it would be ORed into the
            // blue of the next pixel.
            p[i] = pixels[x + i] & 0xFFFFFFU;
        }
        // Pixels 2 and 5 straddle two words. Pixel 2 leaves blue and green at the top of word0 and
        // its red starts word1; pixel 5 leaves blue at the top of word1 and its green and red
        // start word2.
        const uint64_t word0 = p[0] | (p[1] << 24) | (p[2] << 48);
        const uint64_t word1 = (p[2] >> 16) | (p[3] << 8) | (p[4] << 32) | (p[5] << 56);
        const uint64_t word2 = (p[5] >> 8) | (p[6] << 16) | (p[7] << 40);
        std::memcpy(out, &word0, sizeof word0);
        std::memcpy(out + 8, &word1, sizeof word1);
        std::memcpy(out + 16, &word2, sizeof word2);
    }
    // Up to seven pixels remain. Another step of eight would write 24 bytes, more than the row has
    // left.
    for (; x < width; ++x, out += 3) {
        const uint32_t p = pixels[x];
        out[0] = static_cast<uint8_t>(p);
        out[1] = static_cast<uint8_t>(p >> 8);
        out[2] = static_cast<uint8_t>(p >> 16);
    }
}

void unpackRow24(const uint8_t* in, size_t width, uint32_t* pixels)
{
    // Four pixels from 12 bytes, relying on little-endian words: bytes 11 22 33 44 load as
    // 0x44332211, so the first pixel is 0x332211 and 0x44 is the blue of the second. It reads 3 *
    // width bytes and never the padding.
    size_t x = 0;
    for (; x + 4 <= width; x += 4, in += 12) {
        uint32_t word0 = 0;
        uint32_t word1 = 0;
        uint32_t word2 = 0;
        std::memcpy(&word0, in, sizeof word0);
        std::memcpy(&word1, in + 4, sizeof word1);
        std::memcpy(&word2, in + 8, sizeof word2);
        pixels[x] = word0 & 0xFFFFFFU;
        pixels[x + 1] = (word0 >> 24) | ((word1 & 0xFFFFU) << 8);
        pixels[x + 2] = (word1 >> 16) | ((word2 & 0xFFU) << 16);
        pixels[x + 3] = word2 >> 8;
    }
    for (; x < width; ++x, in += 3) {
        pixels[x] = in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
    }
}

// Width 2 takes 6 bytes and gives 8; width 4 takes 12 and stays 12. The sum is made in 64 bits, so
// a large width does not wrap where size_t is narrower.
uint64_t paddedRowBytes(size_t width)
{
    return (3 * uint64_t{width} + 3) / 4 * 4;
}

// A row of the 24-bit file: the pixels, then zeros to a multiple of 4.
void packPaddedRow(const uint32_t* pixels, size_t width, uint8_t* out)
{
    // out needs room for paddedRowBytes(width). The 0 to 3 padding bytes are written each time
    // because the buffers rows are packed into are reused or come uncleared from the caller.
    packRow(pixels, width, out);
    const auto padding = static_cast<size_t>(paddedRowBytes(width) - 3 * width);
    std::memset(out + 3 * width, 0, padding);
}

std::array<uint8_t, headerBytes> headerOf(size_t width, size_t height)
{
    const uint64_t pixelBytes = paddedRowBytes(width) * height;
    // Fields not set below stay zero, among them compression, which readBitmapLayout takes as
    // plain pixels. The positive height states that rows run bottom first, the order
    // makeBitmapBytes gives them in.
    std::array<uint8_t, headerBytes> header{};
    uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    putU32(h + 2, static_cast<uint32_t>(headerBytes + pixelBytes));
    putU32(h + 10, headerBytes);
    putU32(h + 14, infoHeaderBytes);
    putU32(h + 18, static_cast<uint32_t>(width));
    putU32(h + 22, static_cast<uint32_t>(height));
    putU16(h + 26, 1);
    putU16(h + 28, 24);
    putU32(h + 34, static_cast<uint32_t>(pixelBytes));
    putU32(h + 38, pixelsPerMetre);
    putU32(h + 42, pixelsPerMetre);
    return header;
}

} // namespace

// Judges a file from its first bytes and its full length, so the pixels need not be in memory. The
// first failed test decides the result, and layout is filled only for Decoded and CutShort.
DecodeResult readBitmapLayout(std::span<const uint8_t> head, uint64_t fileBytes, size_t maxPixels,
                              BitmapLayout& layout)
{
    // Trimmed to the file's length, so that bytes of a larger buffer past the end of the file are
    // not taken for its content.
    const ByteReader in{
        head.first(static_cast<size_t>(std::min<uint64_t>(head.size(), fileBytes)))};
    if (fileBytes == 0) {
        return DecodeResult::Empty;
    }
    // The length test comes first and covers the fixed offsets read below; each of those
    // dereferences depends on it.
    if (!in.holds(0, headerBytes) || *in.u8(0) != 'B' || *in.u8(1) != 'M') {
        return DecodeResult::NotBitmap;
    }
    if (*in.u32(14) != infoHeaderBytes) {
        return DecodeResult::UnsupportedHeader;
    }
    const unsigned bits = *in.u16(28);
    if (bits == 15 || bits == 16) {
        return DecodeResult::SixteenBits;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return DecodeResult::UnsupportedDepth;
    }
    const uint32_t compression = *in.u32(30);
    uint64_t tableOffset = headerBytes;
    if (compression == bitFields) {
        // Only the masks of plain 32-bit pixels, which stand after the header.
        if (bits != 32 || !in.holds(headerBytes, maskBytes) || *in.u32(headerBytes) != redMask ||
            *in.u32(headerBytes + 4) != greenMask || *in.u32(headerBytes + 8) != blueMask) {
            return DecodeResult::UnsupportedCompression;
        }
        tableOffset += maskBytes;
    } else if (compression != 0) {
        return DecodeResult::UnsupportedCompression;
    }
    // In 64 bits the lowest 32-bit height, -2147483648, can be negated without overflow.
    const int64_t width = *in.i32(18);
    const int64_t signedHeight = *in.i32(22);
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width < 1 || width > maxImageWidth || height < 1 || height > maxImageHeight) {
        return DecodeResult::BadSize;
    }
    // A size within the format limits but above the caller's own limit gets a different result
    // from a bad size. decodeBitmap allocates width * height pixels on the strength of this test.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) {
        return DecodeResult::TooLarge;
    }
    const uint64_t pixelOffset = *in.u32(10);
    // Compared with the whole file and not with head, since pixels may well start past the bytes
    // at hand. Both subtractions below rely on these bounds.
    if (pixelOffset < tableOffset || pixelOffset >= fileBytes) {
        return DecodeResult::BadPixelOffset;
    }
    layout.width = static_cast<size_t>(width);
    layout.height = static_cast<size_t>(height);
    layout.topDown = signedHeight < 0;
    layout.bitsPerPixel = bits;
    layout.bitFields = compression == bitFields;
    layout.tableOffset = tableOffset;
    // Taken from the gap before the pixels: an offset of 118 without masks gives (118 - 54) / 4 =
    // 16 entries. Files of 24 and 32 bits with such a gap have entries counted too.
    layout.tableEntries =
        static_cast<size_t>(std::min<uint64_t>((pixelOffset - tableOffset) / 4, paletteEntries));
    layout.pixelOffset = pixelOffset;
    // Whole 32-bit units: 10 pixels of 4 bits are 40 bits, and (40 + 31) / 32 * 4 gives 8 bytes.
    layout.rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // Only complete rows count. With rows of 8 bytes, 20 bytes after the pixel offset are 2 rows,
    // and the 4 bytes left over are ignored.
    layout.rowsPresent = static_cast<size_t>(
        std::min<uint64_t>((fileBytes - pixelOffset) / layout.rowBytes, height));
    return layout.rowsPresent == layout.height ? DecodeResult::Decoded : DecodeResult::CutShort;
}

// Replaces the first tableEntries colours and leaves the rest as the caller set them, so an index
// past the file's own table finds the caller's colour.
void readBitmapPalette(std::span<const uint8_t> head, const BitmapLayout& layout, Palette& palette)
{
    const ByteReader in{head};
    for (size_t i = 0; i < layout.tableEntries; ++i) {
        const std::span<const uint8_t> entry = in.range(layout.tableOffset + 4 * i, 4);
        // A head that ends inside the table supplies the entries before that point. Stored order
        // is blue, green, red and a fourth byte that is ignored.
        if (entry.empty()) {
            break;
        }
        palette[i] = (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
    }
}

// In a bottom-up file of height 600, file row 0 is picture row 599. fileRow must be below the
// height, or the unsigned subtraction wraps.
size_t bitmapPictureRow(const BitmapLayout& layout, size_t fileRow)
{
    return layout.topDown ? fileRow : layout.height - 1 - fileRow;
}

namespace {

// Pixel x of a file row of Bits bits per pixel, as the decoder gives it.
template <unsigned Bits>
uint32_t pixelAt(const uint8_t* in, const Palette& palette, bool bitFields, size_t x)
{
    // Both the conversion and the search for a colour are built on this, so that they agree on
    // what a pixel's value is. Where a faster path stands in for it, that path has to give the
    // same values.
    if constexpr (Bits == 32) {
        uint32_t value = 0;
        // Copied rather than read through a cast pointer, because a row may start at any address.
        std::memcpy(&value, in + 4 * x, sizeof value);
        // The masks cover red, green and blue only: no top byte.
        return bitFields ? value & 0x00FFFFFFU : value;
    } else if constexpr (Bits == 24) {
        return in[3 * x] | (uint32_t{in[3 * x + 1]} << 8) | (uint32_t{in[3 * x + 2]} << 16);
    } else if constexpr (Bits == 8) {
        return palette[in[x]];
    } else if constexpr (Bits == 4) {
        // The high half of a byte is the left pixel: 0x5C gives entries 5 and 12.
        return palette[(in[x / 2] >> ((x % 2) != 0 ? 0 : 4)) & 0x0FU];
    } else {
        // The highest bit is the left pixel: 0xA0 gives entries 1, 0, 1 and then five times 0.
        return palette[(in[x / 8] >> (7 - x % 8)) & 1U];
    }
}

// The depth is a template argument, so the choice inside pixelAt is settled at compile time and
// not for each pixel.
template <unsigned Bits>
void convertPixels(const uint8_t* in, const Palette& palette, bool bitFields, size_t width,
                   uint32_t* pixels)
{
    for (size_t x = 0; x < width; ++x) {
        pixels[x] = pixelAt<Bits>(in, palette, bitFields, x);
    }
}

// Gives the column of the last pixel with this colour, or -1 for none, also at width 0. Palette
// pixels are compared by colour and not by index, so two entries of the same colour both match.
template <unsigned Bits>
long long rightmostOf(const uint8_t* in, const Palette& palette, bool bitFields, size_t width,
                      uint32_t colour)
{
    if constexpr (Bits == 24) {
        // pixelAt<24> == colour, from the right. A 24-bit pixel has no top
        // byte.
        if ((colour >> 24) != 0) {
            return -1;
        }
        const auto blue = static_cast<uint8_t>(colour);
        const auto green = static_cast<uint8_t>(colour >> 8);
        const auto red = static_cast<uint8_t>(colour >> 16);
#if defined(__SSE2__)
        // Sixteen pixels at a time: their 48 bytes against the colour's
        // repeated, one bit a byte, a pixel matching where its three do.
        std::array<uint8_t, 48> repeated{};
        // 48 bytes are both three registers and sixteen whole pixels, so the three patterns line
        // up with every chunk in the same way.
        for (size_t i = 0; i < repeated.size(); i += 3) {
            repeated[i] = blue;
            repeated[i + 1] = green;
            repeated[i + 2] = red;
        }
        const auto load = [](const uint8_t* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        const __m128i pattern[3] = {load(repeated.data()), load(repeated.data() + 16),
                                    load(repeated.data() + 32)};
        constexpr uint64_t firstBytesOfPixels = 0x249249249249; // bits 0, 3, ..., 45
        // Chunks are taken from the right end, so the first one with a match holds the answer. The
        // leftmost 0 to 15 pixels that fill no chunk fall through to the loop below.
        for (; width >= 16; width -= 16) {
            const uint8_t* chunk = in + 3 * (width - 16);
            uint64_t matching = 0;
            for (size_t i = 0; i < 3; ++i) {
                const __m128i equal = _mm_cmpeq_epi8(load(chunk + 16 * i), pattern[i]);
                matching |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal)))
                            << (16 * i);
            }
            // A bit survives only if its byte and the two after it match. The mask then keeps bits
            // where a pixel starts; without it, the green and red of one pixel with the blue of
            // the next could pass for a match.
            const uint64_t pixels =
                matching & (matching >> 1) & (matching >> 2) & firstBytesOfPixels;
            if (pixels != 0) {
                // The highest bit is the rightmost pixel. If pixel 5 of the chunk matches, bit 15
                // is set, bit_width gives 16 and (16 - 1) / 3 is 5; with width 40 the column is 24
                // + 5 = 29.
                return static_cast<long long>(width - 16 + (std::bit_width(pixels) - 1) / 3);
            }
        }
#endif
        // A byte at a time, green first: most pixels differ at the first look.
        for (size_t x = width; x-- > 0;) {
            const uint8_t* pixel = in + 3 * x;
            if (pixel[1] == green && pixel[0] == blue && pixel[2] == red) {
                return static_cast<long long>(x);
            }
        }
        return -1;
    }
    // For the other depths the whole value is compared, so a 32-bit pixel without masks must match
    // in its top byte too.
    for (size_t x = width; x-- > 0;) {
        if (pixelAt<Bits>(in, palette, bitFields, x) == colour) {
            return static_cast<long long>(x);
        }
    }
    return -1;
}

} // namespace

// Writes layout.width pixels from one complete file row. The default case stands for 1 bit, the
// one depth readBitmapLayout accepts that has no case of its own.
void convertBitmapRow(const BitmapLayout& layout, const uint8_t* in, const Palette& palette,
                      uint32_t* pixels)
{
    const size_t width = layout.width;
    const bool masks = layout.bitFields;
    switch (layout.bitsPerPixel) {
    case 32:
        convertPixels<32>(in, palette, masks, width, pixels);
        break;
    case 24:
        // Four pixels from three words: what pixelAt<24> gives, faster.
        unpackRow24(in, width, pixels);
        break;
    case 8:
        convertPixels<8>(in, palette, masks, width, pixels);
        break;
    case 4:
        convertPixels<4>(in, palette, masks, width, pixels);
        break;
    default:
        convertPixels<1>(in, palette, masks, width, pixels);
        break;
    }
}

// Searches the first width pixels of a file row as they lie in the file, without converting the
// row into a buffer first.
long long rightmostPixelOf(const BitmapLayout& layout, const uint8_t* in, const Palette& palette,
                           size_t width, uint32_t colour)
{
    // Capped at the picture's width, so that padding or the bytes of the next row are not taken
    // for pixels.
    const size_t scanned = std::min(width, layout.width);
    const bool masks = layout.bitFields;
    switch (layout.bitsPerPixel) {
    case 32:
        return rightmostOf<32>(in, palette, masks, scanned, colour);
    case 24:
        return rightmostOf<24>(in, palette, masks, scanned, colour);
    case 8:
        return rightmostOf<8>(in, palette, masks, scanned, colour);
    case 4:
        return rightmostOf<4>(in, palette, masks, scanned, colour);
    default:
        return rightmostOf<1>(in, palette, masks, scanned, colour);
    }
}

DecodedImage decodeBitmap(std::span<const uint8_t> bytes, const DecodeOptions& options)
{
    DecodedImage decoded;
    // Starts from the caller's colours, which stay wherever the file has no entry; they are also
    // what a refused file returns.
    decoded.palette = options.palette;
    BitmapLayout layout;
    // The buffer is both the head and the whole file here. A file cut short goes on to be decoded
    // as far as it reaches, and the result still says CutShort.
    decoded.result = readBitmapLayout(bytes, bytes.size(), options.maxPixels, layout);
    if (decoded.result != DecodeResult::Decoded && decoded.result != DecodeResult::CutShort) {
        return decoded;
    }
    readBitmapPalette(bytes, layout, decoded.palette);
    Image& image = decoded.image;
    image.width = static_cast<int>(layout.width);
    image.height = static_cast<int>(layout.height);
    // The zeros remain in the rows that a file cut short does not supply.
    image.pixels.assign(layout.width * layout.height, 0);
    const uint8_t* row = bytes.data() + layout.pixelOffset;
    for (size_t i = 0; i < layout.rowsPresent; ++i, row += layout.rowBytes) {
        convertBitmapRow(layout, row, decoded.palette,
                         image.pixels.data() + bitmapPictureRow(layout, i) * layout.width);
    }
    decoded.rowsRead = static_cast<int>(layout.rowsPresent);
    // A bottom-up file fills the picture from below: of height 10 with 4 rows present, rows 6 to 9
    // are read and the first is 6. Top-down rows start at 0.
    decoded.firstRowRead =
        layout.topDown ? 0 : static_cast<int>(layout.height - layout.rowsPresent);
    return decoded;
}

// Nothing is returned when the source cannot be read, as opposed to a result that refuses the
// file's content. The palette is touched only when the layout was accepted.
std::optional<DecodeResult> readBitmapHead(const BitmapSource& source, size_t maxPixels,
                                           BitmapLayout& layout, Palette& palette)
{
    std::array<uint8_t, bitmapHeadBytes> head{};
    // Asks for no more than the file holds, so a short file is judged on its content and does not
    // count as a failed read.
    const auto headBytes = static_cast<size_t>(std::min<uint64_t>(source.fileBytes, head.size()));
    const std::span<uint8_t> read(head.data(), headBytes);
    if (!source.read(0, read)) {
        return std::nullopt;
    }
    const DecodeResult result = readBitmapLayout(read, source.fileBytes, maxPixels, layout);
    if (result == DecodeResult::Decoded || result == DecodeResult::CutShort) {
        readBitmapPalette(read, layout, palette);
    }
    return result;
}

// Hands over the complete rows in file order; bitmapPictureRow turns their numbers into picture
// rows. The row pointer is good only during the call to take, as the next read overwrites the
// piece.
bool readBitmapRows(const BitmapSource& source, const BitmapLayout& layout,
                    const std::function<void(size_t fileRow, const uint8_t* row)>& take)
{
    constexpr size_t pieceBytes = 32 * 1024;
    const auto rowBytes = static_cast<size_t>(layout.rowBytes);
    // A row length of 0 would divide by zero below.
    if (rowBytes == 0) {
        return true;
    }
    // Rows of 2400 bytes go 13 to a piece, since 32768 / 2400 is 13; a row longer than a piece is
    // read by itself.
    const size_t rowsPerPiece = std::max<size_t>(1, pieceBytes / rowBytes);
    // Each byte is read into the piece before it is looked at: no fill first.
    const std::unique_ptr<uint8_t[]> piece(
        new uint8_t[std::min(rowsPerPiece, layout.rowsPresent) * rowBytes]);
    for (size_t first = 0; first < layout.rowsPresent; first += rowsPerPiece) {
        const size_t rows = std::min(rowsPerPiece, layout.rowsPresent - first);
        // The last piece may hold fewer rows. When a read fails, the rows of earlier pieces have
        // already been passed to take.
        if (!source.read(layout.pixelOffset + first * layout.rowBytes,
                         std::span(piece.get(), rows * rowBytes))) {
            return false;
        }
        for (size_t i = 0; i < rows; ++i) {
            take(first + i, piece.get() + i * rowBytes);
        }
    }
    return true;
}

uint64_t bitmapFileBytes(size_t width, size_t height)
{
    return headerBytes + paddedRowBytes(width) * height;
}

// Makes any stretch of the file, so it can be written in pieces of any size. offset plus the size
// of out must not pass bitmapFileBytes, or the row number below wraps.
void makeBitmapBytes(BitmapPieces& pieces, uint64_t offset, std::span<uint8_t> out)
{
    const uint64_t rowBytes = paddedRowBytes(pieces.rows.width);
    size_t put = 0;
    if (offset < headerBytes) {
        const std::array<uint8_t, headerBytes> header =
            headerOf(pieces.rows.width, pieces.rows.height);
        // With offset 50 and enough room, the last 4 header bytes are copied and the rows follow
        // from put = 4.
        put = std::min(out.size(), static_cast<size_t>(headerBytes - offset));
        std::memcpy(out.data(), header.data() + offset, put);
    }
    while (put < out.size()) {
        // Rows go bottom first. A whole row is packed where it goes; one cut
        // by the piece's ends is packed aside and the part asked for copied.
        const uint64_t intoRows = offset + put - headerBytes;
        // With rows of 8 bytes, offset 60 is 6 bytes into the rows: file row 0, from byte 6, so
        // the row has 2 bytes left to give.
        const auto fileRow = static_cast<size_t>(intoRows / rowBytes);
        const auto within = static_cast<size_t>(intoRows % rowBytes);
        const size_t y = pieces.rows.height - 1 - fileRow;
        const size_t space = out.size() - put;
        if (within == 0 && space >= rowBytes) {
            packPaddedRow(pieces.rows.rowOf(y), pieces.rows.width, out.data() + put);
            put += static_cast<size_t>(rowBytes);
            continue;
        }
        // The packed row stays in pieces between calls, so a row split over several of them is
        // packed once. The same pieces object must therefore not be turned to another picture
        // while a row is pending.
        if (pieces.pendingRow != fileRow) {
            pieces.pending.resize(static_cast<size_t>(rowBytes));
            packPaddedRow(pieces.rows.rowOf(y), pieces.rows.width, pieces.pending.data());
            pieces.pendingRow = fileRow;
        }
        const size_t given = std::min(space, static_cast<size_t>(rowBytes) - within);
        std::memcpy(out.data() + put, pieces.pending.data() + within, given);
        put += given;
    }
}

// An empty result means failure, either too few pixels for the stated size or no memory; a success
// has at least the 54 header bytes.
std::vector<uint8_t> encodeBitmap(const Image& image)
{
    // A negative size counts as 0, which leaves a file with a header and no rows.
    const size_t width = static_cast<size_t>(std::max(image.width, 0));
    const size_t height = static_cast<size_t>(std::max(image.height, 0));
    if (image.pixels.size() < width * height) {
        return {};
    }
    BitmapPieces pieces;
    pieces.rows.width = width;
    pieces.rows.height = height;
    // Refers to image without copying it, which holds because pieces does not outlive this call.
    pieces.rows.rowOf = [&image, width](size_t y) { return image.pixels.data() + y * width; };
    // Every byte is written once: the pieces are made in a room aside and
    // appended, with no zero fill first.
    std::vector<uint8_t> bytes;
    try {
        const uint64_t total = bitmapFileBytes(width, height);
        bytes.reserve(static_cast<size_t>(total));
        const uint64_t rowBytes = paddedRowBytes(width);
        // Has to hold the header as well as a row: at width 1 a row is 4 bytes and the header 54.
        std::vector<uint8_t> room(static_cast<size_t>(std::max<uint64_t>(rowBytes, headerBytes)));
        // The header, then one row at a time, each packed where it goes.
        for (uint64_t done = 0; done < total;) {
            const auto count = static_cast<size_t>(
                std::min<uint64_t>(done == 0 ? headerBytes : rowBytes, total - done));
            makeBitmapBytes(pieces, done, std::span(room.data(), count));
            // Stays within the reserved size, so the bytes already written are not moved.
            bytes.insert(bytes.end(), room.begin(),
                         room.begin() + static_cast<std::ptrdiff_t>(count));
            // The first step ends at byte 54 and each later one on a row boundary, so
            // makeBitmapBytes packs whole rows straight into room and has no use for its pending
            // row.
            done += count;
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return bytes;
}

size_t maxImageFileBytes(size_t maxPixels)
{
    // No accepted bitmap row is longer than four bytes a pixel, so no bitmap
    // needs more than its headers, masks, a full colour table and four bytes
    // per pixel; a dump needs less. A PNG of 16-bit RGBA stored uncompressed
    // takes eight bytes a pixel, a filter byte a row (at most one a pixel)
    // and a few bytes for each stored block and each chunk, which a
    // sixty-fourth of the pixels covers. The spare room is for gaps, text
    // chunks and bytes after the picture.
    constexpr size_t spareFileBytes = 64 * 1024;
    const size_t bitmapBytes = headerBytes + maskBytes + paletteEntries * 4 + 4 * maxPixels;
    const size_t pngBytes = 9 * maxPixels + maxPixels / 64 + 1024;
    // From 14 pixels on the PNG bound is the larger; below that the bitmap's fixed 1090 bytes
    // weigh more. For 480000 pixels it is 4320000 + 7500 + 1024, plus the spare 65536, 4394060
    // bytes in all.
    return std::max(bitmapBytes, pngBytes) + spareFileBytes;
}

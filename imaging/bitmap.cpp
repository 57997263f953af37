// Bitmap files: the 24-bit file the save writes, the variants the load
// accepts, and the raw dumps selected by the name (save) or first byte (load).
#include "byte_reader.h"
#include "file_ops.h"
#include "imaging.h"
#include "screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

constexpr size_t fileHeaderBytes = 14;
constexpr size_t infoHeaderBytes = 40;
constexpr size_t headerBytes = fileHeaderBytes + infoHeaderBytes;
constexpr size_t maskBytes = 12;
constexpr size_t paletteEntries = 256;
constexpr size_t paletteBytes = paletteEntries * 4;
constexpr uint32_t pixelsPerMetre = 2834;
constexpr uint32_t bitFields = 3;
constexpr uint32_t redMask = 0x00FF0000;
constexpr uint32_t greenMask = 0x0000FF00;
constexpr uint32_t blueMask = 0x000000FF;
constexpr uint8_t dumpMark = 0xFE;
constexpr uint8_t oldDumpMark = 0xFD;
constexpr size_t dumpHeaderBytes = 5;
// The 0xFD form has its length in bytes 5 and 6, so its data starts at 7; bytes 1 to 4 are not
// looked at.
constexpr size_t oldDumpHeaderBytes = 7;
// Room for a gap before the rows and for bytes after them.
constexpr size_t spareFileBytes = 64 * 1024;

// Low byte first, whatever the machine's own byte order; bits above the sixteenth are dropped.
void putU16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool hasBitmapExtension(const std::string& fileName)
{
    // The last dot decides, with exactly three characters after it: "a.b.BMP" passes, while
    // "a.bmpx" and a name without a dot do not.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.size() - dot - 1 != 3) {
        return false;
    }
    // Folds only A to Z, so the answer does not depend on the locale.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(fileName[dot + 1]) == 'b' && lower(fileName[dot + 2]) == 'm' &&
           lower(fileName[dot + 3]) == 'p';
}

// Whether the header describes no more pixels than the block holds.
bool headerFits(const ImageBuffer& image)
{
    const ImageHeader header = readImageHeader(image);
    return static_cast<size_t>(header.width) * static_cast<size_t>(header.height) <=
           imageCapacity(image);
}

// Blue, green, red of each pixel; four pixels at a time as three words.
void packRow(const uint32_t* pixels, size_t width, uint8_t* out)
{
    // Each word is filled from its low end, which gives the file's byte order on a little-endian
    // machine: 0x00332211 and 0x00665544 make the first word 0x44332211, stored as 11 22 33 44.
    // The masks and shifts drop each pixel's top byte, which would otherwise land in its
    // neighbour.
    size_t x = 0;
    for (; x + 4 <= width; x += 4, out += 12) {
        const uint32_t p0 = pixels[x];
        const uint32_t p1 = pixels[x + 1];
        const uint32_t p2 = pixels[x + 2];
        const uint32_t p3 = pixels[x + 3];
        const uint32_t words[3] = {(p0 & 0xFFFFFFU) | (p1 << 24),
                                   ((p1 >> 8) & 0xFFFFU) | (p2 << 16),
                                   ((p2 >> 16) & 0xFFU) | (p3 << 8)};
        std::memcpy(out, words, sizeof words);
    }
    // The last one to three pixels go byte by byte, because a step of three words would write 12
    // bytes and run past the row.
    for (; x < width; ++x, out += 3) {
        const uint32_t p = pixels[x];
        out[0] = static_cast<uint8_t>(p);
        out[1] = static_cast<uint8_t>(p >> 8);
        out[2] = static_cast<uint8_t>(p >> 16);
    }
}

// The reverse of packRow: three words give four pixels with a zero top byte. It reads exactly 3 *
// width bytes, so the row's padding is left alone.
void unpackRow24(const uint8_t* in, size_t width, uint32_t* pixels)
{
    size_t x = 0;
    for (; x + 4 <= width; x += 4, in += 12) {
        uint32_t words[3];
        std::memcpy(words, in, sizeof words);
        pixels[x] = words[0] & 0xFFFFFFU;
        pixels[x + 1] = (words[0] >> 24) | ((words[1] & 0xFFFFU) << 8);
        pixels[x + 2] = (words[1] >> 16) | ((words[2] & 0xFFU) << 16);
        pixels[x + 3] = words[2] >> 8;
    }
    for (; x < width; ++x, in += 3) {
        pixels[x] = in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
    }
}

// Where the parts of an accepted file lie, with offsets counted from its first byte. readLayout
// fills it only when it returns 0; height is positive there, and the sign from the file survives
// as topDown.
struct BitmapLayout {
    size_t width = 0;
    size_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    bool bitFields = false;
    uint64_t tableOffset = 0;
    size_t tableEntries = 0;
    uint64_t pixelOffset = 0;
    uint64_t rowBytes = 0;
    // Complete rows in the file; a file cut short has fewer than height, possibly none.
    size_t rowsPresent = 0;
};

// Checks every field before anything is changed: 0, or 1 for 15 and 16 bits,
// or 3 for anything else not accepted.
int readLayout(const ByteReader& in, size_t capacity, BitmapLayout& layout)
{
    // Once 54 bytes are known to be there, the reads at fixed offsets below can be dereferenced
    // without a test of their own. The length test must therefore stay first in the condition.
    if (!in.holds(0, headerBytes) || *in.u8(0) != 'B' || *in.u8(1) != 'M' ||
        *in.u32(14) != infoHeaderBytes) {
        return 3;
    }
    const unsigned bits = *in.u16(28);
    if (bits == 15 || bits == 16) {
        return 1;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return 3;
    }
    const uint32_t compression = *in.u32(30);
    uint64_t tableOffset = headerBytes;
    if (compression == bitFields) {
        // Only the masks of plain 32-bit pixels, which stand after the header.
        if (bits != 32 || !in.holds(headerBytes, maskBytes) || *in.u32(headerBytes) != redMask ||
            *in.u32(headerBytes + 4) != greenMask || *in.u32(headerBytes + 8) != blueMask) {
            return 3;
        }
        tableOffset += maskBytes;
    } else if (compression != 0) {
        return 3;
    }
    // Held in 64 bits because the lowest 32-bit height, -2147483648, has no positive 32-bit
    // counterpart to negate to.
    const int64_t width = *in.i32(18);
    const int64_t signedHeight = *in.i32(22);
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    // The product is bounded by the buffer's capacity because loadRows writes up to width * height
    // pixels without a further check.
    if (width < 1 || width > maxImageWidth || height < 1 || height > maxImageHeight ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > capacity) {
        return 3;
    }
    const uint64_t pixelOffset = *in.u32(10);
    // Pixels may not start inside the headers or masks, nor at or past the end of the file; both
    // subtractions from these offsets below rely on that.
    if (pixelOffset < tableOffset || pixelOffset >= in.size()) {
        return 3;
    }
    layout.width = static_cast<size_t>(width);
    layout.height = static_cast<size_t>(height);
    layout.topDown = signedHeight < 0;
    layout.bitsPerPixel = bits;
    layout.bitFields = compression == bitFields;
    layout.tableOffset = tableOffset;
    // The table's length comes from the gap before the pixels, not from a count in the header:
    // pixels at 1078 give (1078 - 54) / 4 = 256 entries, pixels at 62 give 2, and a wider gap is
    // capped at 256.
    layout.tableEntries =
        static_cast<size_t>(std::min<uint64_t>((pixelOffset - tableOffset) / 4, paletteEntries));
    layout.pixelOffset = pixelOffset;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
    // 16 bytes. With a width of at least 1 this is never zero, so the division below holds.
    layout.rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // Rounds down, so a last row that is only partly in the file is not converted.
    layout.rowsPresent = static_cast<size_t>(
        std::min<uint64_t>((in.size() - pixelOffset) / layout.rowBytes, height));
    return 0;
}

// Expands one file row into layout.width pixels. An index taken from the row is at most 255 and so
// stays within the palette.
void convertRow(const BitmapLayout& layout, const uint8_t* in,
                const std::array<uint32_t, 256>& palette, uint32_t* pixels)
{
    const size_t width = layout.width;
    switch (layout.bitsPerPixel) {
    case 32:
        // A plain 32-bit pixel is copied as it stands, top byte included; only the form with masks
        // has it cleared.
        std::memcpy(pixels, in, width * sizeof(uint32_t));
        if (layout.bitFields) {
            // The masks cover red, green and blue only: no top byte.
            for (size_t x = 0; x < width; ++x) {
                pixels[x] &= 0x00FFFFFFU;
            }
        }
        break;
    case 24:
        unpackRow24(in, width, pixels);
        break;
    case 8:
        for (size_t x = 0; x < width; ++x) {
            pixels[x] = palette[in[x]];
        }
        break;
    case 4:
        for (size_t x = 0; x < width; ++x) {
            // The left pixel is the high half of the byte: 0x3A gives entry 3, then entry 10.
            pixels[x] = palette[(in[x / 2] >> ((x % 2) != 0 ? 0 : 4)) & 0x0FU];
        }
        break;
    default:
        for (size_t x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit, so 0x80 gives entry 1 followed by seven times
            // entry 0. Only 1-bit files get here, since readLayout refuses other depths without a
            // case above.
            pixels[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1U];
        }
        break;
    }
}

int loadRows(const ByteReader& in, const BitmapLayout& layout, ImageBuffer& image)
{
    writeImageHeader(image, static_cast<int>(layout.width), 0, static_cast<int>(layout.height));
    uint32_t* pixels = imagePixels(image);
    Screen& s = screen();
    // Held from the palette's update to the last converted row, because convertRow looks colours
    // up in the shared screen palette.
    std::lock_guard lock(s.lock);
    // Entries the file does not supply keep the screen's earlier colours, and a pixel that refers
    // to one shows that colour. The reads stay in the file, as the table ends at or before
    // pixelOffset.
    for (size_t i = 0; i < layout.tableEntries; ++i) {
        const uint8_t* entry = in.bytes.data() + layout.tableOffset + 4 * i;
        s.palette[i] = (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
    }
    const uint8_t* row = in.bytes.data() + layout.pixelOffset;
    for (size_t i = 0; i < layout.rowsPresent; ++i, row += layout.rowBytes) {
        // A bottom-up file of height 10 with 4 rows present fills picture rows 9, 8, 7 and 6.
        const size_t y = layout.topDown ? i : layout.height - 1 - i;
        convertRow(layout, row, s.palette, pixels + y * layout.width);
    }
    markRowsChanged(s, 0, s.height - 1);
    // A file cut short also returns 3, but by then the image and palette have changed, unlike
    // after a refusal by readLayout.
    return layout.rowsPresent == layout.height ? 0 : 3;
}

// The dump's bytes replace the block's from its header on; refused when they
// do not fit or would leave a header claiming more pixels than the block has.
int loadDump(const ByteReader& in, uint64_t length, uint64_t dataOffset, ImageBuffer& image)
{
    const std::span<uint8_t> target = imageBytes(image);
    const std::span<const uint8_t> data = in.range(dataOffset, length);
    // The stated length must fit the block and be backed in full by the file; nothing has been
    // written yet.
    if (length > target.size() || data.size() != length) {
        return 3;
    }
    // The header is tried out in a scratch block: the present four bytes, then as many of the
    // dump's first bytes as there are. A dump of 2 bytes replaces half the header, and the size is
    // judged from the mixture that the copy would leave.
    ImageBuffer header;
    header.block.assign(1, 0);
    std::memcpy(header.block.data(), target.data(), std::min<size_t>(target.size(), 4));
    std::memcpy(header.block.data(), data.data(), std::min<size_t>(data.size(), 4));
    const ImageHeader stated = readImageHeader(header);
    if (static_cast<size_t>(stated.width) * static_cast<size_t>(stated.height) >
        imageCapacity(image)) {
        return 3;
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) {
        std::memcpy(target.data(), data.data(), data.size());
    }
    return 0;
}

} // namespace

// The limit loadBitmap puts on a read. For 480000 pixels it is 54 + 12 + 1024 + 1920000 + 65536 =
// 1986626 bytes.
size_t maxBitmapFileBytes(size_t capacity)
{
    // No accepted row is longer than four bytes a pixel, so no bitmap for
    // this buffer needs more than its headers, masks, a full colour table and
    // four bytes per pixel; a dump needs less.
    return headerBytes + maskBytes + paletteBytes + 4 * capacity + spareFileBytes;
}

int encodeBitmap(const ImageBuffer& image, std::vector<uint8_t>& bytes)
{
    if (!headerFits(image)) {
        return 3;
    }
    const ImageHeader header = readImageHeader(image);
    const size_t width = static_cast<size_t>(header.width);
    const size_t height = static_cast<size_t>(header.height);
    // Three bytes a pixel, rounded up to a multiple of 4: width 5 gives 15, stored as 16.
    const size_t rowBytes = (3 * width + 3) / 4 * 4;
    const size_t pixelBytes = rowBytes * height;
    try {
        // The zero fill matters: the header fields not set below, compression among them, and the
        // padding after each row are left as zeros.
        bytes.assign(headerBytes + pixelBytes, 0);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    uint8_t* h = bytes.data();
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
    const uint32_t* pixels = imagePixels(image);
    uint8_t* row = h + headerBytes;
    // The positive height in the header means bottom row first, so y runs from height - 1 down to
    // 0; a height of 0 writes no rows.
    for (size_t y = height; y-- > 0; row += rowBytes) {
        packRow(pixels + y * width, width, row);
    }
    return 0;
}

// The name chooses the form: a bitmap for the bmp extension, otherwise a dump of the mark, a
// 32-bit length and the start of the block.
int encodeImageFile(const std::string& fileName, const ImageBuffer& image,
                    std::vector<uint8_t>& bytes)
{
    if (hasBitmapExtension(fileName)) {
        return encodeBitmap(image, bytes);
    }
    if (!headerFits(image)) {
        return 3;
    }
    // The length counts the 4-byte header and 4 bytes a pixel: 2 x 3 pixels give 28, in a file of
    // 33 bytes. It must also fit the 32-bit length field.
    const ImageHeader header = readImageHeader(image);
    const size_t length =
        4 + static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * 4;
    const std::span<const uint8_t> block = imageBytes(image);
    if (length > block.size() || length > UINT32_MAX) {
        return 3;
    }
    try {
        bytes.resize(dumpHeaderBytes + length);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    bytes[0] = dumpMark;
    putU32(bytes.data() + 1, static_cast<uint32_t>(length));
    std::memcpy(bytes.data() + dumpHeaderBytes, block.data(), length);
    return 0;
}

int saveBitmap(const std::string& fileName, const ImageBuffer& image)
{
    std::vector<uint8_t> bytes;
    // The whole file is made in memory first, so a picture that cannot be encoded never reaches
    // replaceFile.
    const int encoded = encodeImageFile(fileName, image, bytes);
    if (encoded != 0) {
        return encoded;
    }
    return replaceFile(fileName, bytes);
}

int loadBitmapBytes(std::span<const uint8_t> bytes, ImageBuffer& image)
{
    // loadRows works on the screen's palette, so a closed screen is refused before the bytes are
    // looked at.
    if (!screen().open) {
        return 1;
    }
    const ByteReader in{bytes};
    const std::optional<uint8_t> first = in.u8(0);
    if (!first) {
        return 3;
    }
    // Neither dump mark equals 'B', the first byte of a bitmap, so one byte settles which form is
    // read. A file too short to hold its length field returns 3.
    if (*first == dumpMark) {
        const std::optional<uint32_t> length = in.u32(1);
        return length ? loadDump(in, *length, dumpHeaderBytes, image) : 3;
    }
    if (*first == oldDumpMark) {
        const std::optional<uint16_t> length = in.u16(5);
        return length ? loadDump(in, *length, oldDumpHeaderBytes, image) : 3;
    }
    BitmapLayout layout;
    const int accepted = readLayout(in, imageCapacity(image), layout);
    if (accepted != 0) {
        return accepted;
    }
    return loadRows(in, layout, image);
}

int loadBitmap(const std::string& fileName, ImageBuffer& image)
{
    // Tested before the file is read, so a closed screen costs no file access; loadBitmapBytes
    // tests again because it can be called directly.
    if (!screen().open) {
        return 1;
    }
    std::vector<uint8_t> bytes;
    const int read = readFileBounded(fileName, maxBitmapFileBytes(imageCapacity(image)), bytes);
    if (read != 0) {
        return read;
    }
    return loadBitmapBytes(bytes, image);
}

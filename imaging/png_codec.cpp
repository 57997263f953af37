// PNG: the walk over the chunks that checks them all before anything is
// inflated, the filters, Adam7, the samples of every colour type and depth,
// and the encoder that picks the fewest bits its colours need.
#include "imaging/png_codec.h"

#include "imaging/zlib_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Decoding runs in two stages. walkChunks fills a PngChunks with the header and with views into
// the input, then convertRows joins and inflates the data, undoes each row's filter and writes
// 0x00RRGGBB pixels. decodePng and decodePngRows share both stages and differ only in where a row
// lands: a full image, or one buffer handed out row by row. Encoding goes the other way through
// encode, which takes pixels by row, packs them as palette indices or filtered samples, deflates
// them and wraps the result in chunks. Failures come back as a DecodeResult or as an empty vector,
// and running out of memory is turned into one of these too.
constexpr std::array<uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t chunkOverheadBytes = 12; // length, type, CRC
constexpr size_t headerDataBytes = 13;
constexpr uint32_t largestChunkLength = 0x7FFFFFFFU;
constexpr uint32_t largestSide = 0x7FFFFFFFU;
constexpr size_t paletteEntries = 256;

constexpr int greyType = 0;
constexpr int rgbType = 2;
constexpr int paletteType = 3;
constexpr int greyAlphaType = 4;
constexpr int rgbaType = 6;

// Packs the four letters high byte first, as bigEndian32 reads them from a file, so chunk types
// compare as plain integers: "IHDR" gives 0x49484452. The array of five is four letters and the
// closing null, so a name of another length does not compile.
constexpr uint32_t typeOf(const char (&name)[5])
{
    return (uint32_t{static_cast<uint8_t>(name[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(name[2])} << 8) | static_cast<uint8_t>(name[3]);
}

constexpr uint32_t headerType = typeOf("IHDR");
constexpr uint32_t paletteChunkType = typeOf("PLTE");
constexpr uint32_t dataType = typeOf("IDAT");
constexpr uint32_t endType = typeOf("IEND");

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
    int channels = 0;
};

int channelsOf(int colourType)
{
    switch (colourType) {
    case greyType:
    case paletteType:
        return 1;
    case greyAlphaType:
        return 2;
    case rgbType:
        return 3;
    case rgbaType:
        return 4;
    default:
        // An unknown colour type gets no channels; readHeader turns it away through depthAllowed
        // before the count is used.
        return 0;
    }
}

bool depthAllowed(int colourType, int depth)
{
    switch (colourType) {
    case greyType:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case paletteType:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case rgbType:
    case greyAlphaType:
    case rgbaType:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Fills `header` field by field before judging it, so its contents count only when the result is
// Decoded. A malformed header is reported ahead of one that is well formed but too big.
DecodeResult readHeader(std::span<const uint8_t> data, size_t maxPixels, PngHeader& header)
{
    if (data.size() != headerDataBytes) {
        return DecodeResult::PngBadHeader;
    }
    header.width = bigEndian32(data.data());
    header.height = bigEndian32(data.data() + 4);
    header.depth = data[8];
    header.colourType = data[9];
    header.interlaced = data[12] == 1;
    header.channels = channelsOf(header.colourType);
    // The unknown colour types fall out here too, as depthAllowed has no depth for them. Bytes 10
    // and 11, compression and filter method, have only the value 0, and byte 12 is 0 for plain
    // rows or 1 for Adam7.
    if (header.width == 0 || header.height == 0 || header.width > largestSide ||
        header.height > largestSide || !depthAllowed(header.colourType, header.depth) ||
        data[10] != 0 || data[11] != 0 || data[12] > 1) {
        return DecodeResult::PngBadHeader;
    }
    // Widened to 64 bits before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass
    // any limit.
    if (uint64_t{header.width} * header.height > maxPixels) {
        return DecodeResult::TooLarge;
    }
    if (header.width > static_cast<uint32_t>(maxImageWidth) ||
        header.height > static_cast<uint32_t>(maxImageHeight)) {
        return DecodeResult::BadSize;
    }
    return DecodeResult::Decoded;
}

// What the walk hands to the decoder. The spans point into the caller's bytes and own nothing, so
// those bytes must outlive this. `data` keeps its parts in file order, since together they are one
// zlib stream.
struct PngChunks {
    PngHeader header;
    std::span<const uint8_t> palette;
    std::vector<std::span<const uint8_t>> data;
};

bool isLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Every chunk up to the end chunk: its checksum, its place and, for the
// header, the picture's size against the limit.
DecodeResult walkChunks(std::span<const uint8_t> bytes, size_t maxPixels, PngChunks& chunks)
{
    // Only as many signature bytes as there are get compared. A file that starts correctly but
    // stops after 5 bytes passes here and is then reported as cut short, not as having a bad
    // signature.
    const size_t signatureBytes = std::min(bytes.size(), signature.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(signatureBytes),
                    signature.begin())) {
        return DecodeResult::PngBadSignature;
    }
    size_t offset = signature.size();
    bool headerSeen = false;
    bool paletteSeen = false;
    bool dataSeen = false;
    bool dataEnded = false;
    for (;;) {
        // The first comparison guards the subtraction in the second: with 5 bytes and an offset of
        // 8 the unsigned difference would wrap to a huge number.
        if (bytes.size() < offset || bytes.size() - offset < chunkOverheadBytes) {
            return DecodeResult::PngCutShort;
        }
        const uint8_t* at = bytes.data() + offset;
        const uint32_t length = bigEndian32(at);
        const uint32_t type = bigEndian32(at + 4);
        if (length > largestChunkLength) {
            return DecodeResult::PngBadChunks;
        }
        // Compared by subtracting from what is left, not by adding to the offset, so a large
        // length cannot overflow the sum. The check above has made sure that the overhead fits.
        if (bytes.size() - offset - chunkOverheadBytes < length) {
            return DecodeResult::PngCutShort;
        }
        // The checksum covers the type and the data but not the length, so the span starts 4 bytes
        // into the chunk. The stored checksum follows the data, at 8 + length.
        const std::span<const uint8_t> typeAndData = bytes.subspan(offset + 4, size_t{4} + length);
        if (crc32Of(typeAndData) != bigEndian32(at + 8 + length)) {
            return DecodeResult::PngBadChecksum;
        }
        if (!isLetter(at[4]) || !isLetter(at[5]) || !isLetter(at[6]) || !isLetter(at[7])) {
            return DecodeResult::PngBadChunks;
        }
        const std::span<const uint8_t> data = typeAndData.subspan(4);
        // Moved on before the chunk is handled, so that each `continue` below goes straight to the
        // next chunk.
        offset += chunkOverheadBytes + length;
        // The first chunk has to be the header. Its size limits are therefore tested before any
        // later chunk is read, and the palette rules below can rely on the colour type.
        if (!headerSeen) {
            if (type != headerType) {
                return DecodeResult::PngBadHeader;
            }
            const DecodeResult header = readHeader(data, maxPixels, chunks.header);
            if (header != DecodeResult::Decoded) {
                return header;
            }
            headerSeen = true;
            continue;
        }
        if (type == dataType) {
            if (dataEnded) {
                return DecodeResult::PngBadChunks;
            }
            dataSeen = true;
            chunks.data.push_back(data);
            continue;
        }
        // Any other chunk after the first data chunk closes the run of data, so a data chunk that
        // follows it is refused. Before any data this stays false.
        dataEnded = dataSeen;
        // The walk stops here; bytes after the end chunk are not looked at.
        if (type == endType) {
            break;
        }
        if (type == paletteChunkType) {
            const int colourType = chunks.header.colourType;
            // At most one palette, ahead of the data, of 1 to 256 entries of three bytes each. RGB
            // and RGBA pictures may carry one as well, but convertRow takes no colours from it for
            // them.
            if (paletteSeen || dataSeen || colourType == greyType || colourType == greyAlphaType ||
                data.empty() || data.size() % 3 != 0 || data.size() > 3 * paletteEntries) {
                return DecodeResult::PngBadChunks;
            }
            paletteSeen = true;
            chunks.palette = data;
            continue;
        }
        // Ancillary chunks (a lower-case first letter) are skipped; a
        // critical one this decoder does not know cannot be.
        if ((at[4] & 0x20U) == 0 || type == headerType) {
            return DecodeResult::PngBadChunks;
        }
    }
    // convertRows takes the first data part without asking whether there is one, so a picture with
    // no data must not get past this point.
    if (!dataSeen || (chunks.header.colourType == paletteType && !paletteSeen)) {
        return DecodeResult::PngBadChunks;
    }
    return DecodeResult::Decoded;
}

// One reduced picture of Adam7 (or the whole picture): where its pixels go.
struct Pass {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t dx = 1;
    uint32_t dy = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t rowBytes = 0;
};

// Each entry is x0, y0, dx, dy, in the order the passes follow each other in the data. Together
// they cover every 8 by 8 block exactly once.
constexpr std::array<std::array<uint32_t, 4>, 7> adam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

// The passes and the bytes their filtered rows take; false when that does
// not fit in memory's sizes.
bool passesOf(const PngHeader& h, std::vector<Pass>& passes, size_t& rawBytes)
{
    passes.clear();
    const size_t passCount = h.interlaced ? adam7.size() : 1;
    uint64_t total = 0;
    for (size_t p = 0; p < passCount; ++p) {
        Pass pass;
        if (h.interlaced) {
            pass.x0 = adam7[p][0];
            pass.y0 = adam7[p][1];
            pass.dx = adam7[p][2];
            pass.dy = adam7[p][3];
        }
        // Rounds up the number of columns from x0 on. A picture 10 wide has (10 - 4 + 7) / 8 = 1
        // column in the second pass; one 4 wide has none, and the test keeps the unsigned
        // subtraction from wrapping.
        pass.width = h.width > pass.x0 ? (h.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        pass.height = h.height > pass.y0 ? (h.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        // An empty pass has no rows in the data, not even filter bytes, so it must add nothing to
        // the total. Keeping it would shift every later pass.
        if (pass.width == 0 || pass.height == 0) {
            continue;
        }
        // Below 2^31 pixels a side and 64 bits a pixel, neither product can
        // overflow 64 bits.
        const uint64_t rowBytes =
            (uint64_t{pass.width} * static_cast<uint64_t>(h.channels * h.depth) + 7) / 8;
        // The extra byte is the row's filter type. Ten pixels at 1 bit take (10 + 7) / 8 = 2
        // bytes, so 3 with the filter.
        total += (rowBytes + 1) * pass.height;
        // Only matters where size_t is narrower than 64 bits.
        if (total > SIZE_MAX || rowBytes > SIZE_MAX) {
            return false;
        }
        pass.rowBytes = static_cast<size_t>(rowBytes);
        passes.push_back(pass);
    }
    rawBytes = static_cast<size_t>(total);
    return true;
}

// Picks whichever neighbour is nearest to left + up - upLeft. With left 10, up 20 and upLeft 15
// the estimate is 15, so upLeft wins. Ties go to left, then up; decoder and encoder must agree on
// that order, or the rows come back wrong.
uint8_t paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<uint8_t>(left);
    }
    return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes one row's filter in place; `prior` is the row above in the same
// pass, or null for its first row.
bool unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t bpp)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        // Goes left to right because each byte adds the already restored byte one pixel before it.
        // The first pixel has nothing to its left and stays as it is.
        for (size_t i = bpp; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        }
        return true;
    case 2:
        // Above a pass's first row everything counts as zero, so there is nothing to add.
        if (prior != nullptr) {
            for (size_t i = 0; i < rowBytes; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + prior[i]);
            }
        }
        return true;
    case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int up = prior != nullptr ? prior[i] : 0;
            // The mean is taken in int and only the final sum wraps to a byte. With left 200 and
            // up 101 it is 150; summing the two in a byte first would give 45 and a mean of 22.
            row[i] = static_cast<uint8_t>(row[i] + (left + up) / 2);
        }
        return true;
    case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int up = prior != nullptr ? prior[i] : 0;
            const int upLeft = prior != nullptr && i >= bpp ? prior[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + paeth(left, up, upLeft));
        }
        return true;
    default:
        return false;
    }
}

uint32_t grey(uint32_t level)
{
    return level * 0x010101U;
}

uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue)
{
    return (red << 16) | (green << 8) | blue;
}

// Sample i of a row of samples narrower than a byte, leftmost in the high
// bits.
uint32_t packedSample(const uint8_t* row, size_t i, int depth)
{
    const size_t bit = i * static_cast<size_t>(depth);
    const unsigned shift = 8U - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << depth) - 1U);
}

// A pass's row of `count` pixels into every `step`th pixel from `out` on.
void convertRow(const PngHeader& h, const uint8_t* row, size_t count,
                const std::array<uint32_t, paletteEntries>& colours, uint32_t* out, size_t step)
{
    const bool wide = h.depth == 16;
    switch (h.colourType) {
    case greyType:
        if (h.depth >= 8) {
            // Samples of 16 bits are stored high byte first, so stepping by two reads just the
            // high bytes.
            const size_t stride = wide ? 2 : 1;
            for (size_t i = 0; i < count; ++i) {
                out[i * step] = grey(row[i * stride]);
            }
        } else {
            // Divides without remainder at each depth, giving 255, 85 and 17 for 1, 2 and 4 bits,
            // so the highest level becomes exactly 255.
            const uint32_t scale = 255U / ((1U << h.depth) - 1U);
            for (size_t i = 0; i < count; ++i) {
                out[i * step] = grey(packedSample(row, i, h.depth) * scale);
            }
        }
        break;
    case paletteType:
        for (size_t i = 0; i < count; ++i) {
            // The table has 256 entries whatever the palette's size, so every index stays inside
            // it. Indices past the palette find the zero the table was filled with and come out
            // black.
            out[i * step] = colours[h.depth == 8 ? row[i] : packedSample(row, i, h.depth)];
        }
        break;
    case greyAlphaType: {
        const size_t stride = wide ? 4 : 2;
        for (size_t i = 0; i < count; ++i) {
            // Only the grey sample is read. Alpha is dropped here and for RGBA below, and the top
            // byte of the pixel stays 0.
            out[i * step] = grey(row[i * stride]);
        }
        break;
    }
    default: {
        // RGB and RGBA: the high byte of each sample at 16 bits.
        const size_t sample = wide ? 2 : 1;
        const size_t stride = sample * static_cast<size_t>(h.channels);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = row + i * stride;
            out[i * step] = rgb(p[0], p[sample], p[2 * sample]);
        }
        break;
    }
    }
}

// Inflates the data and converts each pass's rows: row y of the picture
// goes to rowAt(y), at the pass's first column and step, and rowDone(y), if
// given, is told once a row of a picture that is not interlaced is whole.
DecodeResult convertRows(const PngChunks& chunks, const std::function<uint32_t*(size_t y)>& rowAt,
                         const std::function<void(size_t y)>& rowDone)
{
    const PngHeader& h = chunks.header;
    std::vector<Pass> passes;
    size_t rawBytes = 0;
    if (!passesOf(h, passes, rawBytes)) {
        return DecodeResult::TooLarge;
    }
    // Sized from the header alone, before the data is inflated. The row walk below relies on this
    // layout: passes in order, each row led by its filter byte.
    std::vector<uint8_t> raw(rawBytes);
    std::vector<uint8_t> joined;
    std::span<const uint8_t> stream = chunks.data.front();
    // The stream may be split between chunks at any byte, so the parts are joined before
    // inflating. A single part is used where it lies, without a copy.
    if (chunks.data.size() > 1) {
        for (const std::span<const uint8_t> part : chunks.data) {
            joined.insert(joined.end(), part.begin(), part.end());
        }
        stream = joined;
    }
    if (inflateZlib(stream, raw) != InflateResult::Inflated) {
        return DecodeResult::PngBadData;
    }
    std::array<uint32_t, paletteEntries> colours{};
    for (size_t i = 0; i < chunks.palette.size() / 3; ++i) {
        const uint8_t* entry = chunks.palette.data() + 3 * i;
        colours[i] = rgb(entry[0], entry[1], entry[2]);
    }
    // The distance the filters look back, in whole bytes: 6 for RGB at 16 bits, and 1 when a pixel
    // is smaller than a byte, where the division would give 0.
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(h.channels * h.depth) / 8);
    uint8_t* row = raw.data();
    for (const Pass& pass : passes) {
        // Each pass is filtered as a picture of its own, so its first row must not look back at
        // the last row of the pass before.
        const uint8_t* prior = nullptr;
        for (uint32_t y = 0; y < pass.height; ++y) {
            // Must come before the conversion, and rows must go in order: the row is restored in
            // place and then serves as `prior` for the next. An unknown filter number ends the
            // decoding here, after earlier rows have been delivered.
            if (!unfilterRow(row[0], row + 1, prior, pass.rowBytes, bpp)) {
                return DecodeResult::PngBadData;
            }
            // In the third pass, y0 = 4 and dy = 8, so its row 1 goes to picture row 12.
            const size_t imageY = pass.y0 + static_cast<size_t>(y) * pass.dy;
            convertRow(h, row + 1, pass.width, colours, rowAt(imageY) + pass.x0, pass.dx);
            if (rowDone) {
                rowDone(imageY);
            }
            prior = row + 1;
            row += pass.rowBytes + 1;
        }
    }
    return DecodeResult::Decoded;
}

DecodeResult decodePixels(const PngChunks& chunks, Image& image)
{
    const PngHeader& h = chunks.header;
    image.width = static_cast<int>(h.width);
    image.height = static_cast<int>(h.height);
    image.pixels.assign(static_cast<size_t>(h.width) * h.height, 0);
    uint32_t* pixels = image.pixels.data();
    const size_t width = h.width;
    return convertRows(
        chunks, [pixels, width](size_t y) { return pixels + y * width; }, nullptr);
}

// ---- Writing ----

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Writes length, type, data and checksum. `data` must not point into `out`, whose storage may move
// as it grows.
void appendChunk(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> data)
{
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    // Marks where the checksum starts, since it leaves out the length. An offset is kept rather
    // than a pointer because the appends may reallocate.
    const size_t typeStart = out.size();
    appendBigEndian32(out, type);
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian32(out, crc32Of(std::span<const uint8_t>(out).subspan(typeStart)));
}

// A picture of at most 256 colours as runs of one colour each, the
// colours most frequent first. Pictures made here are mostly long runs, so
// the work is per run rather than per pixel where it can be.
struct PaletteRuns {
    std::vector<uint32_t> colours;
    // Where each run ends (one past its last pixel), and its colour's index.
    std::vector<size_t> ends;
    std::vector<uint8_t> indices;
};

// One past the run of `colour` that starts at i, the top bytes not
// counted. Eight pixels a compare while the run lasts: a hidden picture's
// runs are hundreds of pixels long.
size_t runEndOf(std::span<const uint32_t> pixels, size_t i, uint32_t colour)
{
    // Puts the colour in both halves of the word, so two pixels compare at once in either byte
    // order.
    const uint64_t pair = colour * 0x0000000100000001ULL;
    constexpr uint64_t colourBits = 0x00FFFFFF00FFFFFFULL;
    size_t end = i + 1;
    while (end + 8 <= pixels.size()) {
        uint64_t differ = 0;
        for (size_t two = 0; two < 8; two += 2) {
            uint64_t word = 0;
            // Copied with memcpy because the pixels are only aligned for 32 bits, and reading them
            // through a 64-bit pointer would break the aliasing rules.
            std::memcpy(&word, pixels.data() + end + two, sizeof word);
            differ |= word ^ pair;
        }
        if ((differ & colourBits) != 0) {
            break;
        }
        end += 8;
    }
    // Finds the exact end within the group of eight that differed, and handles the last pixels
    // when fewer than eight remain.
    while (end < pixels.size() && (pixels[end] & 0x00FFFFFFU) == colour) {
        ++end;
    }
    return end;
}

// False for more than 256 colours. The rows are taken one at a time; a run
// that reaches a row's end goes on into the next row.
bool paletteRunsOf(const ImageRows& rows, PaletteRuns& runs)
{
    // Open addressing over four times the slots there can be colours.
    constexpr size_t slots = 1024;
    std::array<uint32_t, slots> keys{};
    std::array<int16_t, slots> found{};
    // Free slots are marked by -1 here and not by a key, since 0 is a colour too: black.
    found.fill(-1);
    std::vector<uint32_t> seen;
    std::vector<size_t> counts;
    for (size_t y = 0; y < rows.height; ++y) {
        const std::span<const uint32_t> row(rows.rowOf(y), rows.width);
        for (size_t x = 0; x < row.size();) {
            const uint32_t colour = row[x] & 0x00FFFFFFU;
            const size_t end = runEndOf(row, x, colour);
            // The product wraps at 32 bits and its top 10 bits pick one of the 1024 slots.
            // Changing the number of slots means changing the shift.
            size_t slot = (colour * 2654435761U) >> 22;
            // Steps past slots held by other colours. It comes to an end because at most 256 slots
            // are ever filled.
            while (found[slot] >= 0 && keys[slot] != colour) {
                slot = (slot + 1) % slots;
            }
            if (found[slot] < 0) {
                // The 257th colour ends the attempt. `runs` then holds some runs but no colours
                // yet, and encode goes on to write samples instead.
                if (seen.size() == paletteEntries) {
                    return false;
                }
                keys[slot] = colour;
                found[slot] = static_cast<int16_t>(seen.size());
                seen.push_back(colour);
                counts.push_back(0);
            }
            const auto index = static_cast<uint8_t>(found[slot]);
            counts[index] += end - x;
            // Only a row's first run can continue the one before, as neighbours within a row
            // differ. Two rows of 4 pixels in one colour give a single run whose end moves from 4
            // to 8.
            if (x == 0 && !runs.indices.empty() && runs.indices.back() == index) {
                runs.ends.back() = y * row.size() + end;
            } else {
                runs.ends.push_back(y * row.size() + end);
                runs.indices.push_back(index);
            }
            x = end;
        }
    }
    std::vector<size_t> order(seen.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Equal counts are ordered by colour value, so the palette does not depend on how std::sort
    // treats ties.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : seen[a] < seen[b];
    });
    std::array<uint8_t, paletteEntries> renumbered{};
    for (size_t rank = 0; rank < order.size(); ++rank) {
        // Maps the order of first appearance to the rank by frequency. If white is seen first but
        // black covers more, black becomes index 0, the one indexRows need not write.
        renumbered[order[rank]] = static_cast<uint8_t>(rank);
        runs.colours.push_back(seen[order[rank]]);
    }
    for (uint8_t& index : runs.indices) {
        index = renumbered[index];
    }
    return true;
}

// Rows of palette indices packed at the depth, each after filter byte 0,
// the filter that suits indices. Runs of index 0 are the zero bytes the
// rows start as.
std::vector<uint8_t> indexRows(const PaletteRuns& runs, size_t width, size_t height, int depth)
{
    const auto bits = static_cast<size_t>(depth);
    const size_t rowBytes = (width * bits + 7) / 8;
    std::vector<uint8_t> raw((rowBytes + 1) * height, 0);
    size_t start = 0;
    for (size_t r = 0; r < runs.ends.size(); ++r) {
        const unsigned index = runs.indices[r];
        const size_t end = runs.ends[r];
        // Index 0 skips the loop altogether, so the most frequent colour costs nothing per pixel.
        for (size_t i = start; index != 0 && i < end; ++i) {
            const size_t bit = (i % width) * bits;
            // The first pixel goes in the high bits. At width 10 and depth 4, pixel 13 is column 3
            // of row 1: bit 12, byte 1 * 6 + 1 + 1 = 8, shift 0. Or-ing works because the bytes
            // start at zero and each pixel is written once.
            raw[(i / width) * (rowBytes + 1) + 1 + bit / 8] |=
                static_cast<uint8_t>(index << (8 - bits - bit % 8));
        }
        start = end;
    }
    return raw;
}

// Rows of samples, each with the filter whose output has the smallest sum
// of magnitudes, the usual guess at what compresses best.
std::vector<uint8_t> filteredRows(const std::vector<uint8_t>& samples, size_t rowBytes,
                                  size_t height, size_t bpp)
{
    std::vector<uint8_t> raw((rowBytes + 1) * height);
    std::vector<uint8_t> candidate(rowBytes);
    std::vector<uint8_t> best(rowBytes);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = samples.data() + y * rowBytes;
        // Predictions use the unfiltered samples, which are what a decoder has restored by the
        // time it reaches this row.
        const uint8_t* prior = y > 0 ? row - rowBytes : nullptr;
        uint64_t bestSum = UINT64_MAX;
        uint8_t bestFilter = 0;
        for (uint8_t filter = 0; filter <= 4; ++filter) {
            uint64_t sum = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = prior != nullptr ? prior[i] : 0;
                const int upLeft = prior != nullptr && i >= bpp ? prior[i - bpp] : 0;
                int predicted = 0;
                switch (filter) {
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    predicted = (left + up) / 2;
                    break;
                case 4:
                    predicted = paeth(left, up, upLeft);
                    break;
                default:
                    break;
                }
                candidate[i] = static_cast<uint8_t>(row[i] - predicted);
                // Read as a signed byte, a difference of 255 is -1 and counts 1, so small steps
                // down cost as little as small steps up.
                sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(candidate[i])));
            }
            // Strictly smaller, so a tie keeps the lower filter number. The starting sum lets
            // filter 0 through as the first choice.
            if (sum < bestSum) {
                bestSum = sum;
                bestFilter = filter;
                // Swapping saves a copy; what lands in `candidate` is overwritten in full by the
                // next filter.
                best.swap(candidate);
            }
        }
        uint8_t* out = raw.data() + y * (rowBytes + 1);
        out[0] = bestFilter;
        std::copy(best.begin(), best.end(), out + 1);
    }
    return raw;
}

// The rows of a whole picture; none when its pixels do not fill its size.
ImageRows rowsOf(const Image& image)
{
    ImageRows rows;
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() !=
            static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        return rows;
    }
    rows.width = static_cast<size_t>(image.width);
    rows.height = static_cast<size_t>(image.height);
    // Holds a reference to the image, so the rows may not be used after it is gone.
    rows.rowOf = [&image, width = rows.width](size_t y) { return image.pixels.data() + y * width; };
    return rows;
}

// Returns an empty vector for a size or row source it cannot use, for a failed deflate and when
// memory runs out. `withAlpha` forces RGBA; otherwise a palette is tried first and RGB is the
// fallback.
std::vector<uint8_t> encode(const ImageRows& rows, bool withAlpha)
{
    if (rows.width < 1 || rows.height < 1 || !rows.rowOf || rows.width > largestSide ||
        rows.height > largestSide) {
        return {};
    }
    try {
        const size_t width = rows.width;
        const size_t height = rows.height;
        PaletteRuns runs;
        const std::vector<uint32_t>& colours = runs.colours;
        int depth = 8;
        int colourType = withAlpha ? rgbaType : rgbType;
        std::vector<uint8_t> raw;
        // Colours are compared without their top byte, so a palette would lose the alpha; it is
        // not tried when alpha is wanted.
        if (!withAlpha && paletteRunsOf(rows, runs)) {
            colourType = paletteType;
            // The smallest depth that can number the colours: 3 colours take 2 bits, 17 take 8.
            depth = colours.size() <= 2    ? 1
                    : colours.size() <= 4  ? 2
                    : colours.size() <= 16 ? 4
                                           : 8;
            raw = indexRows(runs, width, height, depth);
        } else {
            const size_t channels = withAlpha ? 4 : 3;
            std::vector<uint8_t> samples(width * height * channels);
            uint8_t* out = samples.data();
            for (size_t y = 0; y < height; ++y) {
                // When the palette attempt gave up, this asks for the rows a second time from the
                // top, so rowOf must be able to deliver them again. A row is used only until the
                // next call, so rowOf may reuse one buffer.
                const uint32_t* row = rows.rowOf(y);
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t pixel = row[x];
                    *out++ = static_cast<uint8_t>(pixel >> 16);
                    *out++ = static_cast<uint8_t>(pixel >> 8);
                    *out++ = static_cast<uint8_t>(pixel);
                    if (withAlpha) {
                        *out++ = static_cast<uint8_t>(pixel >> 24);
                    }
                }
            }
            raw = filteredRows(samples, width * channels, height, channels);
        }
        const std::vector<uint8_t> compressed = deflateZlib(raw);
        if (compressed.empty()) {
            return {};
        }
        std::vector<uint8_t> png(signature.begin(), signature.end());
        // Beyond the data and the palette entries, the signature takes 8 bytes, the header chunk
        // 25 and the other three chunks 12 each: 69 in all, within the 128.
        png.reserve(compressed.size() + 3 * colours.size() + 128);
        std::vector<uint8_t> header;
        appendBigEndian32(header, static_cast<uint32_t>(width));
        appendBigEndian32(header, static_cast<uint32_t>(height));
        // Deflate, the five filters, no interlacing.
        header.insert(header.end(),
                      {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0, 0});
        appendChunk(png, headerType, header);
        // The palette has to stand before the data; walkChunks refuses it anywhere later.
        if (colourType == paletteType) {
            std::vector<uint8_t> entries;
            for (const uint32_t colour : colours) {
                entries.insert(entries.end(),
                               {static_cast<uint8_t>(colour >> 16),
                                static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)});
            }
            appendChunk(png, paletteChunkType, entries);
        }
        appendChunk(png, dataType, compressed);
        appendChunk(png, endType, {});
        return png;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

// Three of the first four bytes are enough, so a file with one damaged byte is still taken for a
// PNG. decodePng then reports it as a bad signature.
bool sniffPng(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 4) {
        return false;
    }
    int same = 0;
    for (size_t i = 0; i < 4; ++i) {
        same += bytes[i] == signature[i] ? 1 : 0;
    }
    return same >= 3;
}

DecodedImage decodePng(std::span<const uint8_t> bytes, const DecodeOptions& options)
{
    DecodedImage decoded;
    decoded.palette = options.palette;
    if (bytes.empty()) {
        decoded.result = DecodeResult::Empty;
        return decoded;
    }
    PngChunks chunks;
    try {
        decoded.result = walkChunks(bytes, options.maxPixels, chunks);
        if (decoded.result == DecodeResult::Decoded) {
            decoded.result = decodePixels(chunks, decoded.image);
        }
    } catch (const std::bad_alloc&) {
        // The buffers grow with the picture and its data, so running out of memory is reported as
        // a picture that is too large.
        decoded.result = DecodeResult::TooLarge;
    }
    if (decoded.result != DecodeResult::Decoded) {
        // decodePixels sets the size and allocates the pixels before it can fail, so a half-filled
        // image is cleared here. The palette copied from the options stays.
        decoded.image = Image{};
        return decoded;
    }
    decoded.rowsRead = decoded.image.height;
    return decoded;
}

// Hands the picture over row by row without holding all of its pixels, though the inflated data is
// still held whole. `take` may already have received rows when the result is a failure, so the
// caller should rely on them only after Decoded.
DecodeResult decodePngRows(std::span<const uint8_t> bytes, size_t maxPixels,
                           const std::function<bool(size_t width, size_t height)>& wanted,
                           const std::function<void(size_t y, const uint32_t* row)>& take)
{
    if (bytes.empty()) {
        return DecodeResult::Empty;
    }
    try {
        PngChunks chunks;
        const DecodeResult walked = walkChunks(bytes, maxPixels, chunks);
        if (walked != DecodeResult::Decoded) {
            return walked;
        }
        const PngHeader& h = chunks.header;
        // `wanted` is asked once the chunks have been checked but before anything is inflated, so
        // declining is cheap. Interlaced pictures are refused because their rows are not whole
        // until the last pass.
        if (h.interlaced || !wanted(h.width, h.height)) {
            return DecodeResult::NotDecodable;
        }
        // One buffer serves every row, so `take` must copy what it wants to keep; the next row
        // overwrites it.
        std::vector<uint32_t> row(h.width);
        return convertRows(
            chunks, [&row](size_t) { return row.data(); },
            [&row, &take](size_t y) { take(y, row.data()); });
    } catch (const std::bad_alloc&) {
        return DecodeResult::TooLarge;
    }
}

std::vector<uint8_t> encodePng(const Image& image)
{
    return encode(rowsOf(image), false);
}

std::vector<uint8_t> encodePngRows(const ImageRows& rows)
{
    return encode(rows, false);
}

// Writes the top byte of each pixel as its alpha, at 8 bits a sample, however few colours there
// are. A caller whose pixels leave that byte 0, as the decoder here does, would get a fully
// transparent picture.
std::vector<uint8_t> encodePngWithAlpha(const Image& image)
{
    return encode(rowsOf(image), true);
}

// Picture files over bytes in memory: the Windows bitmap (read at 1, 4, 8,
// 24 and 32 bits, written at 24), the raw dump of an image buffer, PNG
// (imaging/png_codec.h), and the table of formats that picks one by a file's
// first bytes or by its name, and names the common formats it does not read.
// Nothing here touches a file, a window or any state of its own.
#pragma once

#include "imaging/image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The colours a bitmap's pixel indices stand for; entries past a file's own
// colour table keep what an earlier file left in them.
using Palette = std::array<uint32_t, 256>;

enum class DecodeResult {
    Decoded,
    CutShort,               // the rows that were there are decoded
    Empty,                  // no bytes at all
    UnknownFormat,          // the first bytes are no format's
    NotBitmap,              // header cut short or no "BM"
    UnsupportedHeader,      // an information header of other than 40 bytes
    SixteenBits,            // 15 or 16 bits per pixel
    UnsupportedDepth,       // bits per pixel other than 1, 4, 8, 24, 32
    UnsupportedCompression, // run-length and the like, or masks that are not plain
    BadSize,                // width or height out of range
    TooLarge,               // more pixels than the caller takes
    BadPixelOffset,         // rows that would start inside the headers or past the end
    BadDump,                // a dump cut short, longer than allowed or claiming too much
    NotDecodable,           // a format that is recognised but not read
    PngBadSignature,        // the first eight bytes are not quite PNG's
    PngCutShort,            // the file ends before its end chunk
    PngBadChecksum,         // a chunk's CRC is wrong
    PngBadHeader,           // no header first, or one with a size, type or method that is none
    PngBadChunks,           // chunks missing, repeated, out of order or not known and critical
    PngBadData,             // the pixel data does not inflate to exactly the picture's rows
};

struct DecodeOptions {
    Palette palette{};    // what indices past the file's table give
    size_t maxPixels = 0; // the caller's bound: larger pictures are refused
};

struct ImageFormat;

struct DecodedImage {
    DecodeResult result = DecodeResult::Empty;
    // The format the bytes announce; null when they announce none.
    const ImageFormat* format = nullptr;
    // Decoded and CutShort: the picture as the file states its size; for
    // CutShort only rowsRead rows from firstRowRead on hold the file's pixels,
    // the others are 0. Otherwise empty.
    Image image;
    int firstRowRead = 0;
    int rowsRead = 0;
    // The palette with the file's colour table over its first entries; as
    // given when nothing was decoded.
    Palette palette{};
    // A dump's pixelSize field, which the buffer it came from stated (0 or 4
    // for a dump that can be drawn); 0 for a bitmap.
    int pixelSize = 0;
};

DecodedImage decodeBitmap(std::span<const uint8_t> bytes, const DecodeOptions& options);
// 54 header bytes, no colour table, rows bottom-up, 3 bytes a pixel padded
// to a multiple of 4, top bytes dropped; empty when there is no memory.
std::vector<uint8_t> encodeBitmap(const Image& image);

// A bitmap read in pieces, for a caller that reads its rows as they come
// instead of holding the whole file: the layout from the file's first bytes,
// then each row converted on its own. decodeBitmap is made of these steps.
//
// Everything the decoder reads before the rows lies in the first
// bitmapHeadBytes bytes: the headers, the masks and a full colour table.
inline constexpr size_t bitmapHeadBytes = 14 + 40 + 12 + 256 * 4;
struct BitmapLayout {
    size_t width = 0;
    size_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    bool bitFields = false;
    uint64_t tableOffset = 0;
    size_t tableEntries = 0;
    uint64_t pixelOffset = 0; // where the first row of the file starts
    uint64_t rowBytes = 0;    // one row of the file, padding included
    size_t rowsPresent = 0;   // the whole rows the file holds, at most height
};
// Checks every field of a file of fileBytes bytes from its head (its first
// bitmapHeadBytes bytes, or all of them when it is shorter) before anything
// is decoded: Decoded when the file holds every row, CutShort when it holds
// fewer, else the refusal.
DecodeResult readBitmapLayout(std::span<const uint8_t> head, uint64_t fileBytes, size_t maxPixels,
                              BitmapLayout& layout);
// The file's colour table over the first entries of palette.
void readBitmapPalette(std::span<const uint8_t> head, const BitmapLayout& layout, Palette& palette);
// The picture row (0 the top) that the file's row fileRow holds.
size_t bitmapPictureRow(const BitmapLayout& layout, size_t fileRow);
// One row of the file, layout.rowBytes bytes, as layout.width pixels.
void convertBitmapRow(const BitmapLayout& layout, const uint8_t* row, const Palette& palette,
                      uint32_t* pixels);
// The rightmost of the row's first width pixels (at most layout.width) that
// convertBitmapRow would give as colour, looked at from the right without
// converting the row; -1 when none is.
long long rightmostPixelOf(const BitmapLayout& layout, const uint8_t* row, const Palette& palette,
                           size_t width, uint32_t colour);

// A bitmap file read where it lies, for a reader that holds no whole file:
// read fills all of into with the file's bytes from offset on and says
// whether it could.
struct BitmapSource {
    uint64_t fileBytes = 0;
    std::function<bool(uint64_t offset, std::span<uint8_t> into)> read;
};
// The layout from the file's head and its colour table over palette's first
// entries (palette is left as given unless Decoded or CutShort); none when
// the head cannot be read.
std::optional<DecodeResult> readBitmapHead(const BitmapSource& source, size_t maxPixels,
                                           BitmapLayout& layout, Palette& palette);
// Each row the file holds, in the file's order, read in pieces of about
// 32 kB and handed to take with its index (bitmapPictureRow gives its picture
// row); false when a read fails, after the rows before it were taken.
bool readBitmapRows(const BitmapSource& source, const BitmapLayout& layout,
                    const std::function<void(size_t fileRow, const uint8_t* row)>& take);

// A 24-bit bitmap made in pieces, as encodeBitmap makes it whole, for a
// writer that hands the pieces on as they come: a row of the picture is
// asked of rows when bytes of it are, so no whole picture or file need be
// held.
struct BitmapPieces {
    ImageRows rows;
    // The last row made whole, for a piece that ends or starts inside it.
    std::vector<uint8_t> pending;
    size_t pendingRow = SIZE_MAX;
};
// The bytes of the 24-bit bitmap of a width x height picture.
uint64_t bitmapFileBytes(size_t width, size_t height);
// Fills all of out with the file's bytes from offset on (offset + out.size()
// at most bitmapFileBytes).
void makeBitmapBytes(BitmapPieces& pieces, uint64_t offset, std::span<uint8_t> out);

// The dump of a buffer: the byte 0xFE, a 32-bit length and that many bytes of
// the block from its header on. The older dump: 0xFD, four ignored bytes, a
// 16-bit length and the bytes.
inline constexpr uint8_t dumpMark = 0xFE;
inline constexpr uint8_t oldDumpMark = 0xFD;
// The dumped block bytes, or false when the length field or the bytes it
// announces are not all there.
bool dumpContents(std::span<const uint8_t> bytes, std::span<const uint8_t>& contents);
std::vector<uint8_t> encodeDumpOfBlock(std::span<const uint8_t> block);
DecodedImage decodeDump(std::span<const uint8_t> bytes, const DecodeOptions& options);
std::vector<uint8_t> encodeDump(const Image& image);

// The formats by name. A new format is one codec file and one row of the
// table in formats.cpp.
enum class ImageFormatId : uint8_t {
    Bitmap,
    Dump,
    OldDump,
    Png,
    // Recognised by their first bytes so that a refusal can name them, not read.
    Jpeg,
    LossyWebp,
    LosslessWebp,
    HeifOrAvif,
    Gif,
};

struct ImageFormat {
    ImageFormatId id;
    const char* name; // for a person: "bitmap", "PNG", "JPEG"
    // The extension a saved file of this format has, without the dot; null
    // for the format every other name is saved in.
    const char* extension;
    // Whether a picture comes back with every colour it was saved with.
    bool lossless;
    bool (*sniff)(std::span<const uint8_t> bytes);
    // Null for a format that is recognised by its first bytes but not read.
    DecodedImage (*decode)(std::span<const uint8_t> bytes, const DecodeOptions& options);
    // Null for a format that is only read.
    std::vector<uint8_t> (*encode)(const Image& image);
    // The bytes encode writes, for a picture given a row at a time; null
    // where only the whole picture is encoded.
    std::vector<uint8_t> (*encodeRows)(const ImageRows& rows);
};

std::span<const ImageFormat> imageFormats();
const ImageFormat& imageFormat(ImageFormatId id);
// The first format whose sniff takes the bytes, or null.
const ImageFormat* formatOfBytes(std::span<const uint8_t> bytes);
// The writable format whose extension the name has, else the catch-all one.
const ImageFormat& formatOfName(const std::string& fileName);
// Decodes with the given format; NotDecodable for one that is only recognised.
DecodedImage decodeAs(const ImageFormat& format, std::span<const uint8_t> bytes,
                      const DecodeOptions& options);
// Decodes with the format the bytes announce; Empty or UnknownFormat when none.
DecodedImage decodeImage(std::span<const uint8_t> bytes, const DecodeOptions& options);

// The largest file a decode for pictures of at most maxPixels needs to read.
size_t maxImageFileBytes(size_t maxPixels);

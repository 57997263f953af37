// The raw dump, and the table of formats with the first bytes of those that
// are only named.
#include "imaging/byte_reader.h"
#include "imaging/codecs.h"
#include "imaging/png_codec.h"

#include <cstring>
#include <iterator>
#include <new>

namespace {

// A dump is a mark byte, a four-byte length and the contents. The old kind has its two-byte length
// at offset 5, so its contents start at 7.
constexpr size_t dumpHeaderBytes = 5;
constexpr size_t oldDumpHeaderBytes = 7;
constexpr size_t blockHeaderBytes = 4;

// One byte decides, so anything starting with B goes to decodeBitmap, even if it proves to be no
// bitmap.
bool sniffBitmap(std::span<const uint8_t> bytes)
{
    return !bytes.empty() && bytes[0] == 'B';
}

bool sniffDump(std::span<const uint8_t> bytes)
{
    return !bytes.empty() && bytes[0] == dumpMark;
}

bool sniffOldDump(std::span<const uint8_t> bytes)
{
    return !bytes.empty() && bytes[0] == oldDumpMark;
}

// The size is tested first, so a file too short for the text is a plain mismatch and memcmp stays
// within bytes.
bool startsWith(std::span<const uint8_t> bytes, size_t offset, const char* text)
{
    const size_t length = std::strlen(text);
    return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, text, length) == 0;
}

bool sniffJpeg(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Bytes 4 to 7 hold the RIFF size, which differs from file to file and is skipped. The kind at 12
// is a four-character chunk name, so the space in "VP8 " counts.
bool sniffWebp(std::span<const uint8_t> bytes, const char* kind)
{
    return startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP") &&
           startsWith(bytes, 12, kind);
}

// The simple lossy kind, and the extended one, which mostly holds it.
bool sniffLossyWebp(std::span<const uint8_t> bytes)
{
    return sniffWebp(bytes, "VP8 ") || sniffWebp(bytes, "VP8X");
}

bool sniffLosslessWebp(std::span<const uint8_t> bytes)
{
    return sniffWebp(bytes, "VP8L");
}

// An ISO media file whose brand is a HEIF or AVIF picture's.
bool sniffHeifOrAvif(std::span<const uint8_t> bytes)
{
    // The box's length comes first, so its type is at 4 and the main brand at 8. Only that brand
    // is compared, not the compatible ones listed after it.
    if (!startsWith(bytes, 4, "ftyp")) {
        return false;
    }
    for (const char* brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
        if (startsWith(bytes, 8, brand)) {
            return true;
        }
    }
    return false;
}

bool sniffGif(std::span<const uint8_t> bytes)
{
    return startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a");
}

// In the order of ImageFormatId; the first whose sniff takes a file's bytes
// decodes it.
constexpr ImageFormat formats[] = {
    {ImageFormatId::Bitmap, "bitmap", "bmp", true, sniffBitmap, decodeBitmap, encodeBitmap,
     nullptr},
    {ImageFormatId::Dump, "dump", nullptr, true, sniffDump, decodeDump, encodeDump, nullptr},
    {ImageFormatId::OldDump, "old dump", nullptr, true, sniffOldDump, decodeDump, nullptr, nullptr},
    {ImageFormatId::Png, "PNG", "png", true, sniffPng, decodePng, encodePng, encodePngRows},
    {ImageFormatId::Jpeg, "JPEG", nullptr, false, sniffJpeg, nullptr, nullptr, nullptr},
    {ImageFormatId::LossyWebp, "WebP", nullptr, false, sniffLossyWebp, nullptr, nullptr, nullptr},
    {ImageFormatId::LosslessWebp, "lossless WebP", nullptr, true, sniffLosslessWebp, nullptr,
     nullptr, nullptr},
    {ImageFormatId::HeifOrAvif, "HEIC or AVIF", nullptr, false, sniffHeifOrAvif, nullptr, nullptr,
     nullptr},
    {ImageFormatId::Gif, "GIF", nullptr, true, sniffGif, nullptr, nullptr, nullptr},
};

// imageFormat uses an id as an index into the table, so a row out of place would return the wrong
// format. The assertion below turns that into a build error.
constexpr bool inIdOrder()
{
    for (size_t i = 0; i < std::size(formats); ++i) {
        if (static_cast<size_t>(formats[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inIdOrder());

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char lowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// extension must be lower case and without its dot, as only the file name is folded. For
// "Photo.PNG" the dot is at 5 and 9 - 5 - 1 = 3 characters remain, matching "png".
bool nameHasExtension(const std::string& fileName, const char* extension)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.size() - dot - 1 != std::strlen(extension)) {
        return false;
    }
    for (size_t i = 0; extension[i] != '\0'; ++i) {
        if (lowerCase(fileName[dot + 1 + i]) != extension[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts both kinds of dump. On success contents is a view into bytes, valid only as long as they
// are; on failure it is left as it was.
bool dumpContents(std::span<const uint8_t> bytes, std::span<const uint8_t>& contents)
{
    const ByteReader in{bytes};
    const std::optional<uint8_t> first = in.u8(0);
    uint64_t length = 0;
    uint64_t offset = 0;
    // An optional without a value equals neither mark, so input without a first byte ends in the
    // last branch.
    if (first == dumpMark) {
        const std::optional<uint32_t> stated = in.u32(1);
        if (!stated) {
            return false;
        }
        length = *stated;
        offset = dumpHeaderBytes;
    } else if (first == oldDumpMark) {
        const std::optional<uint16_t> stated = in.u16(5);
        if (!stated) {
            return false;
        }
        length = *stated;
        offset = oldDumpHeaderBytes;
    } else {
        return false;
    }
    // The length comes from the file, so it is checked against the bytes present before a range is
    // taken.
    if (!in.holds(offset, length)) {
        return false;
    }
    contents = in.range(offset, length);
    return true;
}

// An empty result means failure: the block is too long for the length field or memory ran out.
// Even an empty block gives 5 bytes, so the two cannot be confused.
std::vector<uint8_t> encodeDumpOfBlock(std::span<const uint8_t> block)
{
    std::vector<uint8_t> bytes;
    if (block.size() > UINT32_MAX) {
        return bytes;
    }
    try {
        bytes.resize(dumpHeaderBytes + block.size());
    } catch (const std::bad_alloc&) {
        return {};
    }
    bytes[0] = dumpMark;
    const auto length = static_cast<uint32_t>(block.size());
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a length of 300 is written as 44, 1, 0, 0.
        bytes[1 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!block.empty()) {
        std::memcpy(bytes.data() + dumpHeaderBytes, block.data(), block.size());
    }
    return bytes;
}

DecodedImage decodeDump(std::span<const uint8_t> bytes, const DecodeOptions& options)
{
    DecodedImage decoded;
    // Set before the first check, so that each refusal below also carries the caller's palette.
    decoded.palette = options.palette;
    std::span<const uint8_t> contents;
    if (bytes.empty()) {
        decoded.result = DecodeResult::Empty;
        return decoded;
    }
    if (!dumpContents(bytes, contents) || contents.size() < blockHeaderBytes) {
        decoded.result = DecodeResult::BadDump;
        return decoded;
    }
    ImageBuffer header;
    // The header is copied into a block of one element so that readImageHeader can unpack it
    // without the pixels.
    header.block.assign(1, 0);
    std::memcpy(header.block.data(), contents.data(), blockHeaderBytes);
    const ImageHeader stated = readImageHeader(header);
    const size_t pixelCount =
        static_cast<size_t>(stated.width) * static_cast<size_t>(stated.height);
    // Checked before anything is allocated, so a few header bytes cannot demand a huge image.
    if (pixelCount > options.maxPixels) {
        decoded.result = DecodeResult::TooLarge;
        return decoded;
    }
    // The subtraction cannot wrap, as at least the header's bytes are known to be there. A 10 x 10
    // picture needs 400 bytes after it; further bytes are ignored.
    if (contents.size() - blockHeaderBytes < pixelCount * sizeof(uint32_t)) {
        decoded.result = DecodeResult::BadDump;
        return decoded;
    }
    decoded.result = DecodeResult::Decoded;
    decoded.image.width = stated.width;
    decoded.image.height = stated.height;
    decoded.image.pixels.resize(pixelCount);
    if (pixelCount != 0) {
        std::memcpy(decoded.image.pixels.data(), contents.data() + blockHeaderBytes,
                    pixelCount * sizeof(uint32_t));
    }
    // A dump short of pixels was refused above, so all rows count as read.
    decoded.rowsRead = stated.height;
    decoded.pixelSize = stated.pixelSize;
    return decoded;
}

std::vector<uint8_t> encodeDump(const Image& image)
{
    const ImageBuffer buffer = bufferOf(image);
    // An empty block from bufferOf is passed on as the empty result that also marks failure in
    // encodeDumpOfBlock.
    if (buffer.block.empty()) {
        return {};
    }
    return encodeDumpOfBlock(imageBytes(buffer));
}

std::span<const ImageFormat> imageFormats()
{
    return formats;
}

// A plain index without a range check: id must be one that has a row in the table.
const ImageFormat& imageFormat(ImageFormatId id)
{
    return formats[static_cast<size_t>(id)];
}

// Formats without a decoder match too, which lets decodeAs report NotDecodable along with the
// format. The pointer refers to the static table and stays valid.
const ImageFormat* formatOfBytes(std::span<const uint8_t> bytes)
{
    for (const ImageFormat& format : formats) {
        if (format.sniff(bytes)) {
            return &format;
        }
    }
    return nullptr;
}

const ImageFormat& formatOfName(const std::string& fileName)
{
    const ImageFormat* catchAll = nullptr;
    for (const ImageFormat& format : formats) {
        // A format that cannot be written is no answer for a save, so "x.gif" falls through to the
        // catch-all.
        if (format.encode == nullptr) {
            continue;
        }
        if (format.extension == nullptr) {
            if (catchAll == nullptr) {
                catchAll = &format;
            }
        } else if (nameHasExtension(fileName, format.extension)) {
            return format;
        }
    }
    // Not null as long as the table has a row with an encoder and no extension. That is the dump;
    // the old dump has no encoder.
    return *catchAll;
}

DecodedImage decodeAs(const ImageFormat& format, std::span<const uint8_t> bytes,
                      const DecodeOptions& options)
{
    DecodedImage decoded;
    if (format.decode == nullptr) {
        decoded.palette = options.palette;
        decoded.result = DecodeResult::NotDecodable;
    } else {
        decoded = format.decode(bytes, options);
    }
    // Set after decoding, because the assignment from format.decode replaces the whole result.
    // Only the address is kept, so format must outlive it.
    decoded.format = &format;
    return decoded;
}

DecodedImage decodeImage(std::span<const uint8_t> bytes, const DecodeOptions& options)
{
    const ImageFormat* format = formatOfBytes(bytes);
    if (format == nullptr) {
        DecodedImage refused;
        refused.palette = options.palette;
        // Tells an empty file from one whose first bytes no format takes; format is not set in
        // either case.
        refused.result = bytes.empty() ? DecodeResult::Empty : DecodeResult::UnknownFormat;
        return refused;
    }
    return decodeAs(*format, bytes, options);
}

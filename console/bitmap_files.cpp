// Bitmap files on image buffers: the formats come from the picture core, the
// whole-file read and the crash-safe replacement from the file layer; what
// stays here is the buffer, which is never reallocated, and the screen
// palette, which lives with the window and outlasts each load.
#include "console/pixels.h"
#include "console/screen.h"
#include "files/file_ops.h"
#include "files/os_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr size_t blockHeaderBytes = 4;

// The dumps carry a buffer's block as it is, header included.
bool isDump(const ImageFormat& format)
{
    return format.id == ImageFormatId::Dump || format.id == ImageFormatId::OldDump;
}

// The result code a load reports: 0, 1 for 15 and 16 bits, 3 for everything
// else (a file cut short included).
int resultCode(DecodeResult result)
{
    switch (result) {
    case DecodeResult::Decoded:
        return 0;
    case DecodeResult::SixteenBits:
        return 1;
    default:
        return 3;
    }
}

// A dump's bytes replace the block's from its header on, as a memory dump
// does; refused when they do not fit or would leave a header claiming more
// pixels than the block has.
int loadDump(std::span<const uint8_t> file, ImageBuffer& image)
{
    std::span<const uint8_t> contents;
    const std::span<uint8_t> target = imageBytes(image);
    if (!dumpContents(file, contents) || contents.size() > target.size()) {
        return 3;
    }
    ImageBuffer header;
    header.block.assign(1, 0);
    std::memcpy(header.block.data(), target.data(), std::min(target.size(), blockHeaderBytes));
    std::memcpy(header.block.data(), contents.data(), std::min(contents.size(), blockHeaderBytes));
    const ImageHeader stated = readImageHeader(header);
    if (static_cast<size_t>(stated.width) * static_cast<size_t>(stated.height) >
        imageCapacity(image)) {
        return 3;
    }
    if (!contents.empty()) {
        std::memcpy(target.data(), contents.data(), contents.size());
    }
    return 0;
}

// The rows a decode read go into the buffer, whose other pixels keep their
// values; the header takes the file's size with pixelSize "not stated".
void storeRows(const DecodedImage& decoded, ImageBuffer& image)
{
    const Image& picture = decoded.image;
    writeImageHeader(image, picture.width, 0, picture.height);
    const size_t width = static_cast<size_t>(picture.width);
    const size_t first = static_cast<size_t>(decoded.firstRowRead) * width;
    const size_t count = static_cast<size_t>(decoded.rowsRead) * width;
    if (count != 0) {
        std::memcpy(imagePixels(image) + first, picture.pixels.data() + first,
                    count * sizeof(uint32_t));
    }
}

// After a load: the palette the file left, and every row of the window
// flagged to be copied again. Nothing was drawn, so what the screen's rows
// are known to hold stays known.
void loaded(const Palette& palette)
{
    Screen& s = screen();
    std::lock_guard lock(s.lock);
    s.palette = palette;
    std::fill(s.changedRows.begin(), s.changedRows.end(), uint8_t{1});
    noteScreenChanged(s);
}

// A bitmap loaded a row at a time as its file is read, straight into the
// buffer: no file in memory and no picture beside the buffer. None, with
// nothing changed, for a file that is no bitmap this decoder takes, which
// the whole read then reports (a dump, a refusal); a read that fails part-way
// leaves the rows read before, as a file cut short does.
std::optional<int> loadBitmapRows(const std::string& fileName, size_t limitBytes,
                                  ImageBuffer& image)
{
    int fd = -1;
    BitmapSource source;
    if (openFileBounded(fileName, limitBytes, fd, source.fileBytes) != 0) {
        return std::nullopt;
    }
    source.read = [fd](uint64_t offset, std::span<uint8_t> into) {
        return readAllAt(fd, offset, into);
    };
    Screen& s = screen();
    Palette palette{};
    {
        std::lock_guard lock(s.lock);
        palette = s.palette;
    }
    BitmapLayout layout;
    const std::optional<DecodeResult> result =
        readBitmapHead(source, imageCapacity(image), layout, palette);
    if (result != DecodeResult::Decoded && result != DecodeResult::CutShort) {
        osClose(fd);
        return std::nullopt;
    }
    writeImageHeader(image, static_cast<int>(layout.width), 0, static_cast<int>(layout.height));
    uint32_t* pixels = imagePixels(image);
    const bool read = readBitmapRows(source, layout, [&](size_t fileRow, const uint8_t* row) {
        convertBitmapRow(layout, row, palette,
                         pixels + bitmapPictureRow(layout, fileRow) * layout.width);
    });
    osClose(fd);
    loaded(palette);
    return read && result == DecodeResult::Decoded ? 0 : 3;
}

} // namespace

int encodeImageFile(const std::string& fileName, const ImageBuffer& image,
                    std::vector<uint8_t>& bytes)
{
    if (!headerFits(image)) {
        return 3;
    }
    const ImageFormat& format = formatOfName(fileName);
    if (isDump(format)) {
        // The block as it is, with the header's own pixelSize.
        const ImageHeader header = readImageHeader(image);
        const size_t length = blockHeaderBytes + static_cast<size_t>(header.width) *
                                                     static_cast<size_t>(header.height) * 4;
        bytes = encodeDumpOfBlock(imageBytes(image).first(length));
    } else {
        bytes = format.encode(imageOf(image));
    }
    return bytes.empty() ? 3 : 0;
}

int saveBitmap(const std::string& fileName, const ImageBuffer& image)
{
    std::vector<uint8_t> bytes;
    const int encoded = encodeImageFile(fileName, image, bytes);
    if (encoded != 0) {
        return encoded;
    }
    return replaceFile(fileName, bytes);
}

int loadBitmapBytes(std::span<const uint8_t> bytes, ImageBuffer& image)
{
    Screen& s = screen();
    if (!s.open) {
        return 1;
    }
    const ImageFormat* format = formatOfBytes(bytes);
    if (format == nullptr) {
        return 3;
    }
    if (isDump(*format)) {
        return loadDump(bytes, image);
    }
    DecodeOptions options;
    {
        std::lock_guard lock(s.lock);
        options.palette = s.palette;
    }
    options.maxPixels = imageCapacity(image);
    const DecodedImage decoded = decodeAs(*format, bytes, options);
    if (decoded.result != DecodeResult::Decoded && decoded.result != DecodeResult::CutShort) {
        return resultCode(decoded.result);
    }
    storeRows(decoded, image);
    loaded(decoded.palette);
    return resultCode(decoded.result);
}

int loadBitmap(const std::string& fileName, ImageBuffer& image)
{
    if (!screen().open) {
        return 1;
    }
    const size_t limitBytes = maxImageFileBytes(imageCapacity(image));
    if (const std::optional<int> streamed = loadBitmapRows(fileName, limitBytes, image)) {
        return *streamed;
    }
    std::vector<uint8_t> bytes;
    const int read = readFileBounded(fileName, limitBytes, bytes);
    if (read != 0) {
        return read;
    }
    return loadBitmapBytes(bytes, image);
}

#include "hiding/pipeline.h"

#include "files/file_ops.h"
#include "files/files.h"
#include "files/os_file.h"
#include "hiding/layout.h"
#include "hiding/read_screen.h"
#include "imaging/png_codec.h"
#include "text/fields.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

// The program keeps one text file open at a time, under this number.
constexpr int fileNumber = 1;
constexpr size_t imageAreaPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;

// What kept a file from being opened or created, from the error the system
// gave, which stays in errno for the front end.
FileTrouble troubleOf(int errorCode, bool writing)
{
    switch (errorCode) {
    case ENOENT:
        // Creating a file fails so only where its folder is missing.
        return writing ? FileTrouble::NoSuchFolder : FileTrouble::Missing;
    case EISDIR:
        return FileTrouble::Folder;
    case notRegularFileError:
        return FileTrouble::NotRegularFile;
    default:
        return FileTrouble::NotAllowed;
    }
}

// A save of the picture: what killed saves of it left beside it goes first,
// then replace writes it; the cause of a failure stays in errno.
template <typename Replace> FileTrouble savedAs(const std::string& fileName, Replace replace)
{
    removeStaleSaveFiles(fileName);
    switch (replace()) {
    case 0:
        return FileTrouble::None;
    case 2:
        return troubleOf(errno, true);
    default:
        return FileTrouble::WriteFailed;
    }
}

// The markers of a bitmap that covers the image area exactly, its rows
// scanned as they are read from the file; none for any other.
std::optional<MarkerColumns> bitmapMarkers(const BitmapSource& source)
{
    BitmapLayout layout;
    Palette palette{};
    MarkerColumns markers{};
    if (readBitmapHead(source, imageAreaPixels, layout, palette) == DecodeResult::Decoded &&
        layout.width == messageImageWidth && layout.height == messageImageHeight &&
        readBitmapRows(source, layout, [&](size_t fileRow, const uint8_t* row) {
            // The marker rule of markerIn, on the file's own pixels.
            const long long column =
                rightmostPixelOf(layout, row, palette, messageImageWidth, markerColour);
            markers[bitmapPictureRow(layout, fileRow)] =
                column < 0 ? noMarker : static_cast<int16_t>(column);
        })) {
        return markers;
    }
    return std::nullopt;
}

// The same for a PNG of that size that is not interlaced: its few bytes read
// whole, its rows converted one at a time, no picture made.
std::optional<MarkerColumns> pngMarkers(const BitmapSource& source)
{
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(source.fileBytes));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    MarkerColumns markers{};
    const auto ofTheImageArea = [](size_t width, size_t height) {
        return width == messageImageWidth && height == messageImageHeight;
    };
    if (source.read(0, bytes) && decodePngRows(bytes, imageAreaPixels, ofTheImageArea,
                                               [&markers](size_t y, const uint32_t* row) {
                                                   markers[y] = markerIn(row, messageImageWidth);
                                               }) == DecodeResult::Decoded) {
        return markers;
    }
    return std::nullopt;
}

// A picture read for its message alone: a bitmap or PNG that covers the
// image area exactly gives its markers and no picture; none for any other
// file, or when the file changes under the reading or is damaged, which the
// whole read then reports.
std::optional<PictureFile> streamedPicture(const std::string& fileName)
{
    int fd = -1;
    BitmapSource source;
    if (openFileBounded(fileName, maxPictureFileBytes(), fd, source.fileBytes) != 0) {
        return std::nullopt;
    }
    source.read = [fd](uint64_t offset, std::span<uint8_t> into) {
        return readAllAt(fd, offset, into);
    };
    std::array<uint8_t, 8> head{};
    const std::span<uint8_t> first(head.data(), std::min<size_t>(head.size(), source.fileBytes));
    std::optional<PictureFile> file;
    if (source.read(0, first)) {
        const bool png = sniffPng(first);
        if (std::optional<MarkerColumns> markers =
                png ? pngMarkers(source) : bitmapMarkers(source)) {
            file.emplace();
            file->decoded = DecodeResult::Decoded;
            file->format = &imageFormat(png ? ImageFormatId::Png : ImageFormatId::Bitmap);
            file->drawn = true;
            file->markers = *markers;
        }
    }
    osClose(fd);
    return file;
}

// Saves what an encoder wrote; nothing written means it had no memory.
FileTrouble saveEncoded(const std::string& fileName, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        errno = ENOMEM;
        return FileTrouble::WriteFailed;
    }
    return savedAs(fileName, [&] { return replaceFile(fileName, bytes); });
}

// A text file opened under the program's file number for use, then closed;
// why it could not be opened, or None.
template <typename Use> FileTrouble withTextFile(const std::string& fileName, Use use)
{
    if (openFile(fileName, FileMode::Input, fileNumber) != 0) {
        return troubleOf(errno, false);
    }
    FileSource source;
    getInputSource(fileNumber, source);
    use(source);
    closeFile(fileNumber);
    return FileTrouble::None;
}

} // namespace

FileTrouble readTextFile(const std::string& fileName,
                         const std::function<void(const std::function<int()>& nextByte)>& use)
{
    return withTextFile(fileName, [&use](FileSource& source) {
        use([&source] {
            const int byte = readByte(source);
            return byte == endOfData ? -1 : byte;
        });
    });
}

FileTrouble messageFromFile(const std::string& fileName, std::string& message)
{
    return withTextFile(fileName,
                        [&message](FileSource& source) { message = readFieldFrom(source); });
}

const ImageFormat* hiddenPictureFormat(const std::string& fileName)
{
    const ImageFormat& format = formatOfName(fileName);
    if (format.extension == nullptr || !format.lossless || format.encode == nullptr) {
        return nullptr;
    }
    return &format;
}

FileTrouble saveHiddenPicture(const std::string& fileName, const Image& picture)
{
    return saveHiddenPicture(fileName, formatOfName(fileName), picture);
}

FileTrouble saveHiddenPicture(const std::string& fileName, const ImageFormat& format,
                              const Image& picture)
{
    return saveEncoded(fileName, format.encode(picture));
}

FileTrouble saveHiddenMessage(const std::string& fileName, const std::string& message,
                              const std::string& password)
{
    return saveHiddenMessage(fileName, formatOfName(fileName), message, password);
}

FileTrouble saveHiddenMessage(const std::string& fileName, const ImageFormat& format,
                              const std::string& message, const std::string& password)
{
    MessageRows rows;
    rows.markers = placeMarkers(message, password);
    ImageRows picture;
    picture.width = messageImageWidth;
    picture.height = messageImageHeight;
    picture.rowOf = [&rows](size_t y) { return messageRow(rows, static_cast<int>(y)); };
    if (format.id != ImageFormatId::Bitmap) {
        if (format.encodeRows == nullptr) {
            return saveHiddenPicture(fileName, format, encodeMessage(message, password));
        }
        return saveEncoded(fileName, format.encodeRows(picture));
    }
    BitmapPieces pieces;
    pieces.rows = std::move(picture);
    FileContent content;
    content.sizeBytes = bitmapFileBytes(pieces.rows.width, pieces.rows.height);
    content.fill = [&pieces](uint64_t offset, std::span<uint8_t> piece) {
        makeBitmapBytes(pieces, offset, piece);
    };
    return savedAs(fileName, [&] { return replaceFile(fileName, content); });
}

size_t maxPictureFileBytes()
{
    return maxImageFileBytes(imageAreaPixels);
}

PictureFile readPictureFile(const std::string& fileName, PictureReading reading)
{
    if (reading == PictureReading::Streamed) {
        if (std::optional<PictureFile> streamed = streamedPicture(fileName)) {
            return std::move(*streamed);
        }
    }
    std::vector<uint8_t> bytes;
    const int read = readFileBounded(fileName, maxPictureFileBytes(), bytes);
    if (read != 0) {
        PictureFile file;
        file.trouble = read == 2 ? troubleOf(errno, false) : FileTrouble::ReadFailed;
        return file;
    }
    return readPictureBytes(bytes);
}

PictureFile readPictureBytes(std::span<const uint8_t> bytes)
{
    PictureFile file;
    DecodeOptions options;
    options.maxPixels = imageAreaPixels;
    DecodedImage decoded = decodeImage(bytes, options);
    file.decoded = decoded.result;
    file.format = decoded.format;
    file.picture = std::move(decoded.image);
    file.drawn = drawablePixelSize(decoded.pixelSize);
    return file;
}

std::string shownMessage(PictureFile file, const std::string& password)
{
    if (file.markers) {
        return readMarkers(*file.markers, password);
    }
    return decodeMessage(readScreenArea(password.size(), std::move(file.picture), file.drawn),
                         password);
}

FileTrouble appendMessage(const std::string& fileName, const std::string& message)
{
    if (openFile(fileName, FileMode::Append, fileNumber) != 0) {
        return troubleOf(errno, true);
    }
    const int written = printLine(fileNumber, message);
    const int error = errno;
    closeFile(fileNumber);
    errno = error;
    return written == 0 ? FileTrouble::None : FileTrouble::WriteFailed;
}

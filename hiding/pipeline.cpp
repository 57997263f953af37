#include "hiding/pipeline.h"

#include "files/file_ops.h"
#include "files/files.h"
#include "files/os_file.h"
#include "hiding/layout.h"
#include "hiding/read_screen.h"
#include "text/fields.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

// The program keeps one text file open at a time, under this number.
constexpr int fileNumber = 1;
constexpr size_t imageAreaPixels = static_cast<size_t>(messageImageWidth) * messageImageHeight;

std::string folderOf(const std::string& name)
{
    size_t slash = std::string::npos;
    for (const char* separator = osFolderSeparators; *separator != '\0'; ++separator) {
        const size_t found = name.rfind(*separator);
        if (found != std::string::npos && (slash == std::string::npos || found > slash)) {
            slash = found;
        }
    }
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

// Why the name could not be opened (for reading or writing) or created.
FileTrouble troubleWith(const std::string& name, bool writing)
{
    switch (osEntryType(name)) {
    case OsEntryType::Folder:
        return FileTrouble::Folder;
    case OsEntryType::Other:
        return FileTrouble::NotRegularFile;
    case OsEntryType::Missing:
        if (!writing) {
            return FileTrouble::Missing;
        }
        break;
    case OsEntryType::RegularFile:
        break;
    }
    if (writing && osEntryType(folderOf(name)) != OsEntryType::Folder) {
        return FileTrouble::NoSuchFolder;
    }
    return FileTrouble::NotAllowed;
}

FileTrouble savedAs(const std::string& fileName, int replaced)
{
    switch (replaced) {
    case 0:
        return FileTrouble::None;
    case 2:
        return troubleWith(fileName, true);
    default:
        return FileTrouble::WriteFailed;
    }
}

// A plain bitmap of exactly the image area's size, its rows read in pieces
// of about this many bytes and scanned for their markers as they come.
constexpr size_t rowPieceBytes = 32 * 1024;

// All count bytes from offset on; false when the file ends before them or a
// read fails.
bool readAllAt(int fd, uint64_t offset, uint8_t* buffer, size_t count)
{
    for (size_t done = 0; done < count;) {
        const long long got = osReadAt(fd, offset + done, buffer + done, count - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

std::optional<PictureFile> scanRows(int fd, const BitmapLayout& layout, const Palette& palette)
{
    const auto rowBytes = static_cast<size_t>(layout.rowBytes);
    const size_t rowsPerPiece = std::max<size_t>(1, rowPieceBytes / rowBytes);
    // Each byte is read into the piece before it is looked at: no fill first.
    const std::unique_ptr<uint8_t[]> piece =
        std::make_unique_for_overwrite<uint8_t[]>(rowsPerPiece * rowBytes);
    MarkerColumns markers{};
    for (size_t first = 0; first < layout.height; first += rowsPerPiece) {
        const size_t rows = std::min(rowsPerPiece, layout.height - first);
        if (!readAllAt(fd, layout.pixelOffset + first * layout.rowBytes, piece.get(),
                       rows * rowBytes)) {
            return std::nullopt;
        }
        for (size_t i = 0; i < rows; ++i) {
            // The marker rule of markerIn, on the file's own pixels.
            const long long column = rightmostPixelOf(layout, piece.get() + i * rowBytes, palette,
                                                      messageImageWidth, markerColour);
            markers[bitmapPictureRow(layout, first + i)] =
                column < 0 ? noMarker : static_cast<int16_t>(column);
        }
    }
    PictureFile file;
    file.decoded = DecodeResult::Decoded;
    file.drawn = true;
    file.markers = markers;
    return file;
}

// The markers of a bitmap that covers the image area exactly, its rows
// scanned as they are read; none for any other file, or when the file
// changes under the reading, which the whole read then reports.
std::optional<PictureFile> streamedPicture(const std::string& fileName)
{
    int fd = -1;
    uint64_t fileBytes = 0;
    if (openFileBounded(fileName, maxImageFileBytes(imageAreaPixels), fd, fileBytes) != 0) {
        return std::nullopt;
    }
    std::optional<PictureFile> file;
    std::array<uint8_t, bitmapHeadBytes> head{};
    const auto headBytes = static_cast<size_t>(std::min<uint64_t>(fileBytes, head.size()));
    BitmapLayout layout;
    if (osReadAt(fd, 0, head.data(), headBytes) == static_cast<long long>(headBytes) &&
        formatOfBytes(std::span(head.data(), headBytes)) == &imageFormat(ImageFormatId::Bitmap) &&
        readBitmapLayout(std::span(head.data(), headBytes), fileBytes, imageAreaPixels, layout) ==
            DecodeResult::Decoded &&
        layout.width == messageImageWidth && layout.height == messageImageHeight) {
        Palette palette{};
        readBitmapPalette(std::span(head.data(), headBytes), layout, palette);
        file = scanRows(fd, layout, palette);
    }
    osClose(fd);
    return file;
}

} // namespace

FileTrouble messageFromFile(const std::string& fileName, std::string& message)
{
    if (openFile(fileName, FileMode::Input, fileNumber) != 0) {
        return troubleWith(fileName, false);
    }
    FileSource source;
    getInputSource(fileNumber, source);
    message = readFieldFrom(source);
    closeFile(fileNumber);
    return FileTrouble::None;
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
    const std::vector<uint8_t> bytes = formatOfName(fileName).encode(picture);
    if (bytes.empty()) {
        return FileTrouble::WriteFailed;
    }
    return savedAs(fileName, replaceFile(fileName, bytes));
}

FileTrouble saveHiddenMessage(const std::string& fileName, const std::string& message,
                              const std::string& password)
{
    if (formatOfName(fileName).id != ImageFormatId::Bitmap) {
        return saveHiddenPicture(fileName, encodeMessage(message, password));
    }
    MessageRows rows;
    rows.markers = placeMarkers(message, password);
    BitmapPieces pieces;
    pieces.width = messageImageWidth;
    pieces.height = messageImageHeight;
    pieces.rowOf = [&rows](size_t y) { return messageRow(rows, static_cast<int>(y)); };
    FileContent content;
    content.sizeBytes = bitmapFileBytes(pieces.width, pieces.height);
    content.fill = [&pieces](uint64_t offset, std::span<uint8_t> piece) {
        makeBitmapBytes(pieces, offset, piece);
    };
    return savedAs(fileName, replaceFile(fileName, content));
}

PictureFile readPictureFile(const std::string& fileName, PictureReading reading)
{
    if (reading == PictureReading::Streamed) {
        if (std::optional<PictureFile> streamed = streamedPicture(fileName)) {
            return std::move(*streamed);
        }
    }
    PictureFile file;
    std::vector<uint8_t> bytes;
    const int read = readFileBounded(fileName, maxImageFileBytes(imageAreaPixels), bytes);
    if (read != 0) {
        file.trouble = read == 2 ? troubleWith(fileName, false) : FileTrouble::ReadFailed;
        return file;
    }
    DecodeOptions options;
    options.maxPixels = imageAreaPixels;
    DecodedImage decoded = decodeImage(bytes, options);
    file.decoded = decoded.result;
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
        return troubleWith(fileName, true);
    }
    const int written = printLine(fileNumber, message);
    closeFile(fileNumber);
    return written == 0 ? FileTrouble::None : FileTrouble::WriteFailed;
}

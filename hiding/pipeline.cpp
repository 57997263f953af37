#include "hiding/pipeline.h"

#include "files/file_ops.h"
#include "files/files.h"
#include "hiding/layout.h"
#include "hiding/read_screen.h"
#include "text/fields.h"

#include <cerrno>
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

} // namespace

FileTrouble readTextFile(const std::string& fileName,
                         const std::function<void(const std::function<int()>& nextByte)>& use)
{
    if (openFile(fileName, FileMode::Input, fileNumber) != 0) {
        return troubleOf(errno, false);
    }
    FileSource source;
    getInputSource(fileNumber, source);
    use([&source] {
        const int byte = readByte(source);
        return byte == endOfData ? -1 : byte;
    });
    closeFile(fileNumber);
    return FileTrouble::None;
}

FileTrouble messageFromFile(const std::string& fileName, std::string& message)
{
    if (openFile(fileName, FileMode::Input, fileNumber) != 0) {
        return troubleOf(errno, false);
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
    return saveHiddenPicture(fileName, formatOfName(fileName), picture);
}

FileTrouble saveHiddenPicture(const std::string& fileName, const ImageFormat& format,
                              const Image& picture)
{
    const std::vector<uint8_t> bytes = format.encode(picture);
    if (bytes.empty()) {
        errno = ENOMEM;
        return FileTrouble::WriteFailed;
    }
    // What killed saves of this picture left beside it goes first.
    removeStaleSaveFiles(fileName);
    switch (replaceFile(fileName, bytes)) {
    case 0:
        return FileTrouble::None;
    case 2:
        return troubleOf(errno, true);
    default:
        return FileTrouble::WriteFailed;
    }
}

size_t maxPictureFileBytes()
{
    return maxImageFileBytes(imageAreaPixels);
}

PictureFile readPictureFile(const std::string& fileName)
{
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

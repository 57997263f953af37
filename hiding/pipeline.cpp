#include "hiding/pipeline.h"

#include "files/file_ops.h"
#include "files/files.h"
#include "files/os_file.h"
#include "hiding/layout.h"
#include "hiding/read_screen.h"
#include "text/fields.h"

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
    switch (replaceFile(fileName, bytes)) {
    case 0:
        return FileTrouble::None;
    case 2:
        return troubleWith(fileName, true);
    default:
        return FileTrouble::WriteFailed;
    }
}

PictureFile readPictureFile(const std::string& fileName)
{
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

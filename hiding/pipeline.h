// The hide and read pipeline every front end calls: the message from a text
// file's first field, the hidden picture saved, a picture file read with the
// message the menu would show for it, and the message appended as a line.
// Each result is a value that the front end words (or, in the menu, ignores).
#pragma once

#include "hiding/layout.h"
#include "imaging/codecs.h"
#include "imaging/image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The picture every front end reads and writes when it is given no name.
inline constexpr const char* hiddenPictureName = "WhiteSample.bmp";

// Why a file was not read or written. Along with any trouble, errno holds
// the error the system gave for it (EFBIG for a picture file larger than the
// image area could hold), for a front end that names the cause.
enum class FileTrouble : uint8_t {
    None,
    Missing,        // no file of that name
    Folder,         // the name is a folder
    NotRegularFile, // a FIFO, a device or the like, which is never read or replaced
    NoSuchFolder,   // the folder a new file would go in does not exist
    NotAllowed,     // anything else that keeps the file from being opened or created
    ReadFailed,     // larger than the largest picture the image area holds, or a read failed
    WriteFailed,    // a write failed part-way; the file is as it was
};

// Reads a file as a text file is read (as messageFromFile reads ToHide.txt),
// handing `use` its bytes one at a time (-1 at the end); why it could not be
// opened, or None.
FileTrouble readTextFile(const std::string& fileName,
                         const std::function<void(const std::function<int()>& nextByte)>& use);

// The first field of a text file, as menu choice 3 takes its message from
// ToHide.txt: read as text (CR LF as LF, 0x1A ends it) with the field syntax.
FileTrouble messageFromFile(const std::string& fileName, std::string& message);

// The format that a hidden picture saved under the name takes: the lossless
// one that the name's extension names; null for any other name.
const ImageFormat* hiddenPictureFormat(const std::string& fileName);
// Writes the picture under the name in the format formatOfName chooses (or
// the one given), replacing the file whole or not at all, after removing
// what killed saves of it left in its folder.
FileTrouble saveHiddenPicture(const std::string& fileName, const Image& picture);
FileTrouble saveHiddenPicture(const std::string& fileName, const ImageFormat& format,
                              const Image& picture);
// Writes the picture of the message, the bytes saveHiddenPicture writes for
// encodeMessage(message, password); a bitmap's rows are made as they are
// written, without the picture or the file held whole.
FileTrouble saveHiddenMessage(const std::string& fileName, const std::string& message,
                              const std::string& password);
FileTrouble saveHiddenMessage(const std::string& fileName, const ImageFormat& format,
                              const std::string& message, const std::string& password);

// A picture file as the read flow would find it: decoded, at most
// messageImageWidth x messageImageHeight pixels.
struct PictureFile {
    FileTrouble trouble = FileTrouble::None;
    DecodeResult decoded = DecodeResult::Empty; // once the bytes are read
    const ImageFormat* format = nullptr;        // the format the bytes announce, if any
    Image picture;                              // when decoded, unless only its markers were kept
    bool drawn = false; // false for a dump of another pixel size, which is never drawn
    // For a picture that covers the image area exactly, read row by row as
    // its file is read: the markers of its rows, and no picture.
    std::optional<MarkerColumns> markers;
};
// How a picture file is read: Whole, as decodeImage decodes the whole file's
// bytes for any format, keeping the picture; Streamed, for a caller that
// wants only its message, takes a bitmap of exactly the image area's size
// row by row and keeps only its markers (no picture), reading every other
// file whole. The two give the same message.
enum class PictureReading : uint8_t { Whole, Streamed };
PictureFile readPictureFile(const std::string& fileName,
                            PictureReading reading = PictureReading::Whole);
// The same for bytes read elsewhere (standard input), at most
// maxPictureFileBytes of them, decoded whole.
PictureFile readPictureBytes(std::span<const uint8_t> bytes);
size_t maxPictureFileBytes();
// What menu choice 2 shows for the decoded picture once the password is
// typed: the message of the read screen's image area.
std::string shownMessage(PictureFile file, const std::string& password);

// Adds the message and CR LF at the end of the text file, as choice 2's yes
// adds it to Messages.txt; a failed write leaves no part of the line, and no
// file where there was none.
FileTrouble appendMessage(const std::string& fileName, const std::string& message);

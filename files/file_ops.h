// Whole-file operations shared by the text files and the bitmap files, on the
// system calls of os_file.h. Results: 0 success, 2 a file cannot be opened or
// created, 3 a read or write failed or a file is larger than allowed. On a
// failure errno holds its cause, for the front ends to tell: the system's
// own error, EISDIR for a folder, EFBIG for a file larger than allowed, or
// notRegularFileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// errno for a name that is no regular file, a FIFO or a device (never a
// system's own code, which is positive).
inline constexpr int notRegularFileError = -1;

// Reads a regular file of at most limitBytes. 0; 2 when it cannot be opened
// or is no regular file (a FIFO, a device or a folder is never read, so
// nothing blocks); 3 when it is larger than limitBytes or a read fails.
int readFileBounded(const std::string& fileName, size_t limitBytes, std::vector<uint8_t>& bytes);
// The first step of readFileBounded, for a reader that takes the file in
// pieces (osReadAt) and closes fd itself: the regular file opened and its
// size, at most limitBytes. 0, 2 or 3 as above; fd is -1 unless 0.
int openFileBounded(const std::string& fileName, size_t limitBytes, int& fd, uint64_t& sizeBytes);
// All of into from the file's offset on; false when the file ends first or a
// read fails.
bool readAllAt(int fd, uint64_t offset, std::span<uint8_t> into);

// What a replacement writes: bytes at hand, or sizeBytes bytes that fill
// makes as they are written, so that no whole file need be held. fill puts
// the bytes from offset on into all of piece; a save that starts again asks
// for the same bytes again.
struct FileContent {
    std::span<const uint8_t> bytes;
    uint64_t sizeBytes = 0;
    std::function<void(uint64_t offset, std::span<uint8_t> piece)> fill;
};

// Writes bytes under fileName through a locked temporary file in the same
// folder, synced and renamed over the old file, which gives the new one its
// permission bits (and owner and group where the process may). A symbolic
// link to a regular file is followed: its target is replaced and the link
// stays. A file with more than one name, or a writable file in a folder that
// refuses new files, is written in place instead once the whole new content
// is at hand (not crash-safe). 0, 2 or 3; on failure no temporary file
// remains and, except in place, the old file is as it was.
int replaceFile(const std::string& fileName, std::span<const uint8_t> bytes);
int replaceFile(const std::string& fileName, const FileContent& content);
// Deletes the temporary files that interrupted saves of fileName left in its
// folder: only ours, by name, owned by the running user (for root also by
// fileName's owner, whom root's saves hand them) and not locked by a save
// under way. Returns how many it removed. Call it before saving in a folder.
int removeStaleSaveFiles(const std::string& fileName);
// For a signal handler that ends the process: removes the temporary file of
// the save under way, if any, so that nothing of it stays. Async-signal-safe.
void removeSaveUnderWay();
// A temporary name of a save of fileName is this followed by six letters or
// digits: ".WhiteSample.bmp.velmarrow-tmp-" for "WhiteSample.bmp".
std::string saveFilePrefix(const std::string& baseName);

// Writes all of data at the end of an append descriptor. 3 when a write
// fails; the file is then cut back to its size before, but only when nothing
// else has written to it meanwhile, so a partial line never stays and what
// was there before is never touched.
int appendWhole(int descriptor, const std::string& data);
// Whether the file's last byte is something other than a line feed, read
// through a descriptor of its own; false when it cannot be read.
bool endsInsideLine(const std::string& fileName);

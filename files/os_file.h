// The operating system's file calls that the text files and the bitmap files
// are built on, in one place: os_file_posix.cpp and os_file_windows.cpp.
//
// Descriptors are ints: POSIX descriptors, or C runtime descriptors in binary
// mode on Windows. Names are byte strings, handed over unchanged on POSIX and
// read as UTF-8 on Windows. A failure sets errno where the caller needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class OsOpenMode : uint8_t {
    Read,      // an existing file
    Append,    // writes go to the end; created (0644 less the umask) when missing
    CreateNew, // a new file for writing; errno EEXIST when the name is taken
};

// Opens a regular file, never blocking: a FIFO, a pipe, a device or a folder
// is refused. -1 on failure.
int osOpenRegularFile(const std::string& name, OsOpenMode mode);
bool osClose(int fd); // false when the close reported an error; never retried
// One read or write of at most count bytes (interrupted calls are retried):
// the bytes moved, 0 at the end of the file, -1 on error.
long long osRead(int fd, void* buffer, size_t count);
long long osWrite(int fd, const void* data, size_t count);
// Writes until all count bytes are written or a write fails; the bytes
// written.
inline size_t osWriteAll(int fd, const void* data, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const long long written = osWrite(fd, static_cast<const char*>(data) + done, count - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<size_t>(written);
    }
    return done;
}
// One read at a given offset, without moving the file position.
long long osReadAt(int fd, uint64_t offset, void* buffer, size_t count);
bool osFileSize(int fd, uint64_t& sizeBytes);
bool osTruncate(int fd, uint64_t sizeBytes);
bool osSyncFile(int fd); // the data on the disk

enum class OsEntryType : uint8_t { Missing, RegularFile, Folder, Other };
// What a name is, following symbolic links.
OsEntryType osEntryType(const std::string& name);
// A regular file under that very name: a symbolic link is not one.
bool osIsPlainFile(const std::string& name);
bool osWritable(const std::string& name);
// Every name in the folder, "." and ".." left out; false when it cannot be read.
bool osListFolder(const std::string& folder, std::vector<std::string>& names);
bool osRemoveFile(const std::string& name);
// Renames from to to, replacing a file of that name. On Windows it returns
// once the rename is on the disk; on POSIX osSyncFolder makes it so.
bool osReplaceFile(const std::string& from, const std::string& to);
bool osSyncFolder(const std::string& folder);
// Folder names: "/" separates them everywhere, "\" too on Windows.
extern const char* const osFolderSeparators;

// The operating system's file calls that the text files and the bitmap files
// are built on, in one place: os_file_posix.cpp and os_file_windows.cpp, with
// a fault seam for tests in os_fault.cpp.
//
// Descriptors are ints: POSIX descriptors, or C runtime descriptors in binary
// mode on Windows. Names are byte strings, handed over unchanged on POSIX and
// read as UTF-8 on Windows. A failure sets errno to its cause: the system's
// own, EISDIR for a folder where a file is wanted, and notRegularFileError
// (file_ops.h) for a FIFO, a device or another name that is no regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class OsOpenMode : uint8_t {
    Read,      // an existing file
    Append,    // writes go to the end; created (0644 less the umask) when missing
    AppendNew, // the same, but only a new file (errno EEXIST when the name is taken)
    Overwrite, // an existing file, written from its start, never truncated on opening
    // A new file for writing (errno EEXIST when the name is taken), created
    // 0644 less the umask and locked until it is closed: osRemoveUnusedFile
    // never removes it meanwhile.
    CreateLocked,
    CreateLockedPrivate, // the same, created 0600: readable by no one else
};

// Opens a regular file, never blocking: a FIFO, a pipe, a device or a folder
// is refused. -1 on failure.
int osOpenRegularFile(const std::string& name, OsOpenMode mode);
bool osClose(int fd); // false when the close reported an error; never retried
// osClose, after removing name when it still names fd's file and that file
// is empty: for a file made by an opening that then wrote nothing.
bool osCloseRemovingIfEmpty(int fd, const std::string& name);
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

// What a name is, following symbolic links. The ids and bits are POSIX's;
// Windows gives zeros for them (its replace keeps them without our help).
struct OsFileInfo {
    OsEntryType type = OsEntryType::Missing;
    uint32_t permissionBits = 0; // mode & 07777
    uint32_t ownerId = 0;
    uint32_t groupId = 0;
    uint64_t linkCount = 0; // names the file has (hard links)
};
OsFileInfo osFileInfo(const std::string& name);
OsEntryType osEntryType(const std::string& name);
// The name a chain of symbolic links ends at (name itself when it is none),
// followed even when that end does not exist yet; "" for a loop.
std::string osResolveLinks(const std::string& name);
bool osWritable(const std::string& name);
// Gives fd's file the owner and group of info where this process may (root
// may give any; others at most a group of their own): a refusal for want of
// that right is no failure. Then its permission bits. On Windows both are
// kept by osReplaceFile instead.
bool osSetOwner(int fd, const OsFileInfo& info);
bool osSetPermissions(int fd, uint32_t permissionBits);
// Every name in the folder, "." and ".." left out; false when it cannot be read.
bool osListFolder(const std::string& folder, std::vector<std::string>& names);
bool osRemoveFile(const std::string& name);
// Removes a regular file (not a link) that no one holds open with
// CreateLocked and that belongs to the running user or, when that is root, to
// handedToOwner (root gives a save's temporary file the old file's owner);
// false, with the file kept, otherwise.
bool osRemoveUnusedFile(const std::string& name, uint32_t handedToOwner);
// Removes a file by name, and nothing else: for a signal handler
// (async-signal-safe on POSIX).
void osRemoveFileNow(const char* name);
// Hold back, on this thread, the signals that end a process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) until the release, which delivers what came
// meanwhile: a file is then created and noted as ours before any handler
// runs. Not nested. Nothing on Windows.
void osHoldEndingSignals();
void osReleaseEndingSignals();
// Renames from to to, replacing a file of that name. On Windows an existing
// file keeps its attributes and permissions, and the call returns once the
// rename is on the disk; on POSIX osSyncFolder makes it so.
bool osReplaceFile(const std::string& from, const std::string& to);
bool osSyncFolder(const std::string& folder);
// Windows renames no file that is open without share-delete (as a locked one
// is): it is closed first there.
extern const bool osRenameNeedsClosedFile;
// Folder names: "/" separates them everywhere, "\" too on Windows.
extern const char* const osFolderSeparators;

// Fault injection for tests: the calls above, by kind. Once armed, the count-th
// next call of that kind (1 is the very next) fails with errorCode instead of
// doing its work; a failing close still closes. Only one fault is armed at a
// time.
enum class OsCall : uint8_t {
    Open,
    Read,
    Write,
    Sync,
    Truncate,
    SetOwner,
    SetPermissions,
    Rename,
    SyncFolder,
    Close,
};
void osArmFault(OsCall call, int count, int errorCode);
void osDisarmFault();
// How many calls of that kind were made since the last arming or disarming.
int osCallsMade(OsCall call);
// Called first by every operation above: true (errno set) when it must fail.
bool osFaultHits(OsCall call);

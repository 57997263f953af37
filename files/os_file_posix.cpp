#include "files/file_ops.h"
#include "files/os_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

// In a web page the files live in memory; this stores them in the browser's
// database (web/pre.js) before the step that wrote them goes on.
// clang-format off
EM_ASYNC_JS(void, storeFilesInPageDatabase, (), {
    await Module.velmarrowFiles.store();
});
// clang-format on
#endif

namespace {

#if defined(__EMSCRIPTEN__)
void storeFilesInBrowser()
{
    storeFilesInPageDatabase();
}

bool writable(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}
#else
// On a real disk what is written stays written.
void storeFilesInBrowser() {}

bool writable(int)
{
    return false;
}
#endif

// One call never asks for more, so that the counts fit every platform's types.
constexpr size_t largestTransfer = size_t{1} << 30;
constexpr mode_t newFileMode = 0644;
constexpr mode_t privateFileMode = 0600;
// As the kernel's own limit on links followed in one lookup.
constexpr int longestLinkChain = 40;

// A name with a zero byte in it names no file; cutting it there would name
// another one.
bool usableName(const std::string& name)
{
    return !name.empty() && name.find('\0') == std::string::npos;
}

int flockRetried(int fd, int operation)
{
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The new file, locked. A clean-up may have locked and removed it between
// its creation and our lock: then it has no name left and the caller tries
// another one, as if the name had been taken. A file system without locks
// (some network ones) leaves the file unlocked: osRemoveUnusedFile cannot
// lock it either and keeps it, so at worst a leftover stays.
int createLocked(const std::string& name, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    const bool locked =
        flockRetried(fd, LOCK_EX) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
    struct stat status {};
    if (!locked || ::fstat(fd, &status) != 0 || status.st_nlink == 0) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

} // namespace

const char* const osFolderSeparators = "/";
const bool osRenameNeedsClosedFile = false;

int osOpenRegularFile(const std::string& name, OsOpenMode mode)
{
    if (osFaultHits(OsCall::Open)) {
        return -1;
    }
    if (!usableName(name)) {
        errno = ENOENT;
        return -1;
    }
    if (mode == OsOpenMode::CreateLocked || mode == OsOpenMode::CreateLockedPrivate) {
        return createLocked(name, mode == OsOpenMode::CreateLocked ? newFileMode : privateFileMode);
    }
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; it is then refused as no regular file.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case OsOpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OsOpenMode::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    case OsOpenMode::AppendNew:
        flags |= O_WRONLY | O_APPEND | O_CREAT | O_EXCL;
        break;
    case OsOpenMode::Overwrite:
    case OsOpenMode::CreateLocked:
    case OsOpenMode::CreateLockedPrivate:
        flags |= O_WRONLY;
        break;
    }
    int fd = -1;
    do {
        fd = ::open(name.c_str(), flags, newFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fd;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(status.st_mode) ? EISDIR : notRegularFileError;
        return -1;
    }
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags >= 0) {
        ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    }
    return fd;
}

// Linux closes the descriptor even when close reports EINTR, so it is never
// retried.
bool osClose(int fd)
{
    const bool failing = osFaultHits(OsCall::Close);
    const bool written = writable(fd);
    const bool closed = ::close(fd) == 0 && !failing;
    if (written) {
        storeFilesInBrowser();
    }
    return closed;
}

bool osCloseRemovingIfEmpty(int fd, const std::string& name)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size == 0 &&
        usableName(name) && ::lstat(name.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        ::unlink(name.c_str());
    }
    return osClose(fd);
}

long long osRead(int fd, void* buffer, size_t count)
{
    if (osFaultHits(OsCall::Read)) {
        return -1;
    }
    ssize_t result = 0;
    do {
        result = ::read(fd, buffer, std::min(count, largestTransfer));
    } while (result < 0 && errno == EINTR);
    return result;
}

long long osWrite(int fd, const void* data, size_t count)
{
    if (osFaultHits(OsCall::Write)) {
        return -1;
    }
    ssize_t result = 0;
    do {
        result = ::write(fd, data, std::min(count, largestTransfer));
    } while (result < 0 && errno == EINTR);
    return result;
}

long long osReadAt(int fd, uint64_t offset, void* buffer, size_t count)
{
    if (osFaultHits(OsCall::Read)) {
        return -1;
    }
    ssize_t result = 0;
    do {
        result = ::pread(fd, buffer, std::min(count, largestTransfer), static_cast<off_t>(offset));
    } while (result < 0 && errno == EINTR);
    return result;
}

bool osFileSize(int fd, uint64_t& sizeBytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) {
        return false;
    }
    sizeBytes = static_cast<uint64_t>(status.st_size);
    return true;
}

bool osTruncate(int fd, uint64_t sizeBytes)
{
    if (osFaultHits(OsCall::Truncate)) {
        return false;
    }
    return ::ftruncate(fd, static_cast<off_t>(sizeBytes)) == 0;
}

bool osSyncFile(int fd)
{
    if (osFaultHits(OsCall::Sync)) {
        return false;
    }
    return ::fsync(fd) == 0;
}

OsFileInfo osFileInfo(const std::string& name)
{
    OsFileInfo info;
    struct stat status {};
    if (!usableName(name) || ::stat(name.c_str(), &status) != 0) {
        return info;
    }
    info.type = S_ISREG(status.st_mode)   ? OsEntryType::RegularFile
                : S_ISDIR(status.st_mode) ? OsEntryType::Folder
                                          : OsEntryType::Other;
    info.permissionBits = static_cast<uint32_t>(status.st_mode & 07777);
    info.ownerId = static_cast<uint32_t>(status.st_uid);
    info.groupId = static_cast<uint32_t>(status.st_gid);
    info.linkCount = static_cast<uint64_t>(status.st_nlink);
    return info;
}

OsEntryType osEntryType(const std::string& name)
{
    return osFileInfo(name).type;
}

std::string osResolveLinks(const std::string& name)
{
    if (!usableName(name)) {
        return name;
    }
    std::string current = name;
    for (int step = 0; step < longestLinkChain; ++step) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::string target(static_cast<size_t>(std::max<off_t>(status.st_size, 255)) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return current; // changed under us: the rename then replaces the link itself
        }
        target.resize(static_cast<size_t>(length));
        const size_t slash = current.find_last_of('/');
        if (target.front() == '/' || slash == std::string::npos) {
            current = target;
        } else {
            current = current.substr(0, slash + 1) + target;
        }
    }
    return {};
}

bool osWritable(const std::string& name)
{
    return usableName(name) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool osSetOwner(int fd, const OsFileInfo& info)
{
    if (osFaultHits(OsCall::SetOwner)) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    // Only root may give a file away; anyone may try a group of their own.
    const uid_t owner = ::geteuid() == 0 ? static_cast<uid_t>(info.ownerId) : status.st_uid;
    const auto group = static_cast<gid_t>(info.groupId);
    if (owner == status.st_uid && group == status.st_gid) {
        return true;
    }
    return ::fchown(fd, owner, group) == 0 || errno == EPERM;
}

bool osSetPermissions(int fd, uint32_t permissionBits)
{
    if (osFaultHits(OsCall::SetPermissions)) {
        return false;
    }
    return ::fchmod(fd, static_cast<mode_t>(permissionBits & 07777)) == 0;
}

bool osListFolder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    DIR* directory = usableName(folder) ? ::opendir(folder.c_str()) : nullptr;
    if (directory == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(directory);
    return true;
}

bool osRemoveFile(const std::string& name)
{
    const bool removed = usableName(name) && ::unlink(name.c_str()) == 0;
    if (removed) {
        storeFilesInBrowser();
    }
    return removed;
}

bool osRemoveUnusedFile(const std::string& name, uint32_t handedToOwner)
{
    if (!usableName(name)) {
        return false;
    }
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    // The lock is held until the name is gone, so no save can begin to use
    // the file between the check and the removal; the name must still be
    // this very file (a save may have renamed it into place meanwhile).
    struct stat opened {};
    struct stat named {};
    const uid_t user = ::geteuid();
    const bool removable =
        flockRetried(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        S_ISREG(opened.st_mode) &&
        (opened.st_uid == user || (user == 0 && opened.st_uid == handedToOwner)) &&
        opened.st_nlink == 1 && ::lstat(name.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    const bool removed = removable && ::unlink(name.c_str()) == 0;
    ::close(fd);
    if (removed) {
        storeFilesInBrowser();
    }
    return removed;
}

void osRemoveFileNow(const char* name)
{
    const int error = errno;
    ::unlink(name);
    errno = error;
}

namespace {
// The signals' mask before the hold; only the program's thread holds.
sigset_t maskBeforeHold{};
} // namespace

void osHoldEndingSignals()
{
    sigset_t ending{};
    sigemptyset(&ending);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&ending, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &ending, &maskBeforeHold);
}

void osReleaseEndingSignals()
{
    pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

bool osReplaceFile(const std::string& from, const std::string& to)
{
    if (osFaultHits(OsCall::Rename)) {
        return false;
    }
    const bool replaced =
        usableName(from) && usableName(to) && ::rename(from.c_str(), to.c_str()) == 0;
    if (replaced) {
        storeFilesInBrowser();
    }
    return replaced;
}

// Without this the rename itself may still be lost in a crash.
bool osSyncFolder(const std::string& folder)
{
    if (osFaultHits(OsCall::SyncFolder)) {
        return false;
    }
    const int fd =
        usableName(folder) ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

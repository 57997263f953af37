#include "os_file.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One call never asks for more, so that the counts fit every platform's types.
constexpr size_t largestTransfer = size_t{1} << 30;
constexpr mode_t newFileMode = 0644;

// A name with a zero byte in it names no file; cutting it there would name
// another one.
bool usableName(const std::string& name)
{
    return !name.empty() && name.find('\0') == std::string::npos;
}

} // namespace

const char* const osFolderSeparators = "/";

int osOpenRegularFile(const std::string& name, OsOpenMode mode)
{
    if (!usableName(name)) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; it is then refused as no regular file. O_EXCL never
    // opens anything but a new file.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
    case OsOpenMode::Read:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case OsOpenMode::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK;
        break;
    case OsOpenMode::CreateNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    int fd = -1;
    do {
        fd = ::open(name.c_str(), flags, newFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || mode == OsOpenMode::CreateNew) {
        return fd;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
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
    return ::close(fd) == 0;
}

long long osRead(int fd, void* buffer, size_t count)
{
    ssize_t result = 0;
    do {
        result = ::read(fd, buffer, std::min(count, largestTransfer));
    } while (result < 0 && errno == EINTR);
    return result;
}

long long osWrite(int fd, const void* data, size_t count)
{
    ssize_t result = 0;
    do {
        result = ::write(fd, data, std::min(count, largestTransfer));
    } while (result < 0 && errno == EINTR);
    return result;
}

long long osReadAt(int fd, uint64_t offset, void* buffer, size_t count)
{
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
    return ::ftruncate(fd, static_cast<off_t>(sizeBytes)) == 0;
}

bool osSyncFile(int fd)
{
    return ::fsync(fd) == 0;
}

OsEntryType osEntryType(const std::string& name)
{
    struct stat status {};
    if (!usableName(name) || ::stat(name.c_str(), &status) != 0) {
        return OsEntryType::Missing;
    }
    if (S_ISREG(status.st_mode)) {
        return OsEntryType::RegularFile;
    }
    return S_ISDIR(status.st_mode) ? OsEntryType::Folder : OsEntryType::Other;
}

bool osIsPlainFile(const std::string& name)
{
    struct stat status {};
    return usableName(name) && ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool osWritable(const std::string& name)
{
    return usableName(name) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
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
    return usableName(name) && ::unlink(name.c_str()) == 0;
}

bool osReplaceFile(const std::string& from, const std::string& to)
{
    return usableName(from) && usableName(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

// Without this the rename itself may still be lost in a crash.
bool osSyncFolder(const std::string& folder)
{
    const int fd =
        usableName(folder) ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Bounded whole-file reads, and file replacement through a synced temporary
// file renamed over the old one, so that a failed or interrupted save never
// leaves a damaged file under the real name.
#include "file_io.h"
#include "imaging.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr size_t suffixLength = 6;
constexpr int createAttempts = 100;
// Keeps ".<name>.XXXXXX" within the 255 bytes a file name may have.
constexpr size_t longestPrefixedName = 200;
// Each read or write asks for at most this much (Windows counts in int).
constexpr size_t largestTransfer = size_t{1} << 30;
constexpr std::string_view suffixAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

#ifdef _WIN32
constexpr const char* folderSeparators = "/\\";
constexpr int readFlags = O_RDONLY | O_BINARY;
constexpr int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
constexpr int createMode = _S_IREAD | _S_IWRITE;

bool syncFile(int fd) { return _commit(fd) == 0; }
bool writable(const std::string& name) { return _access(name.c_str(), 2) == 0; }
// MOVEFILE_WRITE_THROUGH returns only once the move is on disk, so there is
// no folder to sync afterwards.
bool moveOver(const std::string& from, const std::string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
bool syncFolder(const std::string&) { return true; }
bool statEntry(const std::string& path, struct stat& status) { return stat(path.c_str(), &status) == 0; }
#else
constexpr const char* folderSeparators = "/";
// O_NONBLOCK: opening a FIFO with no writer returns at once instead of
// waiting for one; it is then refused as no regular file.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
// 0644 less the umask, as for any new file.
constexpr mode_t createMode = 0644;

bool syncFile(int fd) { return fsync(fd) == 0; }
bool writable(const std::string& name) { return faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0; }
bool moveOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
// Without this the rename itself may still be lost in a crash.
bool syncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}
// A symbolic link is never taken for one of our files.
bool statEntry(const std::string& path, struct stat& status) { return lstat(path.c_str(), &status) == 0; }
#endif

// A byte string with a zero byte in it names no file; cutting it at the zero
// would name another one.
bool usableName(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

struct SplitName {
    std::string folder;
    std::string base;
};

SplitName splitName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of(folderSeparators);
    if (slash == std::string::npos) {
        return {".", fileName};
    }
    return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

bool isSuffixCharacter(char c) { return suffixAlphabet.find(c) != std::string_view::npos; }

std::string randomSuffix()
{
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, suffixAlphabet.size() - 1);
    std::string suffix(suffixLength, 'A');
    for (char& c : suffix) {
        c = suffixAlphabet[pick(generator)];
    }
    return suffix;
}

bool writeAll(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const auto count = static_cast<unsigned>(std::min(bytes.size() - done, largestTransfer));
        const auto written = write(fd, bytes.data() + done, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::string saveFilePrefix(const std::string& baseName)
{
    return "." + baseName.substr(0, longestPrefixedName) + ".";
}

int readFileBounded(const std::string& fileName, size_t limitBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (!usableName(fileName)) {
        return 2;
    }
    const int fd = open(fileName.c_str(), readFlags);
    if (fd < 0) {
        return 2;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return 2;
    }
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > limitBytes) {
        close(fd);
        return 3;
    }
    // One byte more than the size found, to notice a file that grew since.
    size_t capacity = static_cast<size_t>(status.st_size) + 1;
    size_t done = 0;
    int result = 0;
    try {
        bytes.resize(capacity);
        for (;;) {
            if (done == capacity) {
                if (capacity > limitBytes) {
                    result = 3;
                    break;
                }
                capacity = std::min(capacity * 2, limitBytes + 1);
                bytes.resize(capacity);
            }
            const auto count = static_cast<unsigned>(std::min(capacity - done, largestTransfer));
            const auto got = read(fd, bytes.data() + done, count);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                result = 3;
                break;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        result = 3;
    }
    close(fd);
    if (result != 0) {
        bytes.clear();
        return result;
    }
    bytes.resize(done);
    return 0;
}

int replaceFile(const std::string& fileName, std::span<const uint8_t> bytes)
{
    if (!usableName(fileName)) {
        return 2;
    }
    const SplitName name = splitName(fileName);
    if (name.base.empty()) {
        return 2;
    }
    // What opening the old file for writing would refuse, renaming over it
    // would not: keep refusing a folder and a file we may not write.
    struct stat status {};
    if (stat(fileName.c_str(), &status) == 0 && (S_ISDIR(status.st_mode) || !writable(fileName))) {
        return 2;
    }

    const std::string prefix = name.folder + "/" + saveFilePrefix(name.base);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < createAttempts && fd < 0; ++attempt) {
        temporary = prefix + randomSuffix();
        fd = open(temporary.c_str(), createFlags, createMode);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            return 2;
        }
    }
    if (fd < 0) {
        return 2;
    }

    const bool written = writeAll(fd, bytes) && syncFile(fd);
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(temporary.c_str());
        return 3;
    }
    if (!moveOver(temporary, fileName)) {
        unlink(temporary.c_str());
        return 2;
    }
    return syncFolder(name.folder) ? 0 : 3;
}

int removeStaleSaveFiles(const std::string& fileName)
{
    if (!usableName(fileName)) {
        return 0;
    }
    const SplitName name = splitName(fileName);
    if (name.base.empty()) {
        return 0;
    }
    const std::string prefix = saveFilePrefix(name.base);
    DIR* folder = opendir(name.folder.c_str());
    if (folder == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view entryName = entry->d_name;
        if (entryName.size() != prefix.size() + suffixLength || !entryName.starts_with(prefix) ||
            !std::all_of(entryName.begin() + static_cast<ptrdiff_t>(prefix.size()), entryName.end(),
                         isSuffixCharacter)) {
            continue;
        }
        const std::string path = name.folder + "/" + std::string(entryName);
        struct stat status {};
        if (statEntry(path, status) && S_ISREG(status.st_mode) && unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    closedir(folder);
    return removed;
}

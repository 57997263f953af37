// Bounded whole-file reads, and file replacement through a synced temporary
// file renamed over the old one, so that a failed or interrupted save never
// leaves a damaged file under the real name.
#include "file_io.h"
#include "os_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>
#include <string_view>

namespace {

constexpr size_t suffixLength = 6;
constexpr int createAttempts = 100;
// Keeps ".<name>.XXXXXX" within the 255 bytes a file name may have.
constexpr size_t longestPrefixedName = 200;
constexpr std::string_view suffixAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A byte string with a zero byte in it names no file; cutting it at the zero
// would name another one.
bool usableName(const std::string& name)
{
    return !name.empty() && name.find('\0') == std::string::npos;
}

struct SplitName {
    std::string folder;
    std::string base;
};

SplitName splitName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of(osFolderSeparators);
    if (slash == std::string::npos) {
        return {".", fileName};
    }
    return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

bool isSuffixCharacter(char c)
{
    return suffixAlphabet.find(c) != std::string_view::npos;
}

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
    // A FIFO, a device or a folder is never read, so nothing blocks.
    const int fd = osOpenRegularFile(fileName, OsOpenMode::Read);
    if (fd < 0) {
        return 2;
    }
    uint64_t sizeBytes = 0;
    if (!osFileSize(fd, sizeBytes)) {
        osClose(fd);
        return 2;
    }
    if (sizeBytes > limitBytes) {
        osClose(fd);
        return 3;
    }
    // One byte more than the size found, to notice a file that grew since.
    size_t capacity = static_cast<size_t>(sizeBytes) + 1;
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
            const long long got = osRead(fd, bytes.data() + done, capacity - done);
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
    osClose(fd);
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
    const OsEntryType existing = osEntryType(fileName);
    if (existing != OsEntryType::Missing &&
        (existing == OsEntryType::Folder || !osWritable(fileName))) {
        return 2;
    }

    const std::string prefix = name.folder + "/" + saveFilePrefix(name.base);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < createAttempts && fd < 0; ++attempt) {
        temporary = prefix + randomSuffix();
        fd = osOpenRegularFile(temporary, OsOpenMode::CreateNew);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            return 2;
        }
    }
    if (fd < 0) {
        return 2;
    }

    const bool written =
        osWriteAll(fd, bytes.data(), bytes.size()) == bytes.size() && osSyncFile(fd);
    const bool closed = osClose(fd);
    if (!written || !closed) {
        osRemoveFile(temporary);
        return 3;
    }
    if (!osReplaceFile(temporary, fileName)) {
        osRemoveFile(temporary);
        return 2;
    }
    return osSyncFolder(name.folder) ? 0 : 3;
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
    std::vector<std::string> entries;
    if (!osListFolder(name.folder, entries)) {
        return 0;
    }
    int removed = 0;
    for (const std::string& entryName : entries) {
        if (entryName.size() != prefix.size() + suffixLength || !entryName.starts_with(prefix) ||
            !std::all_of(entryName.begin() + static_cast<ptrdiff_t>(prefix.size()), entryName.end(),
                         isSuffixCharacter)) {
            continue;
        }
        // A symbolic link is never taken for one of our files.
        const std::string path = name.folder + "/" + entryName;
        if (osIsPlainFile(path) && osRemoveFile(path)) {
            ++removed;
        }
    }
    return removed;
}

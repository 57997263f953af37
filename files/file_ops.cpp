// Bounded whole-file reads, appends of whole lines, and file replacement
// through a synced temporary file renamed over the old one, so that a failed
// or interrupted save never leaves a damaged file under the real name.
#include "files/file_ops.h"
#include "files/os_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <random>
#include <string_view>

namespace {

constexpr size_t suffixLength = 6;
constexpr int createAttempts = 100;
// A save whose temporary file vanished before its rename starts again, this
// many times in all (only a file system without locks lets that happen).
constexpr int saveAttempts = 3;
// Keeps ".<name>.velmarrow-tmp-XXXXXX" within the 255 bytes a file name may have.
constexpr size_t longestPrefixedName = 200;
constexpr std::string_view temporaryMarker = ".velmarrow-tmp-";
constexpr std::string_view suffixAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint8_t lineFeed = 0x0A;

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

// The name a save writes: the target of a symbolic link when the link ends
// at a regular file, so that the link stays; otherwise the name itself (a
// link to a device, a FIFO or nothing is replaced, never followed).
std::string saveTarget(const std::string& fileName)
{
    const std::string target = osResolveLinks(fileName);
    if (target.empty() || target == fileName || osEntryType(target) != OsEntryType::RegularFile) {
        return fileName;
    }
    return target;
}

uint64_t sizeOf(const FileContent& content)
{
    return content.fill ? content.sizeBytes : content.bytes.size();
}

// Writes all of the content at fd's position; false when a write fails.
bool writeContent(int fd, const FileContent& content)
{
    if (!content.fill) {
        return osWriteAll(fd, content.bytes.data(), content.bytes.size()) == content.bytes.size();
    }
    constexpr size_t pieceBytes = 64 * 1024;
    std::vector<uint8_t> piece;
    try {
        piece.resize(static_cast<size_t>(std::min<uint64_t>(content.sizeBytes, pieceBytes)));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    for (uint64_t done = 0; done < content.sizeBytes;) {
        const auto count =
            static_cast<size_t>(std::min<uint64_t>(content.sizeBytes - done, pieceBytes));
        content.fill(done, std::span<uint8_t>(piece.data(), count));
        if (osWriteAll(fd, piece.data(), count) != count) {
            return false;
        }
        done += count;
    }
    return true;
}

// Closes after a failed step, keeping that step's errno.
void closeKeepingError(int fd)
{
    const int error = errno;
    osClose(fd);
    errno = error;
}

// Writes the whole content over the old file's own bytes: for the cases a
// rename cannot serve. A failure part-way leaves a mix of old and new.
int writeInPlace(const std::string& fileName, const FileContent& content)
{
    const int fd = osOpenRegularFile(fileName, OsOpenMode::Overwrite);
    if (fd < 0) {
        return 2;
    }
    const bool written = writeContent(fd, content) && osSyncFile(fd) &&
                         osTruncate(fd, sizeOf(content)) && osSyncFile(fd);
    if (!written) {
        closeKeepingError(fd);
        return 3;
    }
    return osClose(fd) ? 0 : 3;
}

enum class Attempt : uint8_t { Done, InPlace, Again };

struct SaveOutcome {
    Attempt next = Attempt::Done;
    int result = 0;
};

// The temporary file of the save under way, for removeSaveUnderWay: its name
// is noted before it is made and counts once the file is ours.
struct SaveUnderWay {
    std::array<char, 4096> name{};
    volatile std::sig_atomic_t ours = 0;
};
SaveUnderWay saveUnderWay;

// False when the name is too long to note: such a save is not removed on a
// signal, only by the next clean-up.
bool noteTemporary(const std::string& temporary)
{
    saveUnderWay.ours = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (temporary.size() >= saveUnderWay.name.size()) {
        return false;
    }
    std::memcpy(saveUnderWay.name.data(), temporary.c_str(), temporary.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

void forgetTemporary()
{
    saveUnderWay.ours = 0;
}

// After a failed step: the temporary file goes, the step's errno stays.
void dropTemporary(const std::string& temporary, int fd)
{
    const int error = errno;
    if (fd >= 0) {
        osClose(fd);
    }
    osRemoveFile(temporary);
    forgetTemporary();
    errno = error;
}

SaveOutcome saveThroughTemporary(const std::string& fileName, const SplitName& name,
                                 const OsFileInfo& old, const FileContent& content)
{
    // Only a regular file hands on its owner and bits; what replaces a FIFO
    // or a device is a new file.
    const bool replacing = old.type == OsEntryType::RegularFile;
    const std::string prefix = name.folder + "/" + saveFilePrefix(name.base);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < createAttempts && fd < 0; ++attempt) {
        temporary = prefix + randomSuffix();
        const bool noted = noteTemporary(temporary);
        // Private until it has the old file's bits, which may be narrower
        // than a new file's. A signal that would end the process waits
        // until the file is noted as ours, so its handler removes it.
        osHoldEndingSignals();
        fd = osOpenRegularFile(temporary, replacing ? OsOpenMode::CreateLockedPrivate
                                                    : OsOpenMode::CreateLocked);
        const int error = errno;
        saveUnderWay.ours = fd >= 0 && noted ? 1 : 0;
        osReleaseEndingSignals();
        errno = error;
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            // A folder that refuses new files, holding a file we may write.
            const bool refused = errno == EACCES || errno == EPERM;
            if (refused && replacing) {
                return {Attempt::InPlace, 0};
            }
            return {Attempt::Done, 2};
        }
    }
    if (fd < 0) {
        return {Attempt::Done, 2};
    }

    // The owner first: giving a file away clears its set-id bits.
    const bool kept =
        !replacing || (osSetOwner(fd, old) && osSetPermissions(fd, old.permissionBits));
    const bool written = kept && writeContent(fd, content) && osSyncFile(fd);
    if (!written) {
        dropTemporary(temporary, fd);
        return {Attempt::Done, 3};
    }
    // The lock stays until the rename where the system lets a locked file be
    // renamed: a clean-up running meanwhile in another instance leaves the
    // file alone.
    const bool open = !osRenameNeedsClosedFile;
    if (!open && !osClose(fd)) {
        dropTemporary(temporary, -1);
        return {Attempt::Done, 3};
    }
    if (!osReplaceFile(temporary, fileName)) {
        const int error = errno;
        const bool vanished = osEntryType(temporary) == OsEntryType::Missing;
        dropTemporary(temporary, open ? fd : -1);
        errno = error;
        return vanished ? SaveOutcome{Attempt::Again, 2} : SaveOutcome{Attempt::Done, 2};
    }
    forgetTemporary();
    // A close error after a successful write and sync loses nothing: the
    // data are on the disk and now under the real name.
    if (open) {
        static_cast<void>(osClose(fd));
    }
    // The new file is in place: a folder that refuses to be synced (EINVAL on
    // some file systems) does not undo that.
    static_cast<void>(osSyncFolder(name.folder));
    return {Attempt::Done, 0};
}

} // namespace

std::string saveFilePrefix(const std::string& baseName)
{
    // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) about a
    // literal put in front of a temporary string.
    std::string prefix = ".";
    prefix.append(baseName, 0, longestPrefixedName);
    prefix += temporaryMarker;
    return prefix;
}

int openFileBounded(const std::string& fileName, size_t limitBytes, int& fd, uint64_t& sizeBytes)
{
    fd = -1;
    sizeBytes = 0;
    if (!usableName(fileName)) {
        errno = ENOENT;
        return 2;
    }
    // A FIFO, a device or a folder is never read, so nothing blocks.
    const int opened = osOpenRegularFile(fileName, OsOpenMode::Read);
    if (opened < 0) {
        return 2;
    }
    if (!osFileSize(opened, sizeBytes)) {
        closeKeepingError(opened);
        return 2;
    }
    if (sizeBytes > limitBytes) {
        osClose(opened);
        errno = EFBIG;
        return 3;
    }
    fd = opened;
    return 0;
}

bool readAllAt(int fd, uint64_t offset, std::span<uint8_t> into)
{
    for (size_t done = 0; done < into.size();) {
        const long long got = osReadAt(fd, offset + done, into.data() + done, into.size() - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

int readFileBounded(const std::string& fileName, size_t limitBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    int fd = -1;
    uint64_t sizeBytes = 0;
    if (const int opened = openFileBounded(fileName, limitBytes, fd, sizeBytes); opened != 0) {
        return opened;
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
                    errno = EFBIG;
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
        errno = ENOMEM;
        result = 3;
    }
    if (result != 0) {
        closeKeepingError(fd);
        bytes.clear();
        return result;
    }
    osClose(fd);
    bytes.resize(done);
    return 0;
}

int replaceFile(const std::string& fileName, std::span<const uint8_t> bytes)
{
    FileContent content;
    content.bytes = bytes;
    return replaceFile(fileName, content);
}

int replaceFile(const std::string& fileName, const FileContent& content)
{
    if (!usableName(fileName)) {
        errno = ENOENT;
        return 2;
    }
    const std::string target = saveTarget(fileName);
    const SplitName name = splitName(target);
    // What opening the old file for writing would refuse, renaming over it
    // would not: keep refusing a folder and a file we may not write.
    const OsFileInfo old = osFileInfo(target);
    if (name.base.empty() || old.type == OsEntryType::Folder) {
        errno = EISDIR;
        return 2;
    }
    if (old.type != OsEntryType::Missing && !osWritable(target)) {
        return 2; // with the refusal's errno
    }
    // A rename would give this name a new file and leave the other names
    // with the old one.
    if (old.type == OsEntryType::RegularFile && old.linkCount > 1) {
        return writeInPlace(target, content);
    }
    SaveOutcome outcome;
    for (int attempt = 0; attempt < saveAttempts; ++attempt) {
        outcome = saveThroughTemporary(target, name, old, content);
        if (outcome.next == Attempt::InPlace) {
            return writeInPlace(target, content);
        }
        if (outcome.next == Attempt::Done) {
            break;
        }
    }
    return outcome.result;
}

int removeStaleSaveFiles(const std::string& fileName)
{
    if (!usableName(fileName)) {
        return 0;
    }
    const std::string target = saveTarget(fileName);
    const SplitName name = splitName(target);
    if (name.base.empty()) {
        return 0;
    }
    const uint32_t owner = osFileInfo(target).ownerId;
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
        // Only a plain file of ours that no save holds locked.
        if (osRemoveUnusedFile(name.folder + "/" + entryName, owner)) {
            ++removed;
        }
    }
    return removed;
}

void removeSaveUnderWay()
{
    if (saveUnderWay.ours != 0) {
        osRemoveFileNow(saveUnderWay.name.data());
    }
}

bool endsInsideLine(const std::string& fileName)
{
    const int descriptor = osOpenRegularFile(fileName, OsOpenMode::Read);
    if (descriptor < 0) {
        return false;
    }
    uint64_t sizeBytes = 0;
    uint8_t lastByte = lineFeed;
    if (osFileSize(descriptor, sizeBytes) && sizeBytes > 0) {
        static_cast<void>(osReadAt(descriptor, sizeBytes - 1, &lastByte, 1));
    }
    osClose(descriptor);
    return lastByte != lineFeed;
}

int appendWhole(int descriptor, const std::string& data)
{
    uint64_t sizeBefore = 0;
    const bool sizeKnown = osFileSize(descriptor, sizeBefore);
    const size_t written = osWriteAll(descriptor, data.data(), data.size());
    if (written == data.size()) {
        return 0;
    }
    uint64_t sizeAfter = 0;
    if (written > 0 && sizeKnown && osFileSize(descriptor, sizeAfter) &&
        sizeAfter == sizeBefore + written) {
        static_cast<void>(osTruncate(descriptor, sizeBefore));
    }
    return 3;
}

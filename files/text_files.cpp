// The file table and its text streams, on the descriptors of os_file.h with
// our own 8192-byte read buffer; appends go through file_ops.h.
#include "files/file_ops.h"
#include "files/files.h"
#include "files/os_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr size_t streamBufferSize = 8192;
constexpr size_t pushBackLimit = 4;
constexpr uint8_t carriageReturn = 0x0D;
constexpr uint8_t lineFeed = 0x0A;
constexpr uint8_t endOfFileMark = 0x1A;

struct FileEntry {
    bool open = false;
    FileMode mode = FileMode::Input;
    int descriptor = -1; // -1 for a memory file
    uint64_t serial = 0;
    std::string memory; // a memory file's data
    size_t memoryPosition = 0;
    std::vector<uint8_t> buffer; // input only
    size_t bufferPosition = 0;
    size_t bufferEnd = 0;
    bool dataEnded = false; // end of file, 0x1A or a read error: nothing more is read
    std::array<uint8_t, pushBackLimit> pushBack{};
    size_t pushBackCount = 0; // the byte handed back last is pushBack[pushBackCount - 1]
    // Append only: the file ends inside a line (a line cut short when the
    // program was killed mid-write, or a user's last line without its end),
    // so the next line starts with a line end of its own.
    bool endsInsideLine = false;
    // Append only: the name of the file when this opening made it. If an
    // append failed and the file is still empty at the close, it goes again:
    // a failed append leaves nothing behind.
    std::string createdName;
    bool appendFailed = false;
};

struct FileTable {
    std::array<FileEntry, lastFileNumber> entries{};
    uint64_t lastSerial = 0;
};

FileTable& fileTable()
{
    static FileTable table;
    return table;
}

bool validNumber(int fileNumber)
{
    return fileNumber >= firstFileNumber && fileNumber <= lastFileNumber;
}

FileEntry& entryOf(int fileNumber)
{
    return fileTable().entries[static_cast<size_t>(fileNumber - firstFileNumber)];
}

FileEntry* openEntry(int fileNumber)
{
    if (!validNumber(fileNumber)) {
        return nullptr;
    }
    FileEntry& entry = entryOf(fileNumber);
    return entry.open ? &entry : nullptr;
}

// The entry that a source names, while that same opening is still open.
FileEntry* sourceEntry(const FileSource& source)
{
    FileEntry* entry = openEntry(source.fileNumber);
    if (entry == nullptr || entry->serial != source.serial || entry->mode != FileMode::Input) {
        return nullptr;
    }
    return entry;
}

void closeEntry(FileEntry& entry)
{
    // Nothing is buffered for writing, so nothing is lost here.
    if (entry.appendFailed && !entry.createdName.empty()) {
        osCloseRemovingIfEmpty(entry.descriptor, entry.createdName);
    } else if (entry.descriptor >= 0) {
        osClose(entry.descriptor);
    }
    entry = FileEntry{};
}

int fillEntry(FileEntry& entry, FileMode mode, int descriptor, std::string memory)
{
    try {
        if (mode == FileMode::Input) {
            entry.buffer.resize(streamBufferSize);
        }
        entry.memory = std::move(memory);
    } catch (const std::bad_alloc&) {
        if (descriptor >= 0) {
            osClose(descriptor);
        }
        entry = FileEntry{};
        return 2;
    }
    entry.open = true;
    entry.mode = mode;
    entry.descriptor = descriptor;
    entry.serial = ++fileTable().lastSerial;
    return 0;
}

// Opens without blocking and keeps the descriptor only for a regular file.
// created tells whether an append made the file.
int openRegularFile(const std::string& fileName, FileMode mode, bool& created)
{
    created = false;
    if (mode == FileMode::Input) {
        return osOpenRegularFile(fileName, OsOpenMode::Read);
    }
    const int descriptor = osOpenRegularFile(fileName, OsOpenMode::AppendNew);
    if (descriptor >= 0 || errno != EEXIST) {
        created = descriptor >= 0;
        return descriptor;
    }
    return osOpenRegularFile(fileName, OsOpenMode::Append);
}

// Loads the next block of data into the buffer; false at the end or on error.
bool refill(FileEntry& entry)
{
    if (entry.dataEnded) {
        return false;
    }
    size_t count = 0;
    if (entry.descriptor < 0) {
        count = std::min(streamBufferSize, entry.memory.size() - entry.memoryPosition);
        std::memcpy(entry.buffer.data(), entry.memory.data() + entry.memoryPosition, count);
        entry.memoryPosition += count;
    } else {
        const long long result = osRead(entry.descriptor, entry.buffer.data(), streamBufferSize);
        count = result > 0 ? static_cast<size_t>(result) : 0;
    }
    entry.bufferPosition = 0;
    entry.bufferEnd = count;
    if (count == 0) {
        entry.dataEnded = true;
    }
    return count > 0;
}

int peekRawByte(FileEntry& entry)
{
    if (entry.bufferPosition == entry.bufferEnd && !refill(entry)) {
        return endOfData;
    }
    return entry.buffer[entry.bufferPosition];
}

} // namespace

int openFile(const std::string& fileName, FileMode mode, int fileNumber)
{
    if (!validNumber(fileNumber) || entryOf(fileNumber).open) {
        return 1;
    }
    bool created = false;
    const int descriptor = openRegularFile(fileName, mode, created);
    if (descriptor < 0) {
        return 2;
    }
    const int result = fillEntry(entryOf(fileNumber), mode, descriptor, {});
    if (result == 0 && mode == FileMode::Append) {
        FileEntry& entry = entryOf(fileNumber);
        entry.endsInsideLine = !created && endsInsideLine(fileName);
        try {
            entry.createdName = created ? fileName : std::string();
        } catch (const std::bad_alloc&) {
            // Without its name an empty file made here stays if the append fails.
        }
    }
    return result;
}

int openMemoryFile(const std::string& contents, int fileNumber)
{
    if (!validNumber(fileNumber) || entryOf(fileNumber).open) {
        return 1;
    }
    return fillEntry(entryOf(fileNumber), FileMode::Input, -1, contents);
}

int printLine(int fileNumber, const std::string& text)
{
    FileEntry* entry = openEntry(fileNumber);
    if (entry == nullptr || entry->mode != FileMode::Append) {
        return 1;
    }
    const std::string lineEnd = {static_cast<char>(carriageReturn), static_cast<char>(lineFeed)};
    std::string line;
    try {
        line.reserve(text.size() + 4);
        if (entry->endsInsideLine) {
            line = lineEnd;
        }
        line += text;
        line += lineEnd;
    } catch (const std::bad_alloc&) {
        entry->appendFailed = true;
        errno = ENOMEM;
        return 3;
    }
    const int result = appendWhole(entry->descriptor, line);
    if (result == 0) {
        entry->endsInsideLine = false;
    } else {
        entry->appendFailed = true;
    }
    return result;
}

int closeFile(int fileNumber)
{
    FileEntry* entry = openEntry(fileNumber);
    if (entry == nullptr) {
        return 1;
    }
    closeEntry(*entry);
    return 0;
}

void closeAllFiles()
{
    for (FileEntry& entry : fileTable().entries) {
        if (entry.open) {
            closeEntry(entry);
        }
    }
}

int getInputSource(int fileNumber, FileSource& source)
{
    const FileEntry* entry = openEntry(fileNumber);
    if (entry == nullptr || entry->mode != FileMode::Input) {
        return 1;
    }
    source = FileSource{fileNumber, entry->serial};
    return 0;
}

int readByte(const FileSource& source)
{
    FileEntry* entry = sourceEntry(source);
    if (entry == nullptr) {
        return endOfData;
    }
    if (entry->pushBackCount > 0) {
        return entry->pushBack[--entry->pushBackCount];
    }
    const int byte = peekRawByte(*entry);
    if (byte == endOfData) {
        return endOfData;
    }
    ++entry->bufferPosition;
    if (byte == endOfFileMark) {
        entry->dataEnded = true;
        entry->bufferPosition = entry->bufferEnd;
        return endOfData;
    }
    if (byte == carriageReturn && peekRawByte(*entry) == lineFeed) {
        ++entry->bufferPosition;
        return lineFeed;
    }
    return byte;
}

int unreadByte(const FileSource& source, uint8_t byte)
{
    FileEntry* entry = sourceEntry(source);
    if (entry == nullptr) {
        return 1;
    }
    if (entry->pushBackCount == pushBackLimit) {
        return 3;
    }
    entry->pushBack[entry->pushBackCount++] = byte;
    return 0;
}

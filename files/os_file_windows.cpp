// Windows: C runtime descriptors in binary mode, opened by UTF-16 name.
#include "os_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The C runtime counts in unsigned int.
constexpr size_t largestTransfer = size_t{1} << 30;

// A name that is empty, holds a zero byte or is no UTF-8 names no file.
bool toWide(const std::string& name, std::wstring& wide)
{
    if (name.empty() || name.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    const int size = static_cast<int>(name.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (length <= 0) {
        errno = ENOENT;
        return false;
    }
    wide.assign(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), length);
    return true;
}

std::string toUtf8(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

DWORD attributesOf(const std::string& name)
{
    std::wstring wide;
    return toWide(name, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

} // namespace

const char* const osFolderSeparators = "/\\";

int osOpenRegularFile(const std::string& name, OsOpenMode mode)
{
    std::wstring wide;
    if (!toWide(name, wide)) {
        return -1;
    }
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
    case OsOpenMode::Read:
        flags |= _O_RDONLY;
        break;
    case OsOpenMode::Append:
        flags |= _O_WRONLY | _O_APPEND | _O_CREAT;
        break;
    case OsOpenMode::CreateNew:
        flags |= _O_WRONLY | _O_CREAT | _O_EXCL;
        break;
    }
    const int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0 || mode == OsOpenMode::CreateNew) {
        return fd;
    }
    // Opening a pipe or a device does not wait, but reading one would.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool osClose(int fd)
{
    return _close(fd) == 0;
}

long long osRead(int fd, void* buffer, size_t count)
{
    return _read(fd, buffer, static_cast<unsigned>(std::min(count, largestTransfer)));
}

long long osWrite(int fd, const void* data, size_t count)
{
    return _write(fd, data, static_cast<unsigned>(std::min(count, largestTransfer)));
}

long long osReadAt(int fd, uint64_t offset, void* buffer, size_t count)
{
    // Only used on descriptors of our own that nothing else reads, so moving
    // their position is harmless.
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return osRead(fd, buffer, count);
}

bool osFileSize(int fd, uint64_t& sizeBytes)
{
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0 || status.st_size < 0) {
        return false;
    }
    sizeBytes = static_cast<uint64_t>(status.st_size);
    return true;
}

bool osTruncate(int fd, uint64_t sizeBytes)
{
    return _chsize_s(fd, static_cast<long long>(sizeBytes)) == 0;
}

// FlushFileBuffers underneath.
bool osSyncFile(int fd)
{
    return _commit(fd) == 0;
}

OsEntryType osEntryType(const std::string& name)
{
    const DWORD attributes = attributesOf(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return OsEntryType::Missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return OsEntryType::Folder;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? OsEntryType::Other
                                                     : OsEntryType::RegularFile;
}

bool osIsPlainFile(const std::string& name)
{
    const DWORD attributes = attributesOf(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool osWritable(const std::string& name)
{
    std::wstring wide;
    return toWide(name, wide) && _waccess(wide.c_str(), 2) == 0;
}

bool osListFolder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    std::wstring pattern;
    if (!toWide(folder, pattern)) {
        return false;
    }
    pattern += L"\\*";
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(toUtf8(entry.cFileName));
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
}

bool osRemoveFile(const std::string& name)
{
    std::wstring wide;
    return toWide(name, wide) && DeleteFileW(wide.c_str()) != 0;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
bool osReplaceFile(const std::string& from, const std::string& to)
{
    std::wstring wideFrom;
    std::wstring wideTo;
    return toWide(from, wideFrom) && toWide(to, wideTo) &&
           MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The replace was written through: no folder to sync.
bool osSyncFolder(const std::string&)
{
    return true;
}

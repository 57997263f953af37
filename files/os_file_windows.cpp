// Windows: C runtime descriptors in binary mode, opened by UTF-16 name.
#include "files/file_ops.h"
#include "files/os_file.h"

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

// Creates a new file open for writing that no one else may delete or rename
// while it is open: no FILE_SHARE_DELETE.
int createLocked(const std::wstring& wide)
{
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                            : ENOENT;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        errno = EIO;
    }
    return fd;
}

} // namespace

const char* const osFolderSeparators = "/\\";
const bool osRenameNeedsClosedFile = true;

int osOpenRegularFile(const std::string& name, OsOpenMode mode)
{
    if (osFaultHits(OsCall::Open)) {
        return -1;
    }
    std::wstring wide;
    if (!toWide(name, wide)) {
        return -1;
    }
    if (mode == OsOpenMode::CreateLocked || mode == OsOpenMode::CreateLockedPrivate) {
        return createLocked(wide);
    }
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
    case OsOpenMode::Read:
        flags |= _O_RDONLY;
        break;
    case OsOpenMode::Append:
        flags |= _O_WRONLY | _O_APPEND | _O_CREAT;
        break;
    case OsOpenMode::AppendNew:
        flags |= _O_WRONLY | _O_APPEND | _O_CREAT | _O_EXCL;
        break;
    case OsOpenMode::Overwrite:
    case OsOpenMode::CreateLocked:
    case OsOpenMode::CreateLockedPrivate:
        flags |= _O_WRONLY;
        break;
    }
    const int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        // The runtime says only "access denied" for a folder.
        const int error = errno;
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        errno = error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? EISDIR
                    : error;
        return fd;
    }
    // Opening a pipe or a device does not wait, but reading one would.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        _close(fd);
        errno = notRegularFileError;
        return -1;
    }
    return fd;
}

bool osClose(int fd)
{
    const bool failing = osFaultHits(OsCall::Close);
    return _close(fd) == 0 && !failing;
}

// Windows removes no file that is open: the file is closed first, then
// removed only if its name still leads to that same, empty file.
bool osCloseRemovingIfEmpty(int fd, const std::string& name)
{
    BY_HANDLE_FILE_INFORMATION opened{};
    const bool empty =
        GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &opened) != 0 &&
        opened.nFileSizeHigh == 0 && opened.nFileSizeLow == 0;
    const bool closed = osClose(fd);
    std::wstring wide;
    if (!empty || !toWide(name, wide)) {
        return closed;
    }
    const HANDLE named = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return closed;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    if (GetFileInformationByHandle(named, &now) != 0 &&
        now.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
        now.nFileIndexHigh == opened.nFileIndexHigh && now.nFileIndexLow == opened.nFileIndexLow &&
        now.nFileSizeHigh == 0 && now.nFileSizeLow == 0) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(named, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(named);
    return closed;
}

long long osRead(int fd, void* buffer, size_t count)
{
    if (osFaultHits(OsCall::Read)) {
        return -1;
    }
    return _read(fd, buffer, static_cast<unsigned>(std::min(count, largestTransfer)));
}

long long osWrite(int fd, const void* data, size_t count)
{
    if (osFaultHits(OsCall::Write)) {
        return -1;
    }
    return _write(fd, data, static_cast<unsigned>(std::min(count, largestTransfer)));
}

long long osReadAt(int fd, uint64_t offset, void* buffer, size_t count)
{
    // Only used on descriptors of our own that nothing else reads, so moving
    // their position is harmless.
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return osRead(fd, buffer, count); // counted as a read there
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
    if (osFaultHits(OsCall::Truncate)) {
        return false;
    }
    return _chsize_s(fd, static_cast<long long>(sizeBytes)) == 0;
}

// FlushFileBuffers underneath.
bool osSyncFile(int fd)
{
    if (osFaultHits(OsCall::Sync)) {
        return false;
    }
    return _commit(fd) == 0;
}

OsFileInfo osFileInfo(const std::string& name)
{
    OsFileInfo info;
    const DWORD attributes = attributesOf(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return info;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.type = OsEntryType::Folder;
        return info;
    }
    info.type =
        (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? OsEntryType::Other : OsEntryType::RegularFile;
    info.linkCount = 1;
    std::wstring wide;
    if (info.type == OsEntryType::RegularFile && toWide(name, wide)) {
        HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION details{};
        if (handle != INVALID_HANDLE_VALUE) {
            if (GetFileInformationByHandle(handle, &details) != 0) {
                info.linkCount = details.nNumberOfLinks;
            }
            CloseHandle(handle);
        }
    }
    return info;
}

OsEntryType osEntryType(const std::string& name)
{
    return osFileInfo(name).type;
}

// Windows links (reparse points) are opened through by the calls below
// already, and a replace of one replaces the link: nothing is resolved here.
std::string osResolveLinks(const std::string& name)
{
    return name;
}

bool osWritable(const std::string& name)
{
    std::wstring wide;
    return toWide(name, wide) && _waccess(wide.c_str(), 2) == 0;
}

// ReplaceFileW keeps the old file's owner and permissions.
bool osSetOwner(int, const OsFileInfo&)
{
    return !osFaultHits(OsCall::SetOwner);
}

bool osSetPermissions(int, uint32_t)
{
    return !osFaultHits(OsCall::SetPermissions);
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

// Fails while a save holds the file open, as it holds it without
// FILE_SHARE_DELETE; a link or a folder is never removed.
bool osRemoveUnusedFile(const std::string& name, uint32_t)
{
    const DWORD attributes = attributesOf(name);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    std::wstring wide;
    return toWide(name, wide) && DeleteFileW(wide.c_str()) != 0;
}

// No signal handler runs here: a console's Ctrl+C handler is a thread of its
// own. (A save's temporary file is held open without share-delete, so it
// goes only once the save has closed it.)
void osRemoveFileNow(const char* name)
{
    osRemoveFile(name);
}

void osHoldEndingSignals() {}

void osReleaseEndingSignals() {}

// ReplaceFileW over an existing file keeps its attributes, owner and
// permissions; MoveFileExW, written through, where there is none.
bool osReplaceFile(const std::string& from, const std::string& to)
{
    if (osFaultHits(OsCall::Rename)) {
        return false;
    }
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!toWide(from, wideFrom) || !toWide(to, wideTo)) {
        return false;
    }
    if (GetFileAttributesW(wideTo.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(wideTo.c_str(), wideFrom.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        // Only an old file gone meanwhile leaves the move below to do.
        if (error != ERROR_FILE_NOT_FOUND) {
            errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
            return false;
        }
    }
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    errno = GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return false;
}

// Windows has no folder sync; the move above is written through.
bool osSyncFolder(const std::string&)
{
    return !osFaultHits(OsCall::SyncFolder);
}

// Text files addressed by a file number from 1 to 254 (0 is the console and
// is never opened here). Input files are read as text: CR LF arrives as LF,
// a lone CR as it is, and a byte 0x1A ends the data. Append files get whole
// lines, each its bytes followed by CR LF.
//
// Results: 0 success, 1 the number is out of range or in the wrong state,
// 2 the file cannot be opened or created, 3 a read or write failed. Only the
// program's thread uses these operations.
#pragma once

#include <cstdint>
#include <string>

enum class FileMode : uint8_t { Input, Append };

inline constexpr int firstFileNumber = 1;
inline constexpr int lastFileNumber = 254;
inline constexpr int endOfData = -1;

// Input: the file must exist and be a regular file (a FIFO or a directory is
// refused with 2 without blocking). Append: created 0644 (less the umask)
// when missing; an existing file keeps its contents.
int openFile(const std::string& fileName, FileMode mode, int fileNumber);
// Writes text (every byte, 0 included) and CR LF to the end of the file in
// one write, at once: 3 when the write fails, and then no part of the line
// is left in the file. 1 when the number is not open for appending. When the
// file ends inside a line (one cut short by a crash), the new line starts
// with a CR LF of its own rather than running on from it.
int printLine(int fileNumber, const std::string& text);
int closeFile(int fileNumber);
// Closes every file that is still open; the end of the program calls it.
void closeAllFiles();

// The field reader's side. A source names one opening of an input file: once
// that file is closed the source gives endOfData for good, even when its
// number is opened again.
struct FileSource {
    int fileNumber = 0;
    uint64_t serial = 0;
};
// 0 and the source of an input file that is open, or 1 (source unchanged).
int getInputSource(int fileNumber, FileSource& source);
// The next byte 0 to 255: the byte handed back last, if any, else the next
// byte of the data; endOfData at the end, after a read error and once the
// source's file is closed.
int readByte(const FileSource& source);
// Hands a byte back to be read again first. Up to 4 are kept: a fifth is
// dropped with 3. 1 when the source's file is closed.
int unreadByte(const FileSource& source, uint8_t byte);

// For tests and the fuzzer: opens an input file whose data are these bytes,
// read through the same buffer and text rules as a file on disk.
int openMemoryFile(const std::string& contents, int fileNumber);

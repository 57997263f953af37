// The command-line program: hiding and reading a message without a window.
//   velmarrow hide (--message TEXT | --from FILE) [--password-stdin |
//                  --password-file FILE] [--format bmp|png] [IMAGE | -]
//   velmarrow read [--password-stdin | --password-file FILE] [--append FILE] [IMAGE | -]
// Exit status 0 on success, 1 on refused input or a file that cannot be read
// or written (one line on standard error, no file written or changed), 2 on a
// usage error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How reading a password's line ended.
enum class LineRead : uint8_t {
    Line,    // a line, without its line end
    NoLine,  // nothing to read: the input's end at once, or no terminal
    TooLong, // no line end within passwordLineLimitBytes()
};

// The most bytes a password's line is read to, its line end left out: the
// longest password a picture can be read back with, every character as long
// as UTF-8 makes one, and the CR of a CR LF. Nothing longer is ever read, from
// any source of a password.
size_t passwordLineLimitBytes();

// Reads a password's line through nextByte (the next byte, 0 to 255, or -1
// at the end of the input), at most passwordLineLimitBytes() and its line
// end: LF or CR LF ends a line, and the end of the input ends the last one.
LineRead readPasswordLine(const std::function<int()>& nextByte, std::string& line);

// Where the command line meets the world, so that tests can stand in for it.
struct CommandIo {
    // The next byte of standard input, or -1 at its end.
    std::function<int()> readInputByte;
    // All of standard input as bytes, for a picture given as "-"; false when
    // a read fails or there are more than limitBytes.
    std::function<bool(size_t limitBytes, std::vector<uint8_t>& bytes)> readInputBytes;
    // Asks on the terminal without echo: NoLine when there is no terminal.
    std::function<LineRead(const std::string& prompt, std::string& answer)> askTerminal;
    std::string out;           // for standard output
    bool outIsPicture = false; // out holds a picture's bytes, to pass untranslated
    std::string err;           // for standard error
};

// Why a file or stream could not be used, for the one line that says so: the
// system's own words for errorCode (an errno), lower-cased.
std::string systemReason(int errorCode);

// The arguments after the program's name, as UTF-8.
int runCommand(const std::vector<std::string>& arguments, CommandIo& io);

// runCommand on the process's own standard streams and terminal.
int runCommandLineProgram(const std::vector<std::string>& arguments);

// The program's usage text, as --help prints it.
const std::string& usageText();

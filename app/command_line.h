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

// Where the command line meets the world, so that tests can stand in for it.
struct CommandIo {
    // The first line of standard input without its line end; false at once
    // at the end of the input.
    std::function<bool(std::string& line)> readInputLine;
    // All of standard input as bytes, for a picture given as "-"; false when
    // a read fails or there are more than limitBytes.
    std::function<bool(size_t limitBytes, std::vector<uint8_t>& bytes)> readInputBytes;
    // Asks on the terminal without echo; false when there is no terminal.
    std::function<bool(const std::string& prompt, std::string& answer)> askTerminal;
    std::string out;           // for standard output
    bool outIsPicture = false; // out holds a picture's bytes, to pass untranslated
    std::string err;           // for standard error
};

// The arguments after the program's name, as UTF-8.
int runCommand(const std::vector<std::string>& arguments, CommandIo& io);

// runCommand on the process's own standard streams and terminal.
int runCommandLineProgram(const std::vector<std::string>& arguments);

// The program's usage text, as --help prints it.
const std::string& usageText();

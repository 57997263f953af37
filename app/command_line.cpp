#include "app/command_line.h"

#include "app/bytes.h"
#include "app/layout.h"
#include "console/console.h"
#include "console/encoding.h"
#include "console/pixels.h"
#include "files/file_ops.h"
#include "files/files.h"
#include "imaging/drawing.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#ifndef VELMARROW_VERSION
#define VELMARROW_VERSION "unknown"
#endif

namespace {

constexpr const char* defaultImage = "WhiteSample.bmp";
constexpr size_t messageLimit = messageImageHeight;
constexpr int fileNumber = 1;
// The read screen's rows 2 to 37 hold the asterisks of a longer password
// only by scrolling, which would move what the menu decodes.
static_assert(longestPasswordCharacters == 36 * 100 - 1);
constexpr int passwordRow = 2;

struct Failure {
    int status = 1;
    std::string line;
};

// A usage error names the problem and where to look.
Failure usage(const std::string& problem)
{
    return {2, problem + " (see velmarrow --help)"};
}

struct Options {
    std::string command;
    std::optional<std::string> message;
    std::optional<std::string> from;
    std::optional<std::string> append;
    bool passwordFromInput = false;
    std::optional<std::string> image;
};

// --name VALUE or --name=VALUE.
bool takeValue(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
               std::optional<std::string>& value, std::optional<Failure>& failure)
{
    const std::string& argument = arguments[i];
    std::string given;
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            failure = usage(name + " needs a value");
            return true;
        }
        given = arguments[++i];
    } else if (argument.starts_with(name + "=")) {
        given = argument.substr(name.size() + 1);
    } else {
        return false;
    }
    if (value) {
        failure = usage(name + " is given twice");
    }
    value = given;
    return true;
}

std::optional<Failure> parseOptions(const std::vector<std::string>& arguments, Options& options)
{
    options.command = arguments[0];
    const bool hiding = options.command == "hide";
    if (!hiding && options.command != "read") {
        return usage("unknown command \"" + options.command + "\"");
    }
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::optional<Failure> failure;
        if (!optionsEnded && argument.starts_with("-") && argument != "-") {
            if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "--password-stdin") {
                options.passwordFromInput = true;
            } else if (hiding && takeValue(arguments, i, "--message", options.message, failure)) {
            } else if (hiding && takeValue(arguments, i, "--from", options.from, failure)) {
            } else if (!hiding && takeValue(arguments, i, "--append", options.append, failure)) {
            } else {
                return usage("unknown option \"" + argument + "\" for " + options.command);
            }
            if (failure) {
                return failure;
            }
        } else if (options.image) {
            return usage("more than one IMAGE given");
        } else {
            options.image = argument;
        }
    }
    if (hiding && options.message.has_value() == options.from.has_value()) {
        return usage("hide takes either --message TEXT or --from FILE");
    }
    return std::nullopt;
}

// A character for a person: its code page 437 glyph, or its code alone when
// it is a control code.
std::string showCharacter(uint8_t code)
{
    std::string shown = "code " + std::to_string(code);
    if (code >= 32 && code != 127) {
        shown = "\"" + codePage437ToUtf8(std::string(1, static_cast<char>(code))) + "\" (" + shown +
                ")";
    }
    return shown;
}

std::optional<Failure> checkMessage(const std::string& message)
{
    if (message.size() > messageLimit) {
        return Failure{1, "the message has " + std::to_string(message.size()) +
                              " characters; a picture holds at most 600"};
    }
    if (const size_t bad = firstRefusedMessageCharacter(message)) {
        return Failure{1, "character " + std::to_string(bad) + " of the message, " +
                              showCharacter(static_cast<uint8_t>(message[bad - 1])) +
                              ", cannot be hidden (codes 32 to 159 of code page 437 can)"};
    }
    return std::nullopt;
}

std::optional<Failure> checkNewPassword(const std::string& password)
{
    if (password.size() < 2) {
        return Failure{1, "the password is shorter than 2 characters"};
    }
    if (const size_t bad = firstRefusedPasswordCharacter(password)) {
        return Failure{1, "character " + std::to_string(bad) + " of the password, " +
                              showCharacter(static_cast<uint8_t>(password[bad - 1])) +
                              ", is not allowed (codes 32 to 157 of code page 437 but the "
                              "comma are)"};
    }
    return std::nullopt;
}

std::optional<Failure> fromUtf8(const std::string& text, const std::string& what,
                                std::string& converted)
{
    size_t badByte = 0;
    if (!utf8ToCodePage437(text, converted, badByte)) {
        return Failure{1, what + " is not UTF-8 (at byte " + std::to_string(badByte + 1) + ")"};
    }
    return std::nullopt;
}

// Why a file cannot be read or written, from the error its operation gave.
std::string whyUnreadable(int errorCode)
{
    return errorCode == ENOENT   ? "no such file"
           : errorCode == EISDIR ? "a folder"
                                 : systemReason(errorCode);
}

std::string whyUnwritable(int errorCode)
{
    // Creating a file fails so only where its folder is missing.
    return errorCode == ENOENT   ? "no such folder"
           : errorCode == EISDIR ? "a folder"
                                 : systemReason(errorCode);
}

// The message as --message gives it, or the first field of --from's file.
std::optional<Failure> takeMessage(const Options& options, std::string& message)
{
    if (options.message) {
        if (std::optional<Failure> failure = fromUtf8(*options.message, "the message", message)) {
            return failure;
        }
        // The vertical bar stands for the comma, and reads back as one.
        for (char& c : message) {
            if (c == ',') {
                c = '|';
            }
        }
        return std::nullopt;
    }
    const std::string& name = *options.from;
    if (openFile(name, FileMode::Input, fileNumber) != 0) {
        return Failure{1, name + ": cannot be read (" + whyUnreadable(errno) + ")"};
    }
    beginFileInput(fileNumber);
    readField(message);
    closeFile(fileNumber);
    return std::nullopt;
}

Failure tooLongPassword()
{
    return Failure{1, "the password is longer than " + std::to_string(longestPasswordCharacters) +
                          " characters"};
}

std::optional<Failure> takePassword(const Options& options, CommandIo& io, bool twice,
                                    std::string& password)
{
    std::string typed;
    if (options.passwordFromInput) {
        if (readPasswordLine(io.readInputByte, typed) == LineRead::TooLong) {
            return tooLongPassword();
        }
    } else {
        const LineRead asked = io.askTerminal("Password: ", typed);
        if (asked == LineRead::NoLine) {
            return Failure{2, "no terminal to ask the password on; give it on standard input "
                              "with --password-stdin"};
        }
        if (asked == LineRead::TooLong) {
            return tooLongPassword();
        }
        std::string again;
        if (twice) {
            const LineRead askedAgain = io.askTerminal("The password again: ", again);
            if (askedAgain == LineRead::NoLine) {
                return Failure{2, "no terminal to ask the password on"};
            }
            if (askedAgain == LineRead::TooLong) {
                return tooLongPassword();
            }
            if (again != typed) {
                return Failure{1, "the two passwords differ"};
            }
        }
    }
    return fromUtf8(typed, "the password", password);
}

std::optional<Failure> hide(const Options& options, CommandIo& io)
{
    const std::string image = options.image.value_or(defaultImage);
    if (formatOfName(image).decode != decodeBitmap) {
        return usage("IMAGE must be a bitmap file name ending in .bmp");
    }
    std::string message;
    if (std::optional<Failure> failure = takeMessage(options, message)) {
        return failure;
    }
    if (std::optional<Failure> failure = checkMessage(message)) {
        return failure;
    }
    std::string password;
    if (std::optional<Failure> failure = takePassword(options, io, true, password)) {
        return failure;
    }
    if (std::optional<Failure> failure = checkNewPassword(password)) {
        return failure;
    }
    // The bytes saveBitmap writes for the menu's buffer, without the buffer.
    const std::vector<uint8_t> bytes = encodeBitmap(encodeMessage(message, password));
    if (bytes.empty()) {
        return Failure{1, image + ": writing failed (" + systemReason(ENOMEM) +
                              "); the file is as it was"};
    }
    // What killed saves left in this folder goes first, as at the window's start.
    removeStaleSaveFiles(image);
    switch (replaceFile(image, bytes)) {
    case 0:
        return std::nullopt;
    case 2:
        return Failure{1, image + ": cannot be written (" + whyUnwritable(errno) + ")"};
    default:
        return Failure{1, image + ": writing failed (" + systemReason(errno) +
                              "); the file is as it was"};
    }
}

std::optional<Failure> read(const Options& options, CommandIo& io)
{
    const std::string name = options.image.value_or(defaultImage);
    const size_t capacity = static_cast<size_t>(messageImageWidth) * messageImageHeight;
    std::vector<uint8_t> bytes;
    const int readResult = readFileBounded(name, maxImageFileBytes(capacity), bytes);
    if (readResult == 2) {
        const int error = errno;
        return Failure{1, name + ": " + whyUnreadable(error) +
                              (error == EISDIR ? ", not a picture" : "")};
    }
    if (readResult != 0) {
        return Failure{
            1, name + ": cannot be read (" +
                   (errno == EFBIG ? "larger than a 256 x 600 picture" : systemReason(errno)) +
                   ")"};
    }
    DecodeOptions decodeOptions;
    decodeOptions.maxPixels = capacity;
    const DecodedImage decoded = decodeImage(bytes, decodeOptions);
    if (decoded.result != DecodeResult::Decoded) {
        return Failure{1, name + ": " + describe(decoded.result)};
    }

    std::string password;
    if (std::optional<Failure> failure = takePassword(options, io, false, password)) {
        return failure;
    }
    if (password.size() > longestPasswordCharacters) {
        return tooLongPassword();
    }
    // What the menu's read screen shows where it decodes: the asterisks of
    // the typed password on black, the picture over them. A buffer whose
    // pixel size is not 4 is never drawn; a picture that covers the image
    // area is all there is to see.
    const bool drawn = decoded.pixelSize == 0 || decoded.pixelSize == 4;
    std::string message;
    if (drawn && decoded.image.width >= messageImageWidth &&
        decoded.image.height >= messageImageHeight) {
        message = decodeMessage(decoded.image, password);
    } else {
        Image shown = maskedEchoPicture(password.size(), passwordRow, messageImageWidth,
                                        messageImageHeight, markerColour, 0);
        if (drawn) {
            placeOnto(shown, decoded.image, 0, 0);
        }
        message = decodeMessage(shown, password);
    }

    if (options.append) {
        const std::string& file = *options.append;
        if (openFile(file, FileMode::Append, fileNumber) != 0) {
            return Failure{1, file + ": cannot be appended to (" + whyUnwritable(errno) + ")"};
        }
        const int written = printLine(fileNumber, message);
        const int error = errno;
        closeFile(fileNumber);
        if (written != 0) {
            return Failure{1, file + ": writing failed (" + systemReason(error) +
                                  "); the file is as it was"};
        }
    }
    io.out += codePage437ToUtf8(message) + "\n";
    return std::nullopt;
}

} // namespace

LineRead readPasswordLine(const std::function<int()>& nextByte, std::string& line)
{
    line.clear();
    int c = nextByte();
    if (c < 0) {
        return LineRead::NoLine;
    }
    for (; c >= 0 && c != '\n'; c = nextByte()) {
        if (line.size() == passwordLineLimitBytes) {
            line.clear();
            return LineRead::TooLong;
        }
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return LineRead::Line;
}

std::string systemReason(int errorCode)
{
    if (errorCode == notRegularFileError) {
        return "not a regular file";
    }
    std::string text = std::strerror(errorCode);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

const std::string& usageText()
{
    static const std::string text =
        "Usage: velmarrow\n"
        "       velmarrow hide (--message TEXT | --from FILE) [--password-stdin] [IMAGE]\n"
        "       velmarrow read [--password-stdin] [--append FILE] [IMAGE]\n"
        "       velmarrow --help | --version\n"
        "\n"
        "Without arguments Velmarrow opens its window. hide hides a message of up to 600\n"
        "characters in a 256 x 600 picture, saved as the bitmap IMAGE (WhiteSample.bmp\n"
        "when not given), exactly as the menu's choice 1 saves it; read prints the\n"
        "message hidden in IMAGE, as choice 2 shows it.\n"
        "\n"
        "  --message TEXT    the message, UTF-8; a comma is stored as the vertical bar\n"
        "                    and reads back as a comma\n"
        "  --from FILE       the first field of FILE, as choice 3 takes it from ToHide.txt\n"
        "  --password-stdin  the password is the first line of standard input; without\n"
        "                    it the password is asked on the terminal (twice for hide)\n"
        "  --append FILE     also append the message as a line to FILE, as choice 2's\n"
        "                    yes appends it to Messages.txt\n"
        "\n"
        "A message holds codes 32 to 159 of code page 437; a password at least 2\n"
        "characters of codes 32 to 157, no comma.\n"
        "Exit status: 0 success, 1 refused input or a file that cannot be read or\n"
        "written (nothing is written then), 2 a usage error.\n";
    return text;
}

int runCommand(const std::vector<std::string>& arguments, CommandIo& io)
{
    if (arguments.empty()) {
        io.err += "velmarrow: no command (see velmarrow --help)\n";
        return 2;
    }
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            io.out += usageText();
            return 0;
        }
    }
    if (arguments[0] == "--version") {
        io.out += std::string("velmarrow ") + VELMARROW_VERSION + "\n";
        return 0;
    }
    Options options;
    std::optional<Failure> failure = parseOptions(arguments, options);
    if (!failure) {
        failure = options.command == "hide" ? hide(options, io) : read(options, io);
    }
    if (failure) {
        io.err += "velmarrow: " + failure->line + "\n";
        return failure->status;
    }
    return 0;
}

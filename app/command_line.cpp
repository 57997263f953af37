/*
 * Carries out the hide and read commands and turns what goes wrong into an exit status and one
 * line of text. runCommand answers help and version itself, lets parseOptions fill an Options, and
 * hands that to hide or read. A step that can refuse returns an optional Failure; the first one
 * set ends the command, and runCommand prints it. Both commands settle the picture side first and
 * take the password late, so that nobody is asked for one in vain. Typed text arrives as UTF-8 and
 * is turned into code page 437 before the rules see it. Results gather in CommandIo rather than
 * going straight to the streams.
 */
#include "app/command_line.h"

#include "hiding/layout.h"
#include "hiding/pipeline.h"
#include "hiding/read_screen.h"
#include "hiding/rules.h"
#include "imaging/codecs.h"
#include "text/encoding.h"
#include "text/utf8.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#ifndef VELMARROW_VERSION
#define VELMARROW_VERSION "unknown"
#endif

namespace {

// What ends a command early. The status starts at 1, for refused input or file trouble; usage sets
// 2. The line carries neither the "velmarrow: " in front nor the line end, as runCommand adds
// both.
struct Failure {
    int status = 1;
    std::string line;
};

// A usage error names the problem and where to look.
Failure usage(const std::string& problem)
{
    return {2, problem + " (see velmarrow --help)"};
}

// The picture given as "-" is standard input or output.
constexpr const char* standardStream = "-";

// A name or an argument as typed, for the one line on a terminal: its UTF-8
// characters as they are, but control characters and bytes that are no UTF-8
// as \xNN, so that no name can send the terminal a command.
std::string shown(const std::string& text)
{
    // decodeUtf8 moves i past the character it decodes, so start to i is that character's bytes. A
    // printable one is copied whole; ESC comes out as \x1B, and U+0085, a control character of two
    // bytes, as \xC2\x85.
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        char32_t codePoint = 0;
        const bool decoded = decodeUtf8(bytes, text.size(), i, codePoint);
        if (decoded && codePoint >= 0x20 && codePoint != 0x7F &&
            (codePoint < 0x80 || codePoint > 0x9F)) {
            out.append(text, start, i - start);
            continue;
        }
        // Bytes that do not decode are escaped one at a time, and decoding is tried again from the
        // very next byte. That way one bad byte cannot swallow a good character after it, and the
        // loop moves on by at least one byte.
        const size_t end = decoded ? i : start + 1;
        for (i = start; i < end; ++i) {
            // Room for the backslash, the x, two digits and the closing zero. The bytes are read
            // as unsigned, which keeps %02X to two digits.
            char escaped[5] = {};
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            out += escaped;
        }
    }
    return out;
}

// The command line after parsing. An optional tells an option left out from one given an empty
// value: --message "" counts as a message, and a second --message after it is still a repeat.
struct Options {
    std::string command;
    std::optional<std::string> message;
    std::optional<std::string> from;
    std::optional<std::string> append;
    bool passwordFromInput = false;
    std::optional<std::string> passwordFile;
    std::optional<std::string> format;
    std::optional<std::string> image;
};

// --name VALUE or --name=VALUE.
bool takeValue(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
               std::optional<std::string>& value, std::optional<Failure>& failure)
{
    // Returns true when the argument is this option, even if its value is missing or repeated; the
    // caller must then look at failure. False leaves i and value untouched, so the next option
    // name can be tried on the same argument.
    const std::string& argument = arguments[i];
    std::string given;
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            failure = usage(name + " needs a value");
            return true;
        }
        // The next argument is the value whatever it looks like, so "--message --from" gives the
        // text "--from". Moving i here keeps the caller's loop from reading the value again as an
        // option or a picture.
        given = arguments[++i];
    } else if (argument.starts_with(name + "=")) {
        // The name is compared together with its "=", so "--format=png" yields "png" while
        // "--formats=png" is no match.
        given = argument.substr(name.size() + 1);
    } else {
        return false;
    }
    // Tested before the assignment below, as afterwards value would be set in every case.
    if (value) {
        failure = usage(name + " is given twice");
    }
    value = given;
    return true;
}

// Needs at least one argument, which runCommand makes sure of. Which options are known depends on
// the command, so --append with hide is reported as unknown. The checks that weigh options against
// each other wait until the loop has seen them all, so the order in which they are typed does not
// matter.
std::optional<Failure> parseOptions(const std::vector<std::string>& arguments, Options& options)
{
    options.command = arguments[0];
    const bool hiding = options.command == "hide";
    if (!hiding && options.command != "read") {
        return usage("unknown command \"" + shown(options.command) + "\"");
    }
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::optional<Failure> failure;
        // A lone "-" is a picture and not an option. After "--" everything is a picture name,
        // which lets a file whose name starts with a dash be given.
        if (!optionsEnded && argument.starts_with("-") && argument != "-") {
            if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "--password-stdin") {
                options.passwordFromInput = true;
            } else if (takeValue(arguments, i, "--password-file", options.passwordFile, failure)) {
            } else if (hiding && takeValue(arguments, i, "--format", options.format, failure)) {
            } else if (hiding && takeValue(arguments, i, "--message", options.message, failure)) {
            } else if (hiding && takeValue(arguments, i, "--from", options.from, failure)) {
            } else if (!hiding && takeValue(arguments, i, "--append", options.append, failure)) {
            } else {
                return usage("unknown option \"" + shown(argument) + "\" for " + options.command);
            }
            // takeValue reports a bad value through failure while still claiming the argument, so
            // this has to be looked at after the whole chain.
            if (failure) {
                return failure;
            }
        } else if (options.image) {
            return usage("more than one IMAGE given");
        } else {
            options.image = argument;
        }
    }
    // The two sides are equal when both options are given or neither is, so one test refuses both
    // cases. takeMessage relies on it when it uses --from without checking.
    if (hiding && options.message.has_value() == options.from.has_value()) {
        return usage("hide takes either --message TEXT or --from FILE");
    }
    if (options.passwordFromInput && options.passwordFile) {
        return usage("the password comes from --password-stdin or --password-file, not both");
    }
    // read takes all of standard input for the picture, which would leave no line for the
    // password. hide has no such clash, since its "-" is standard output.
    if (!hiding && options.passwordFromInput && options.image == standardStream) {
        return usage("standard input cannot hold both the picture and the password; give the "
                     "password with --password-file");
    }
    // Of the two commands only hide can have set this, as read refuses --format as unknown.
    if (options.format && options.format != "bmp" && options.format != "png") {
        return usage("--format takes bmp or png");
    }
    return std::nullopt;
}

// A character for a person: its code page 437 glyph, or its code alone when
// it is a control code.
std::string showCharacter(uint8_t code)
{
    // For example, code 130 becomes "é" (code 130), and code 9 just code 9, because a tab between
    // quotes would tell the reader nothing.
    const std::string number = "code " + std::to_string(code);
    if (code < 32 || code == 127) {
        return number;
    }
    // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) about a
    // literal put in front of a temporary string.
    std::string shown = "\"";
    shown += codePage437ToUtf8(std::string(1, static_cast<char>(code)));
    shown += "\" (";
    shown += number;
    shown += ")";
    return shown;
}

std::string codes(int low, int high)
{
    return "codes " + std::to_string(low) + " to " + std::to_string(high) + " of code page 437";
}

std::string pictureSize()
{
    return std::to_string(messageImageWidth) + " x " + std::to_string(messageImageHeight);
}

// Puts a Refusal of the hiding rules into words, with status 1. The numbers come from the refusal
// and the layout constants, so the wording follows a changed limit by itself.
Failure refused(const Refusal& refusal)
{
    // "the message's character N", not "character N of the message": an
    // optimised build stores a short literal in eight-byte pieces, and
    // "characte" on its own is a misspelling to lintian.
    const std::string character =
        (refusal.reason == RefusalReason::MessageCharacter ? "the message's character "
                                                           : "the password's character ") +
        std::to_string(refusal.position) + ", " + showCharacter(refusal.code);
    // The character phrase above is built for each reason but used for the two character cases
    // only.
    switch (refusal.reason) {
    case RefusalReason::MessageTooLong:
        return {1, "the message has " + std::to_string(refusal.length) +
                       " characters; a picture holds at most " + std::to_string(refusal.limit)};
    case RefusalReason::MessageCharacter:
        return {1, character + ", cannot be hidden (" +
                       codes(lowestMessageCode, highestMessageCode) + " can)"};
    // limit is the least length allowed here, whereas in the two cases of something too long it is
    // the greatest.
    case RefusalReason::PasswordTooShort:
        return {1, "the password is shorter than " + std::to_string(refusal.limit) + " characters"};
    case RefusalReason::PasswordCharacter:
        return {1, character + ", is not allowed (" +
                       codes(lowestPasswordCode, highestPasswordCode) + " but the comma are)"};
    case RefusalReason::PasswordTooLong:
        return {1, "the password is longer than " + std::to_string(refusal.limit) + " characters"};
    }
    // A reason without a case above ends here, so a new one needs its own case to be explained.
    return {1, "refused"};
}

// A picture format that is recognised but not read, for a person: a lossy
// one is named as what destroys a hidden message.
std::string describeUnread(const ImageFormat* format)
{
    // A null format means the kind of picture has no entry to name it by, so only the general
    // wording is possible.
    if (format == nullptr) {
        return "a picture format that is not read";
    }
    const std::string file = std::string("a ") + format->name + " file";
    if (!format->lossless) {
        return file + ": its lossy compression destroys a hidden message, so it is not read";
    }
    return file + ", which is not read (a bitmap or PNG file is)";
}

// Why a picture's bytes are not read, for a person.
std::string describe(DecodeResult result, const ImageFormat* format)
{
    // format matters for NotDecodable alone and may be null; the other results are explained
    // without it.
    switch (result) {
    case DecodeResult::Decoded:
        return "decoded";
    case DecodeResult::CutShort:
        return "the file ends inside its pixel rows";
    case DecodeResult::Empty:
        return "the file is empty";
    case DecodeResult::UnknownFormat:
        return "neither a bitmap (BMP) nor a PNG file";
    case DecodeResult::NotBitmap:
        return "not a bitmap: its header is cut short or lacks \"BM\"";
    case DecodeResult::UnsupportedHeader:
        return "a bitmap with an information header other than the 40-byte one";
    case DecodeResult::SixteenBits:
        return "a bitmap of 15 or 16 bits per pixel, which is not read";
    case DecodeResult::UnsupportedDepth:
        return "a bitmap whose bits per pixel are not 1, 4, 8, 24 or 32";
    case DecodeResult::UnsupportedCompression:
        return "a compressed bitmap, which is not read";
    case DecodeResult::BadSize:
        return "a picture whose width or height is out of range";
    case DecodeResult::TooLarge:
        return "a picture of more pixels than " + pictureSize();
    case DecodeResult::BadPixelOffset:
        return "a bitmap whose pixel rows do not start inside the file";
    case DecodeResult::BadDump:
        return "a damaged image dump";
    case DecodeResult::NotDecodable:
        return describeUnread(format);
    case DecodeResult::PngBadSignature:
        return "a PNG file whose signature is damaged";
    case DecodeResult::PngCutShort:
        return "a PNG file cut short";
    case DecodeResult::PngBadChecksum:
        return "a damaged PNG file: a chunk's checksum is wrong";
    case DecodeResult::PngBadHeader:
        return "a PNG file whose header is damaged";
    case DecodeResult::PngBadChunks:
        return "a damaged PNG file: chunks missing, repeated, out of order or unknown";
    case DecodeResult::PngBadData:
        return "a PNG file whose pixel data is damaged";
    }
    return "refused";
}

// Why a file cannot be read or written, for a person: in the system's words
// (errorCode, the errno that came with the trouble) but for the commonest.
std::string reasonFor(FileTrouble trouble, int errorCode)
{
    // errorCode counts only in the default case. It has to be copied from errno directly after the
    // call that failed, since later library calls may change errno.
    switch (trouble) {
    case FileTrouble::Missing:
        return "no such file";
    case FileTrouble::Folder:
        return "a folder";
    case FileTrouble::NotRegularFile:
        return "not a regular file";
    case FileTrouble::NoSuchFolder:
        return "no such folder";
    default:
        return systemReason(errorCode);
    }
}

// A Unicode character for a person: as typed, and its code point.
std::string showCodePoint(const std::string& typed, char32_t codePoint)
{
    // Long enough for "U+" with eight hexadecimal digits and the closing zero. %04X pads short
    // code points, so a tab gives U+0009 and the euro sign U+20AC.
    char number[12] = {};
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(codePoint));
    const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    // A control character is given by number alone, because printing it as typed could disturb the
    // terminal.
    return control ? std::string(number) : "\"" + typed + "\" (" + number + ")";
}

// The text in code page 437, character for character: what has no code
// there is refused rather than changed, as a picture could not hold it.
std::optional<Failure> fromUtf8(const std::string& text, const std::string& what,
                                std::string& converted)
{
    // Fills converted only on success. The name in what serves two purposes: it starts the UTF-8
    // complaint, and it picks the wording for a character, where anything but "the message" is
    // taken for the password.
    const CodePage437Text result = utf8ToCodePage437(text);
    switch (result.result) {
    case Utf8Result::Converted:
        converted = result.codes;
        return std::nullopt;
    case Utf8Result::NotUtf8:
        // The offset counts from 0 and the reader from 1, hence the added one.
        return Failure{1, what + " is not UTF-8 (at byte " + std::to_string(result.byteOffset + 1) +
                              ")"};
    case Utf8Result::NotCodePage437:
        break;
    }
    // Worded as the other refusals of a character are (see refused).
    const char* const character =
        what == "the message" ? "the message's character " : "the password's character ";
    // The offset and length cut the character's own bytes out of the text, so it is quoted as it
    // was typed.
    return Failure{
        1, character + std::to_string(result.position) + ", " +
               showCodePoint(text.substr(result.byteOffset, result.byteLength), result.codePoint) +
               ", is not in code page 437"};
}

// For a --from file refused for its bytes: whether it is UTF-8 text that
// --message would take, as an editor saves "Café".
bool passesAsUtf8(const std::string& field)
{
    // In UTF-8 the é of "Café" is the bytes 195 and 169, above the 159 a message may hold;
    // converted, it is the single code 130, which may be hidden. Plain ASCII converts to itself,
    // and the comparison with field rules it out, since there the encoding is not what caused the
    // refusal.
    const CodePage437Text asUtf8 = utf8ToCodePage437(field);
    return asUtf8.result == Utf8Result::Converted && asUtf8.codes != field &&
           !refuseMessage(asUtf8.codes, LongMessages::Refuse);
}

// The message as --message gives it, or the first field of --from's file.
std::optional<Failure> takeMessage(const Options& options, std::string& message)
{
    // Text from --message is converted from UTF-8, while the bytes of a --from file are taken as
    // code page 437 already. Neither way checks length or codes; hide does that for both.
    if (options.message) {
        std::string converted;
        if (std::optional<Failure> failure = fromUtf8(*options.message, "the message", converted)) {
            return failure;
        }
        // Commas are replaced after the conversion, so the text is already in code page 437 when
        // withCommasAsBars sees it.
        message = withCommasAsBars(converted);
        return std::nullopt;
    }
    const std::string& name = *options.from;
    const FileTrouble trouble = messageFromFile(name, message);
    if (trouble != FileTrouble::None) {
        // Kept before the failure's text is put together, as building strings may change errno.
        const int error = errno;
        return Failure{1, shown(name) + ": cannot be read (" + reasonFor(trouble, error) + ")"};
    }
    return std::nullopt;
}

Failure tooLongPassword()
{
    // Made by hand because the line reader gives up before there is a whole password for the rules
    // to judge. Going through refused gives the same sentence as a refusal by the rules.
    Refusal refusal;
    refusal.reason = RefusalReason::PasswordTooLong;
    refusal.limit = longestReadPassword;
    return refused(refusal);
}

// A password file's first line, read as --password-stdin reads standard
// input: bounded the same way, and a missing or unreadable file named.
std::optional<Failure> passwordFromFile(const std::string& name, std::string& typed)
{
    // readTextFile hands the function a source of bytes, and readPasswordLine draws on it up to
    // the first line end. The starting value stands if the function is not run.
    LineRead read = LineRead::NoLine;
    const FileTrouble trouble = readTextFile(name, [&](const std::function<int()>& nextByte) {
        read = readPasswordLine(nextByte, typed);
    });
    if (trouble != FileTrouble::None) {
        const int error = errno;
        return Failure{1, shown(name) + ": the password cannot be read (" +
                              reasonFor(trouble, error) + ")"};
    }
    // NoLine is let through: an empty file gives an empty password, which the rules in hide or
    // read then judge.
    if (read == LineRead::TooLong) {
        return tooLongPassword();
    }
    return std::nullopt;
}

// Looks for the password in the file, then on standard input, then on the terminal. twice affects
// the terminal only. The result is in code page 437 but not yet checked for length or allowed
// codes, so the caller must still do that.
std::optional<Failure> takePassword(const Options& options, CommandIo& io, bool twice,
                                    std::string& password)
{
    std::string typed;
    if (options.passwordFile) {
        if (std::optional<Failure> failure = passwordFromFile(*options.passwordFile, typed)) {
            return failure;
        }
    } else if (options.passwordFromInput) {
        // Input that ends at once counts as an empty password and is left to the rules, unlike a
        // missing terminal, which is a usage error.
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
        // Nothing typed is echoed, so a slip while hiding would go unseen and the message could
        // not be read back with the password the user had in mind.
        if (twice) {
            const LineRead askedAgain = io.askTerminal("The password again: ", again);
            if (askedAgain == LineRead::NoLine) {
                return Failure{2, "no terminal to ask the password on"};
            }
            if (askedAgain == LineRead::TooLong) {
                return tooLongPassword();
            }
            // Compares the bytes as typed, before the conversion to code page 437.
            if (again != typed) {
                return Failure{1, "the two passwords differ"};
            }
        }
    }
    return fromUtf8(typed, "the password", password);
}

// Checks run from the picture's format to the message to the password, and a picture is made only
// once all have passed. A refusal therefore leaves no file touched.
std::optional<Failure> hide(const Options& options, CommandIo& io)
{
    const std::string image = options.image.value_or(hiddenPictureName);
    const bool toOutput = image == standardStream;
    // --format names the format as an extension would; "-" alone is a bitmap.
    const ImageFormat* format = hiddenPictureFormat(options.format ? "." + *options.format
                                                    : toOutput     ? ".bmp"
                                                                   : image);
    if (format == nullptr) {
        return usage("IMAGE must be a file name ending in .bmp or .png");
    }
    std::string message;
    if (std::optional<Failure> failure = takeMessage(options, message)) {
        return failure;
    }
    // Comes before the password is taken, so that a message which cannot be hidden is refused
    // without a prompt.
    if (const std::optional<Refusal> refusal = refuseMessage(message, LongMessages::Refuse)) {
        Failure failure = refused(*refusal);
        // Only a file can have been read in the wrong encoding; text from --message has been
        // converted by now. The hint is added when the same bytes, taken as UTF-8, would be
        // accepted.
        if (options.from && refusal->reason == RefusalReason::MessageCharacter &&
            passesAsUtf8(message)) {
            failure.line += "; " + shown(*options.from) +
                            " is UTF-8: give its text with --message, or save the file in code "
                            "page 437";
        }
        return failure;
    }
    std::string password;
    if (std::optional<Failure> failure = takePassword(options, io, true, password)) {
        return failure;
    }
    if (const std::optional<Refusal> refusal = refuseNewPassword(password, LongPasswords::Refuse)) {
        return refused(*refusal);
    }
    if (toOutput) {
        const std::vector<uint8_t> bytes = format->encode(encodeMessage(message, password));
        // An encoder's failure shows as an empty result.
        if (bytes.empty()) {
            return Failure{1, "standard output: the picture could not be made"};
        }
        // The picture is the whole of standard output, so it replaces out rather than being added
        // to it. The flag must go with it: a line-end translation would damage the bytes.
        io.out.assign(bytes.begin(), bytes.end());
        io.outIsPicture = true;
        return std::nullopt;
    }
    const FileTrouble trouble = saveHiddenMessage(image, *format, message, password);
    // Taken before the comparisons and the text below, for both failure lines to use.
    const int error = errno;
    if (trouble == FileTrouble::None) {
        return std::nullopt;
    }
    if (trouble == FileTrouble::WriteFailed) {
        return Failure{1, shown(image) + ": writing failed (" + systemReason(error) +
                              "); the file is as it was"};
    }
    return Failure{1, shown(image) + ": cannot be written (" + reasonFor(trouble, error) + ")"};
}

// Reads and decodes the picture before it asks for the password, and fills io.out last, so a
// failure on the way prints no message.
std::optional<Failure> read(const Options& options, CommandIo& io)
{
    const std::string name = options.image.value_or(hiddenPictureName);
    PictureFile picture;
    if (name == standardStream) {
        std::vector<uint8_t> bytes;
        // The limit keeps an endless or huge input from being held in memory. The two causes of a
        // false result cannot be told apart here, so the line names both.
        if (!io.readInputBytes(maxPictureFileBytes(), bytes)) {
            return Failure{1, "standard input: cannot be read (larger than a " + pictureSize() +
                                  " picture, or a read failed)"};
        }
        picture = readPictureBytes(bytes);
    } else {
        // Only the message is wanted: a bitmap is read row by row.
        picture = readPictureFile(name, PictureReading::Streamed);
    }
    const int error = errno;
    switch (picture.trouble) {
    case FileTrouble::None:
        break;
    case FileTrouble::Folder:
        return Failure{1, shown(name) + ": a folder, not a picture"};
    // EFBIG stands for a file over the size limit and is put in terms of a picture, as the
    // system's words for it would not tell the user which size is meant.
    case FileTrouble::ReadFailed:
        return Failure{1, shown(name) + ": cannot be read (" +
                              (error == EFBIG ? "larger than a " + pictureSize() + " picture"
                                              : systemReason(error)) +
                              ")"};
    default:
        return Failure{1, shown(name) + ": " + reasonFor(picture.trouble, error)};
    }
    // trouble covers getting at the file and decoded covers its contents, so a file that was read
    // without trouble may still be refused here.
    if (picture.decoded != DecodeResult::Decoded) {
        const std::string where = name == standardStream ? "standard input" : shown(name);
        return Failure{1, where + ": " + describe(picture.decoded, picture.format)};
    }

    std::string password;
    if (std::optional<Failure> failure = takePassword(options, io, false, password)) {
        return failure;
    }
    if (const std::optional<Refusal> refusal = refuseReadPassword(password)) {
        return refused(*refusal);
    }
    // The picture is given away here and must not be used afterwards.
    const std::string message = shownMessage(std::move(picture), password);

    // Appending comes before printing: if it fails, the command ends with the failure line and the
    // message is not shown. The file gets the code page 437 text, while standard output gets
    // UTF-8.
    if (options.append) {
        const std::string& file = *options.append;
        const FileTrouble trouble = appendMessage(file, message);
        const int appendError = errno;
        if (trouble == FileTrouble::WriteFailed) {
            return Failure{1, shown(file) + ": writing failed (" + systemReason(appendError) +
                                  "); the file is as it was"};
        }
        if (trouble != FileTrouble::None) {
            return Failure{1, shown(file) + ": cannot be appended to (" +
                                  reasonFor(trouble, appendError) + ")"};
        }
    }
    io.out += codePage437ToShownUtf8(message) + "\n";
    return std::nullopt;
}

} // namespace

size_t passwordLineLimitBytes()
{
    // Four bytes is the longest UTF-8 character. The one extra byte lets a password of full length
    // still end in CR LF.
    return longestReadPassword * 4 + 1;
}

LineRead readPasswordLine(const std::function<int()>& nextByte, std::string& line)
{
    line.clear();
    const size_t limitBytes = passwordLineLimitBytes();
    // An end of input right away is NoLine, whereas a line end right away is an empty Line.
    int c = nextByte();
    if (c < 0) {
        return LineRead::NoLine;
    }
    for (; c >= 0 && c != '\n'; c = nextByte()) {
        // Tested before the byte is added, so a line of exactly limitBytes passes if its end
        // follows, and one byte more is refused. What was read is dropped, leaving the caller no
        // partial password.
        if (line.size() == limitBytes) {
            line.clear();
            return LineRead::TooLong;
        }
        line += static_cast<char>(c);
    }
    // Takes off one CR at most, also when the input ends without LF: "abc" CR gives "abc", while
    // "abc" CR CR LF keeps one CR.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return LineRead::Line;
}

std::string systemReason(int errorCode)
{
    std::string text = std::strerror(errorCode);
    if (!text.empty()) {
        // tolower is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast to unsigned char.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

const std::string& usageText()
{
    // The sizes, code ranges and default name are written out here, while the refusals take theirs
    // from constants. A change to those constants has to be repeated in this text by hand.
    static const std::string text =
        "Usage: velmarrow\n"
        "       velmarrow hide (--message TEXT | --from FILE) [--password-stdin |\n"
        "                      --password-file FILE] [--format bmp|png] [IMAGE | -]\n"
        "       velmarrow read [--password-stdin | --password-file FILE] [--append FILE]\n"
        "                      [IMAGE | -]\n"
        "       velmarrow -h | --help | -V | --version\n"
        "\n"
        "Without arguments Velmarrow opens its window. hide hides a message of up to 600\n"
        "characters in a 256 x 600 picture, saved as IMAGE (WhiteSample.bmp when not\n"
        "given): a bitmap exactly as the menu's choice 1 saves it for a name ending in\n"
        ".bmp, a PNG of the same pixels for .png; read prints the message hidden in\n"
        "IMAGE, a bitmap or PNG file, as choice 2 shows it. IMAGE - is standard input\n"
        "for read and standard output for hide.\n"
        "\n"
        "  --message TEXT       the message, UTF-8; a comma is stored as the vertical bar\n"
        "                       and reads back as a comma\n"
        "  --from FILE          the first field of FILE, as choice 3 takes it from\n"
        "                       ToHide.txt\n"
        "  --password-stdin     the password is the first line of standard input;\n"
        "                       without it the password is asked on the terminal\n"
        "                       (twice for hide)\n"
        "  --password-file FILE the password is the first line of FILE\n"
        "  --format bmp|png     the picture's format, whatever its name (bmp for -)\n"
        "  --append FILE        also append the message as a line to FILE, as choice 2's\n"
        "                       yes appends it to Messages.txt\n"
        "\n"
        "A message holds codes 32 to 159 of code page 437; a password 2 to 3499\n"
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
    // Help is answered wherever it stands before "--", even after a wrong command or option,
    // because this runs before any parsing.
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            io.out += usageText();
            return 0;
        }
    }
    // Unlike help, the version is answered only as the first argument; later on, parseOptions
    // treats it like any other option.
    if (arguments[0] == "--version" || arguments[0] == "-V") {
        io.out += std::string("velmarrow ") + VELMARROW_VERSION + "\n";
        return 0;
    }
    Options options;
    std::optional<Failure> failure = parseOptions(arguments, options);
    if (!failure) {
        // parseOptions has let through only hide and read, so whatever is not hide is read.
        failure = options.command == "hide" ? hide(options, io) : read(options, io);
    }
    if (failure) {
        io.err += "velmarrow: " + failure->line + "\n";
        return failure->status;
    }
    return 0;
}

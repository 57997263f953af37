// The command line in-process: its usage, its refusals (each one line, exit
// 1 or 2, nothing written), and that hide writes what menu choice 1 writes
// and read gives what choice 2 shows, over a table of messages and over
// every picture of the BMP corpus and the fuzz seeds.
#include "app/command_line.h"
#include "app/program.h"
#include "console/console.h"
#include "console/console_probe.h"
#include "files/os_file.h"
#include "tests/temp_folder.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; binary mode keeps CR LF pairs as they are on Windows. A missing
// file gives an empty string rather than an error, so a comparison with "" cannot tell a missing
// file from an empty one.
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so it is closed and its bytes are
// flushed by the end of the statement, before a command under test can open the file.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of a folder with its contents, to show that nothing changed.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder)
{
    // The listing is not recursive: a subfolder appears by name only, as "<other>", so a change
    // inside it does not show in a comparison of two snapshots.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Taking an error code keeps is_regular_file from throwing on a symbolic link that points
        // to itself, as in the file error test. The check also keeps contentsOf away from a fifo,
        // where opening for reading would wait for a writer.
        std::error_code loop;
        entries.emplace_back(entry.path().filename().string(),
                             entry.is_regular_file(loop) ? contentsOf(entry.path()) : "<other>");
    }
    // A directory iterator gives entries in no fixed order; without the sort, two snapshots of the
    // same folder could compare unequal.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A command run with its standard input and terminal answers given.
struct CommandRun {
    // Starts at a value that no test expects, so a status is right only when runCommand returned
    // it.
    int status = -1;
    std::string out;
    std::string err;
    bool outIsPicture = false;
};

// Runs a command with every outside source replaced: standard input comes from one string and
// terminal lines from a queue, one for each question asked. The callbacks hold references to this
// function's locals, so the io object must not outlive the call; the results are copied out of it
// first.
CommandRun run(const std::vector<std::string>& arguments, const std::string& input = "",
               std::deque<std::string> terminal = {}, bool hasTerminal = true)
{
    CommandIo io;
    size_t inputRead = 0;
    io.readInputByte = [&] {
        // The cast matters for bytes above 127: where char is signed, byte 0xFF would turn into
        // -1, which is the mark for the end of input.
        return inputRead < input.size() ? static_cast<unsigned char>(input[inputRead++]) : -1;
    };
    io.readInputBytes = [&](size_t limitBytes, std::vector<uint8_t>& bytes) {
        // Offers the whole input, whatever readInputByte has already taken, and fails without
        // touching the caller's bytes when the input exceeds the limit. The two readers are not
        // meant to share one run: a password and a picture both from standard input are refused as
        // a usage error.
        if (input.size() > limitBytes) {
            return false;
        }
        bytes.assign(input.begin(), input.end());
        return true;
    };
    io.askTerminal = [&](const std::string&, std::string& answer) {
        // A terminal that has run out of answers looks the same as no terminal at all. A command
        // that asks one question too many therefore gets NoLine instead of waiting.
        if (!hasTerminal || terminal.empty()) {
            return LineRead::NoLine;
        }
        answer = terminal.front();
        terminal.pop_front();
        return LineRead::Line;
    };
    CommandRun result;
    result.status = runCommand(arguments, io);
    result.out = io.out;
    result.err = io.err;
    result.outIsPicture = io.outIsPicture;
    return result;
}

// Holds for exactly one line end, placed last, after the program's prefix. An unescaped line end
// inside a shown file name would make the count 2 and fail here.
bool oneLine(const std::string& text)
{
    return !text.empty() && text.back() == '\n' &&
           std::count(text.begin(), text.end(), '\n') == 1 && text.starts_with("velmarrow: ");
}

// Each test in a fresh working folder, with no window open.
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
        // The old working folder has to be noted before the change. From here on, relative names
        // in the tests, and the default WhiteSample.bmp, land in the temporary folder.
        previous = fs::current_path();
        fs::current_path(folder.path);
    }
    // The working folder belongs to the whole process, so it is put back for the next test.
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // temporary folder by the time its TempFolder goes; Windows does not remove a folder that is
    // some process's current one.
    void TearDown() override { fs::current_path(previous); }

    TempFolder folder{"velmarrow-cli"};
    fs::path previous;
};

// Help is answered before the rest of the line is judged: "hide --help" lacks a message, which
// alone would be a usage error, yet it exits 0. The empty folder at the end shows that it made no
// picture either.
TEST_F(CommandLine, HelpAndVersion)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"hide", "--help"}, {"read", "-h"}}) {
        const CommandRun r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usageText());
        EXPECT_EQ(r.err, "");
    }
    for (const char* asked : {"--version", "-V"}) {
        const CommandRun version = run({asked});
        EXPECT_EQ(version.status, 0) << asked;
        EXPECT_EQ(version.out, "velmarrow 1.0.0\n") << asked;
        EXPECT_EQ(version.err, "") << asked;
    }
    EXPECT_TRUE(snapshot(folder.path).empty());
}

TEST_F(CommandLine, UsageErrorsExitTwoWithOneLineAndTouchNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        // A fragment to be found somewhere in the error line, not the whole line.
        const char* says;
    };
    // Some rows rest on finer rules. "--message=b" counts as the same option as "--message b", so
    // it is a repeat. "read --password-stdin -" would need standard input for both password and
    // picture. After "--", "-x.bmp" is an IMAGE and not an option, which makes "y.bmp" the second
    // one.
    const Case cases[] = {
        {{"show"}, "unknown command \"show\""},
        {{"--frobnicate"}, "unknown command"},
        {{"hide"}, "either --message TEXT or --from FILE"},
        {{"hide", "--message", "a", "--from", "f"}, "either --message TEXT or --from FILE"},
        {{"hide", "--message"}, "--message needs a value"},
        {{"hide", "--message", "a", "--message=b"}, "--message is given twice"},
        {{"hide", "--message", "a", "--append", "x"}, "unknown option \"--append\" for hide"},
        {{"read", "--message", "a"}, "unknown option \"--message\" for read"},
        {{"read", "--password", "secret"}, "unknown option \"--password\""},
        {{"read", "a.bmp", "b.bmp"}, "more than one IMAGE"},
        {{"hide", "--message", "a", "picture.jpg"}, "ending in .bmp or .png"},
        {{"hide", "--message", "a", "picture"}, "ending in .bmp or .png"},
        {{"hide", "--message", "a", "--format", "gif", "-"}, "--format takes bmp or png"},
        {{"read", "--format", "png", "a.png"}, "unknown option \"--format\" for read"},
        {{"read", "--password-stdin", "--password-file", "p.txt"}, "not both"},
        {{"read", "--password-stdin", "-"}, "give the password with --password-file"},
        {{"read", "--password-file"}, "--password-file needs a value"},
        {{"hide", "--message", "a", "--password-stdin", "--", "-x.bmp", "y.bmp"},
         "more than one IMAGE"},
    };
    for (const Case& c : cases) {
        // A usable password waits on standard input in each run, so the refusal has to come from
        // the arguments and not from a missing password.
        const CommandRun r = run(c.arguments, "pw\n");
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.says;
    }
    EXPECT_TRUE(snapshot(folder.path).empty());
}

TEST_F(CommandLine, RefusedInputExitsOneNamesTheRuleAndWritesNothing)
{
    // The cases name no IMAGE, so a hide that went ahead would replace this default picture. Its
    // text is in the snapshot compared after each run.
    writeFile("WhiteSample.bmp", "the old picture");
    writeFile("ToHide.txt", "tab\there, and more\r\n");
    writeFile("Long.txt", std::string(601, 'x'));
    writeFile("Cafe.txt", "Caf\xC3\xA9 at noon\n");     // saved by an editor in UTF-8
    writeFile("Smile.txt", "smile \xF0\x9F\x98\x80\n"); // UTF-8 with no code page 437 form
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::deque<std::string> terminal;
        const char* says;
        int status = 1;
    };
    // Positions count characters, not bytes: in "caf\xC3\xA1" the last letter is character 4
    // although it takes bytes 4 and 5, and its code 160 is one past the highest allowed, 159. Code
    // 158 is within the message's range but is refused in a password. In Cafe.txt the bytes are
    // taken singly, so 0xC3 is character 4 with code 195. Smile.txt gets no advice about
    // --message, as its text has no code page 437 form there either.
    const Case cases[] = {
        {{"hide", "--message", std::string(601, 'x'), "--password-stdin"},
         "pw\n",
         {},
         "the message has 601 characters; a picture holds at most 600"},
        {{"hide", "--from", "Long.txt", "--password-stdin"}, "pw\n", {}, "has 601 characters"},
        {{"hide", "--message", "ab\tc", "--password-stdin"},
         "pw\n",
         {},
         "the message's character 3, code 9, cannot be hidden"},
        {{"hide", "--message", "caf\xC3\xA1", "--password-stdin"},
         "pw\n",
         {},
         "the message's character 4, \"\xC3\xA1\" (code 160), cannot be hidden"},
        {{"hide", "--from", "ToHide.txt", "--password-stdin"},
         "pw\n",
         {},
         "the message's character 4, code 9"},
        {{"hide", "--message", "ok\xFF", "--password-stdin"},
         "pw\n",
         {},
         "the message is not UTF-8 (at byte 3)"},
        {{"hide", "--from", "Missing.txt", "--password-stdin"},
         "pw\n",
         {},
         "Missing.txt: cannot be read"},
        {{"hide", "--message", "hi", "--password-stdin"}, "p\n", {}, "shorter than 2 characters"},
        {{"hide", "--message", "hi", "--password-stdin"}, "", {}, "shorter than 2 characters"},
        {{"hide", "--message", "hi", "--password-stdin"},
         "a,b\n",
         {},
         "the password's character 2, \",\" (code 44), is not allowed"},
        {{"hide", "--message", "hi", "--password-stdin"},
         "a\xE2\x82\xA7\n",
         {},
         "the password's character 2, \"\xE2\x82\xA7\" (code 158), is not allowed"},
        {{"hide", "--message", "hi"}, "", {"secret", "secreT"}, "the two passwords differ"},
        // Characters with no code page 437 form are refused as typed, never
        // replaced by an equivalent.
        {{"hide", "--message", "smile \xF0\x9F\x98\x80", "--password-stdin"},
         "pw\n",
         {},
         "velmarrow: the message's character 7, \"\xF0\x9F\x98\x80\" (U+1F600), is not in code "
         "page 437\n"},
        {{"hide", "--message", "\xE2\x82\xACuro", "--password-stdin"},
         "pw\n",
         {},
         "velmarrow: the message's character 1, \"\xE2\x82\xAC\" (U+20AC), is not in code page "
         "437\n"},
        {{"hide", "--message", "a\xC2\x85", "--password-stdin"},
         "pw\n",
         {},
         "velmarrow: the message's character 2, U+0085, is not in code page 437\n"},
        {{"hide", "--message", "hi", "--password-stdin"},
         "pass\xE2\x80\x94word\n",
         {},
         "velmarrow: the password's character 5, \"\xE2\x80\x94\" (U+2014), is not in code page "
         "437\n"},
        // --from takes the file's bytes as code page 437, as choice 3 does;
        // UTF-8 that --message would take is named as such.
        {{"hide", "--from", "Cafe.txt", "--password-stdin"},
         "pw\n",
         {},
         "velmarrow: the message's character 4, \"\xE2\x94\x9C\" (code 195), cannot be hidden "
         "(codes 32 to 159 of code page 437 can); Cafe.txt is UTF-8: give its text with "
         "--message, or save the file in code page 437\n"},
        {{"hide", "--from", "Smile.txt", "--password-stdin"},
         "pw\n",
         {},
         "velmarrow: the message's character 7, \"\xE2\x89\xA1\" (code 240), cannot be hidden "
         "(codes 32 to 159 of code page 437 can)\n"},
        // hide takes no password that read would refuse.
        {{"hide", "--message", "hi", "--password-stdin"},
         std::string(3500, 'p') + "\n",
         {},
         "velmarrow: the password is longer than 3499 characters\n"},
        {{"hide", "--message", "hi"},
         "",
         {std::string(3500, 'p'), std::string(3500, 'p')},
         "velmarrow: the password is longer than 3499 characters\n"},
        {{"hide", "--message", "hi"}, "", {}, "no terminal", 2},
    };
    // Taken after the input files are written and before the first command, then compared after
    // each run, so a stray file is blamed on the case that left it.
    const auto before = snapshot(folder.path);
    for (const Case& c : cases) {
        const CommandRun r = run(c.arguments, c.input, c.terminal);
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(snapshot(folder.path), before) << c.says;
    }
}

TEST_F(CommandLine, PicturesThatCannotBeReadExitOneWithTheReason)
{
    fs::create_directory("folder.bmp");
    writeFile("text.bmp", "hello");
    // A bare 54-byte bitmap header: the "BM" mark, an info header size of 40 at byte 14 and 16
    // bits per pixel at byte 28. Width and height stay 0, yet the reason expected is the depth, so
    // the depth must be reported ahead of the empty dimensions.
    std::string sixteen(54, '\0');
    sixteen[0] = 'B';
    sixteen[1] = 'M';
    sixteen[14] = 40;
    sixteen[28] = 16;
    writeFile("sixteen.bmp", sixteen);
    ASSERT_EQ(run({"hide", "--message", "hi", "--password-stdin", "made.bmp"}, "pw\n").status, 0);
    // The first 1000 bytes hold the complete 54-byte header and 946 bytes of pixels, so the header
    // is in order and the fault shows only when the rows run out.
    writeFile("cut.bmp", contentsOf("made.bmp").substr(0, 1000));
    writeFile("empty.bmp", "");
    struct Case {
        const char* image;
        const char* says;
    };
    // A vector rather than an array, because the fifo row is added only where mkfifo exists.
    std::vector<Case> cases = {
        {"missing.bmp", "missing.bmp: no such file"},
        {"folder.bmp", "folder.bmp: a folder, not a picture"},
        {"text.bmp", "text.bmp: neither a bitmap (BMP) nor a PNG file"},
        {"sixteen.bmp", "sixteen.bmp: a bitmap of 15 or 16 bits per pixel, which is not read"},
        {"cut.bmp", "cut.bmp: the file ends inside its pixel rows"},
        {"empty.bmp", "empty.bmp: the file is empty"},
    };
#ifndef _WIN32
    // No process writes to this fifo, so a plain blocking open for reading would hang the test.
    // The command has to find out what kind of file it is without waiting on it.
    ASSERT_EQ(mkfifo("fifo.bmp", 0600), 0);
    cases.push_back({"fifo.bmp", "fifo.bmp: not a regular file"});
#endif
    const auto before = snapshot(folder.path);
    for (const Case& c : cases) {
        // Each run also asks for an append. The picture is judged before the text file is made, so
        // a refusal must leave no Messages.txt, which the snapshot after the loop checks.
        const CommandRun r =
            run({"read", "--password-stdin", "--append", "Messages.txt", c.image}, "pw\n");
        EXPECT_EQ(r.status, 1) << c.image;
        EXPECT_EQ(r.err, std::string("velmarrow: ") + c.says + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(snapshot(folder.path), before) << "no Messages.txt on refusal";

    // Here the picture and password are good and only the append fails. The message is then
    // withheld from standard output as well, so a script does not take the run for a half success.
    const CommandRun folderAppend =
        run({"read", "--password-stdin", "--append", "folder.bmp", "made.bmp"}, "pw\n");
    EXPECT_EQ(folderAppend.status, 1);
    EXPECT_EQ(folderAppend.err, "velmarrow: folder.bmp: cannot be appended to (a folder)\n");
    EXPECT_EQ(folderAppend.out, "");
}

TEST_F(CommandLine, PngPicturesAreWrittenByTheirNameAndReadByTheirBytes)
{
    const std::string message = "Meet at noon";
    ASSERT_EQ(run({"hide", "--message", message, "--password-stdin", "same.bmp"}, "pw\n").status,
              0);
    // Names apart in more than case: Windows takes such names for one file.
    for (const char* name : {"picture.png", "SHOUTED.PNG", "Mixed.Png"}) {
        const CommandRun hide =
            run({"hide", "--message", message, "--password-stdin", name}, "pw\n");
        ASSERT_EQ(hide.status, 0) << hide.err;
        EXPECT_TRUE(contentsOf(name).starts_with("\x89PNG\r\n\x1A\n")) << name;
        // The bound fails if the picture is stored with full color pixels or poorly packed; the
        // same message as a bitmap takes 460854 bytes.
        EXPECT_LT(fs::file_size(name), 400U) << "a 1-bit palette";
        EXPECT_EQ(run({"read", "--password-stdin", name}, "pw\n").out, message + "\n") << name;
    }
    // A PNG kept under the bitmap's name reads as the PNG it is.
    fs::copy_file("picture.png", "WhiteSample.bmp");
    // With no IMAGE given, read opens WhiteSample.bmp, which now holds PNG bytes. The first bytes
    // decide how a file is read, while the name decides only how hide writes it.
    EXPECT_EQ(run({"read", "--password-stdin"}, "pw\n").out, message + "\n");
    // --format chooses whatever the name says.
    ASSERT_EQ(
        run({"hide", "--message", message, "--password-stdin", "--format", "png", "other.bmp"},
            "pw\n")
            .status,
        0);
    // Equal bytes show that the format, once chosen, settles the output: neither the file's name
    // nor the moment of writing leaves a trace in the PNG.
    EXPECT_EQ(contentsOf("other.bmp"), contentsOf("picture.png"));
    // The six are same.bmp, the three PNG names, WhiteSample.bmp and other.bmp.
    EXPECT_TRUE(snapshot(folder.path).size() == 6U) << "no temporary file left";
}

TEST_F(CommandLine, DashIsStandardInputAndOutput)
{
    const std::string message = "by pipe";
    ASSERT_EQ(run({"hide", "--message", message, "--password-stdin", "file.bmp"}, "pw\n").status,
              0);
    ASSERT_EQ(run({"hide", "--message", message, "--password-stdin", "file.png"}, "pw\n").status,
              0);
    // The read below gets its picture from standard input, so its password has to come from a
    // file. The CR LF is dropped and the second line ignored, or the password would not match the
    // "pw" used to hide.
    writeFile("password.txt", "pw\r\nnot this line\n");
    struct Case {
        std::vector<std::string> format;
        const char* same;
    };
    // With no --format, output to "-" is a bitmap, since there is no name to choose by. Each row
    // is compared with the file written for the same message and password, so the piped bytes must
    // equal the saved ones.
    for (const Case& c : {Case{{}, "file.bmp"}, Case{{"--format", "bmp"}, "file.bmp"},
                          Case{{"--format", "png"}, "file.png"}}) {
        std::vector<std::string> arguments = {"hide", "--message", message, "--password-stdin"};
        arguments.insert(arguments.end(), c.format.begin(), c.format.end());
        arguments.push_back("-");
        const CommandRun hide = run(arguments, "pw\n");
        ASSERT_EQ(hide.status, 0) << hide.err;
        EXPECT_TRUE(hide.outIsPicture);
        EXPECT_EQ(hide.out, contentsOf(c.same)) << c.same;
        // Feeds the picture just produced straight back as standard input, as a shell pipe between
        // the two commands would.
        const CommandRun read = run({"read", "--password-file", "password.txt", "-"}, hide.out);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, message + "\n");
        EXPECT_FALSE(read.outIsPicture);
    }
    const CommandRun junk = run({"read", "--password-file", "password.txt", "-"}, "junk");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.err, "velmarrow: standard input: neither a bitmap (BMP) nor a PNG file\n");
    // The three are file.bmp, file.png and password.txt; "-" must not turn into a file of that
    // name.
    EXPECT_EQ(snapshot(folder.path).size(), 3U) << "nothing written beside";
}

TEST_F(CommandLine, APasswordFileGivesItsFirstLine)
{
    ASSERT_EQ(run({"hide", "--message", "filed", "--password-stdin", "x.png"}, "secret\n").status,
              0);
    writeFile("password.txt", "secret\nsecond line\n");
    writeFile("no-line-end.txt", "secret");
    fs::create_directory("folder.txt");
    // Has no line end and goes well past the 3499 characters a password may have, so the refusal
    // must come from the length alone.
    writeFile("huge.txt", std::string(20000, 'a'));
    EXPECT_EQ(run({"read", "--password-file", "password.txt", "x.png"}).out, "filed\n");
    EXPECT_EQ(run({"read", "--password-file=no-line-end.txt", "x.png"}).out, "filed\n");
    // The password of a hide comes from the file once, not twice.
    const CommandRun hide =
        run({"hide", "--message", "again", "--password-file", "password.txt", "y.png"});
    ASSERT_EQ(hide.status, 0) << hide.err;
    EXPECT_EQ(run({"read", "--password-stdin", "y.png"}, "secret\n").out, "again\n");
    const std::pair<const char*, const char*> refusals[] = {
        {"missing.txt", "missing.txt: the password cannot be read (no such file)"},
        {"folder.txt", "folder.txt: the password cannot be read (a folder)"},
        {"huge.txt", "the password is longer than 3499 characters"},
    };
    for (const auto& [file, says] : refusals) {
        const CommandRun r = run({"read", "--password-file", file, "x.png"});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        // Compares the beginning only. The refusal for length does not name the file, unlike the
        // two for files that cannot be read.
        EXPECT_TRUE(r.err.starts_with(std::string("velmarrow: ") + says)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, ForeignPicturesAreNamedByTheirFirstBytes)
{
    ASSERT_EQ(run({"hide", "--message", "hi", "--password-stdin", "made.png"}, "pw\n").status, 0);
    const std::string png = contentsOf("made.png");
    std::string badChecksum = png;
    // Byte 29 is the first byte of the IHDR checksum: 8 bytes of signature, 4 of length, 4 of
    // chunk type and 13 of data come before it. Flipping one bit leaves the header's values
    // intact, so the checksum is the only thing wrong.
    badChecksum[29] = static_cast<char>(badChecksum[29] ^ 1);
    // The strings with zero bytes carry an explicit length, or they would end at the first zero.
    // The GIF row does without: it stops after seven bytes, which still include its signature. The
    // "ftyp" literals are split because the "f" would otherwise be read as one more hex digit of
    // the escape before it.
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10),
         "a JPEG file: its lossy compression destroys a hidden message, so it is not read"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16),
         "a WebP file: its lossy compression destroys a hidden message, so it is not read"},
        {std::string("\0\0\0\x18"
                     "ftypheic",
                     12),
         "a HEIC or AVIF file: its lossy compression destroys a hidden message, so it is not read"},
        {std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         "a HEIC or AVIF file: its lossy compression destroys a hidden message, so it is not read"},
        {"GIF89a\x01\0\x01\0", "a GIF file, which is not read (a bitmap or PNG file is)"},
        {png.substr(0, png.size() / 2), "a PNG file cut short"},
        {badChecksum, "a damaged PNG file: a chunk's checksum is wrong"},
    };
    for (const auto& [bytes, says] : cases) {
        // The name has no extension, so only the bytes can tell the command what the file is.
        writeFile("picture", bytes);
        const CommandRun r = run({"read", "--password-stdin", "picture"}, "pw\n");
        EXPECT_EQ(r.status, 1) << says;
        EXPECT_EQ(r.err, std::string("velmarrow: picture: ") + says + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, HideAndReadRoundTripInUtf8WithTheAppendedLineInCodePage437)
{
    const std::string message = "Caf\xC3\xA9, \xC3\xBC"
                                "ber \"alles\"!"; // Café, über "alles"!
    // At a terminal hide asks for the password twice and read asks once, hence two answers here
    // and a single one for the read below. The letter outside ASCII also shows that both commands
    // convert the password in the same way.
    const CommandRun hide = run({"hide", "--message", message}, "", {"p\xC3\xA4ss", "p\xC3\xA4ss"});
    ASSERT_EQ(hide.status, 0) << hide.err;
    EXPECT_EQ(hide.out, "");
    EXPECT_EQ(hide.err, "");
    EXPECT_EQ(fs::file_size("WhiteSample.bmp"), 460854U);
    EXPECT_EQ(snapshot(folder.path).size(), 1U) << "no temporary file left";

    const CommandRun read = run({"read", "--append", "Messages.txt"}, "", {"p\xC3\xA4ss"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, message + "\n");
    // The appended file keeps the menu's form: one byte a character, 0x82 and 0x81 for the two
    // accented letters, and CR LF at the end. Standard output carries the same text in UTF-8 with
    // a bare line feed.
    EXPECT_EQ(contentsOf("Messages.txt"), "Caf\x82, \x81"
                                          "ber \"alles\"!\r\n");
    // Standard input's line end is dropped, CR LF too.
    EXPECT_EQ(run({"read", "--password-stdin"}, "p\xC3\xA4ss\r\nrest\n").out, message + "\n");
    // A wrong password is not detected; it merely decodes to other text. That is why only the
    // output is compared here and not the status.
    EXPECT_NE(run({"read", "--password-stdin"}, "pass\n").out, message + "\n");
    const CommandRun noTerminal = run({"read"}, "", {}, false);
    EXPECT_EQ(noTerminal.status, 2);
    EXPECT_TRUE(oneLine(noTerminal.err)) << noTerminal.err;
    EXPECT_EQ(noTerminal.out, "");
}

// A wrong password decodes to any byte, control codes included: what read
// prints is what the window would draw for them, never an escape, bell or
// line end that acts on the terminal.
TEST_F(CommandLine, ReadPrintsControlCodesAsTheirSymbols)
{
    // Spaces hidden with the password "  " sit in column 0; read with "%" and
    // "!" they decode as 27 (escape) and 31.
    ASSERT_EQ(run({"hide", "--message", "   ", "--password-stdin"}, "  \n").status, 0);
    const CommandRun read = run({"read", "--password-stdin"}, "%!\n");
    ASSERT_EQ(read.status, 0) << read.err;
    // The two password characters take turns over the three spaces: "%" gives 27, "!" gives 31,
    // then "%" gives 27 again. Printed raw, the first byte would start an escape sequence.
    EXPECT_EQ(read.out, "\xE2\x86\x90\xE2\x96\xBC\xE2\x86\x90\n"); // arrow, triangle, arrow
}

// The password's line is read only as far as a usable password can reach:
// endless input ends in a refusal, not in memory without bound.
TEST_F(CommandLine, APasswordLineIsReadNoFurtherThanAPasswordCanReach)
{
    const std::string longest(passwordLineLimitBytes(), 'p');
    struct Case {
        std::string input;
        LineRead read;
        std::string line;
        size_t bytesTaken;
    };
    // The limit counts the bytes before the line feed, a CR included. The longest line plus "\n"
    // takes limit + 1 bytes, and so does a line one shorter plus "\r\n". One more "p" is refused
    // at that same byte, so the line feed after it stays unread.
    const Case cases[] = {
        {"", LineRead::NoLine, "", 0},
        {"pw\nrest\n", LineRead::Line, "pw", 3},
        {"pw\r\nrest\n", LineRead::Line, "pw", 4},
        {"pw", LineRead::Line, "pw", 2},
        {"\n", LineRead::Line, "", 1},
        {longest + "\n", LineRead::Line, longest, longest.size() + 1},
        {longest.substr(1) + "\r\n", LineRead::Line, longest.substr(1), longest.size() + 1},
        {longest + "p\n", LineRead::TooLong, "", longest.size() + 1},
    };
    for (const Case& c : cases) {
        size_t taken = 0;
        // Old contents show that the line is cleared even when nothing was read or the line was
        // too long: both rows expect an empty string.
        std::string line = "old";
        const LineRead read = readPasswordLine(
            [&] {
                return taken < c.input.size() ? static_cast<unsigned char>(c.input[taken++]) : -1;
            },
            line);
        EXPECT_EQ(read, c.read) << c.input.size() << " bytes";
        EXPECT_EQ(line, c.line) << c.input.size() << " bytes";
        EXPECT_EQ(taken, c.bytesTaken) << c.input.size() << " bytes";
    }

    // An endless standard input, as from /dev/zero or `yes`.
    ASSERT_EQ(run({"hide", "--message", "hi", "--password-stdin"}, "pw\n").status, 0);
    const auto before = snapshot(folder.path);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"read", "--password-stdin"},
          {"hide", "--message", "hi", "--password-stdin"}}) {
        // Neither byte is a line end, so only the limit can stop the reading. A loop without one
        // would make this test run forever.
        for (const int byte : {0, int{'y'}}) {
            size_t served = 0;
            // Built by hand because run() serves a finite string. The readInputBytes callback
            // stays unset, as neither command here takes a picture from standard input.
            CommandIo io;
            io.readInputByte = [&] {
                ++served;
                return byte;
            };
            io.askTerminal = [](const std::string&, std::string&) { return LineRead::NoLine; };
            EXPECT_EQ(runCommand(arguments, io), 1) << arguments[0];
            EXPECT_EQ(io.err, "velmarrow: the password is longer than 3499 characters\n");
            EXPECT_EQ(io.out, "");
            // The first byte past the limit is enough to decide, and no further one is asked for.
            EXPECT_EQ(served, passwordLineLimitBytes() + 1) << arguments[0];
        }
    }
    EXPECT_EQ(snapshot(folder.path), before);
}

// hide clears what killed saves left in the folder it writes into, as the
// window does at its start: only our unlocked leftovers, never a user's file.
TEST_F(CommandLine, HideRemovesTheLeftoversOfKilledSavesInItsFolder)
{
    fs::create_directory("sub");
    const std::vector<std::string> leftovers = {"sub/.picture.bmp.velmarrow-tmp-Ab12Cd",
                                                "sub/.picture.bmp.velmarrow-tmp-000000"};
    // The three differ from a leftover in one respect each: the first lacks the temporary mark,
    // the second ends in five characters where a leftover has six, and the third has a leftover's
    // name but lies outside the folder being written to.
    const std::vector<std::string> kept = {"sub/.picture.bmp.backup",
                                           "sub/.picture.bmp.velmarrow-tmp-short",
                                           ".picture.bmp.velmarrow-tmp-Ab12Cd"};
    for (const std::string& name : leftovers) {
        writeFile(name, "half a picture");
    }
    for (const std::string& name : kept) {
        writeFile(name, "a file of the user's");
    }
    ASSERT_EQ(
        run({"hide", "--message", "hi", "--password-stdin", "sub/picture.bmp"}, "pw\n").status, 0);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(fs::exists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ(contentsOf(name), "a file of the user's") << name;
    }
    EXPECT_EQ(fs::file_size("sub/picture.bmp"), 460854U);
}

// An append that fails leaves nothing it made: no new, empty Messages.txt.
TEST_F(CommandLine, AFailedAppendLeavesNoFileBehind)
{
    ASSERT_EQ(run({"hide", "--message", "hi", "--password-stdin"}, "pw\n").status, 0);
    writeFile("Old.txt", "an earlier line\r\n");
    // New.txt tests that a file created for the append is removed again; Old.txt tests that an
    // existing one keeps its earlier line and is neither removed nor shortened.
    for (const char* name : {"New.txt", "Old.txt"}) {
        const auto before = snapshot(folder.path);
        osArmFault(OsCall::Write, 1, ENOSPC);
        const CommandRun r = run({"read", "--password-stdin", "--append", name}, "pw\n");
        // Disarmed before any check, since an armed fault is shared by the whole process and could
        // otherwise reach a later command or test.
        osDisarmFault();
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, std::string("velmarrow: ") + name +
                             ": writing failed (no space left on device); the file is as it was\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(folder.path), before) << name;
    }
}

#ifndef _WIN32
// A file that cannot be used is named with the cause the system gave.
TEST_F(CommandLine, FileErrorsNameTheSystemsCause)
{
    fs::create_directory("folder");
    fs::create_directory_symlink("folder", "folder-link.bmp");
    // A link that names itself cannot be resolved, so opening it fails with the system's error for
    // too many links, which the refusal has to pass on.
    fs::create_symlink("loop.bmp", "loop.bmp");
    fs::create_symlink("loop.txt", "loop.txt");
    // With ".bmp" added the name has 256 characters, one more than the 255 that common file
    // systems allow for a single name.
    const std::string longName(256 - 4, 'n');
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{"hide", "--message", "hi", "--password-stdin", "folder-link.bmp"},
         "folder-link.bmp: cannot be written (a folder)"},
        {{"hide", "--message", "hi", "--password-stdin", longName + ".bmp"},
         longName + ".bmp: cannot be written (file name too long)"},
        {{"hide", "--message", "hi", "--password-stdin", "missing/picture.bmp"},
         "missing/picture.bmp: cannot be written (no such folder)"},
        {{"hide", "--from", "loop.txt", "--password-stdin"},
         "loop.txt: cannot be read (too many levels of symbolic links)"},
        {{"read", "--password-stdin", "loop.bmp"}, "loop.bmp: too many levels of symbolic links"},
        {{"read", "--password-stdin", "folder-link.bmp"},
         "folder-link.bmp: a folder, not a picture"},
        {{"read", "--password-stdin", "--append", "folder-link.bmp", "made.bmp"},
         "folder-link.bmp: cannot be appended to (a folder)"},
        {{"read", "--password-stdin", "--append", "loop.txt", "made.bmp"},
         "loop.txt: cannot be appended to (too many levels of symbolic links)"},
    };
    // A readable picture with a matching password, so that the two append rows can fail for no
    // reason but the file they append to.
    ASSERT_EQ(run({"hide", "--message", "hi", "--password-stdin", "made.bmp"}, "pw\n").status, 0);
    const auto before = snapshot(folder.path);
    for (const Case& c : cases) {
        const CommandRun r = run(c.arguments, "pw\n");
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_EQ(r.err, "velmarrow: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(folder.path), before) << c.says;
    }
}
#endif

// What read refuses, hide refuses: a picture is made only with a password it
// reads back with.
TEST_F(CommandLine, HideAndReadAgreeOnTheLongestPassword)
{
    // The last accepted length is tried as a full round trip, and below one more character is
    // refused by both commands. If the limits drifted apart, hide could make a picture that read
    // does not open.
    const std::string longest(3499, 'p');
    ASSERT_EQ(run({"hide", "--message", "long", "--password-stdin"}, longest + "\n").status, 0);
    EXPECT_EQ(run({"read", "--password-stdin"}, longest + "\n").out, "long\n");
    const auto before = snapshot(folder.path);
    for (const char* command : {"hide", "read"}) {
        const std::vector<std::string> arguments =
            std::string(command) == "hide"
                ? std::vector<std::string>{"hide", "--message", "other", "--password-stdin"}
                : std::vector<std::string>{"read", "--password-stdin"};
        const CommandRun r = run(arguments, longest + "p\n");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "velmarrow: the password is longer than 3499 characters\n") << command;
    }
    EXPECT_EQ(snapshot(folder.path), before);
}

// A name or an argument is shown with its control characters and the bytes
// that are no UTF-8 escaped: a crafted name sends the terminal nothing.
TEST_F(CommandLine, NamesAreShownWithControlCharactersAndStrayBytesEscaped)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* shown;
    };
    // Valid UTF-8 letters pass through while a stray 0xFF becomes the four characters \xFF. U+009B
    // is escaped although its two bytes are valid UTF-8, because it is a control character. In the
    // row with both names the missing picture is reported first, so the append name does not
    // appear at all.
    const Case cases[] = {
        {{"read", "--password-stdin", "a\x1B]0;owned\x07.bmp"}, "a\\x1B]0;owned\\x07.bmp: "},
        {{"read", "--password-stdin", "caf\xC3\xA9\xFF.bmp"}, "caf\xC3\xA9\\xFF.bmp: "},
        {{"read", "--password-stdin", "--append", "new\nline.txt", "missing.bmp"}, "missing.bmp: "},
        {{"hide", "--from", "new\nline.txt", "--password-stdin"},
         "new\\x0Aline.txt: cannot be read"},
        {{"hide", "--message", "hi", "--password-stdin", "nowhere\xC2\x9B/x.bmp"},
         "nowhere\\xC2\\x9B/x.bmp: cannot be written (no such folder)"},
        {{"read", "--frob\x1B[2J"}, "unknown option \"--frob\\x1B[2J\" for read"},
    };
    for (const Case& c : cases) {
        const CommandRun r = run(c.arguments, "pw\n");
        EXPECT_TRUE(oneLine(r.err)) << c.shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.shown << ": " << r.err;
        // The range leaves out the last byte, the line end that closes the message, which is
        // itself below 0x20.
        const bool controlFree = std::none_of(r.err.begin(), r.err.end() - 1, [](char byte) {
            const auto code = static_cast<unsigned char>(byte);
            return code < 0x20 || code == 0x7F;
        });
        EXPECT_TRUE(controlFree) << r.err;
    }
}

constexpr size_t keyBatch = 15; // the queue holds 16

// Posts at most one batch, less at the end of the string. The start must not lie past the end,
// where substr throws; both callers keep to that.
void postKeys(const std::string& keys, size_t from)
{
    typeKeys(keys.substr(from, keyBatch));
}

// Types keys into the queue: the first batch at once, each further one when
// the program has taken the one before.
class KeyFeeder {
  public:
    explicit KeyFeeder(std::string keys)
    {
        // The first batch goes in on the caller's thread, before the string is moved into the
        // other one, so keys are already waiting when the constructor returns. A text of 41 keys
        // goes out as 15, 15 and 11.
        postKeys(keys, 0);
        thread = std::thread([this, keys = std::move(keys)] {
            for (size_t at = keyBatch; at < keys.size() && !stop; at += keyBatch) {
                // Waits for an empty queue rather than for some room in it, so a full batch fits.
                // Checking stop here as well ends the wait when the program has stopped reading
                // keys.
                while (keyWaiting() && !stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                postKeys(keys, at);
            }
        });
    }
    // The thread holds a pointer to this object, so a copy would leave it watching the wrong stop
    // flag.
    KeyFeeder(const KeyFeeder&) = delete;
    KeyFeeder& operator=(const KeyFeeder&) = delete;
    ~KeyFeeder()
    {
        // The order matters: if a flow returned early with keys still queued, a join without the
        // flag would wait forever. Keys not yet posted are then dropped.
        stop = true;
        thread.join();
    }

  private:
    // Written by the test's thread and read by the feeder's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The menu's flows in the same folder, on the fake backend.
class SameBytesEitherWay : public CommandLine {
  protected:
    // Starts from a fresh state, so nothing from an earlier picture or password carries over. The
    // ASSERT leaves only this helper: the test records the failure but goes on.
    void startMenu()
    {
        state = ProgramState{};
        ASSERT_TRUE(startProgram(state));
    }
    void stopMenu() { closeWindow(); }

    void TearDown() override
    {
        // A test that stops at a failed ASSERT may leave the window open, so it is closed here
        // too. After a normal run this is a second call, which closeWindow has to bear. The window
        // goes first, then the base class leaves the folder.
        closeWindow();
        CommandLine::TearDown();
    }

    // What choice 2 appends for this password: the message it shows.
    std::string menuReads(const std::string& password)
    {
        // WhiteSample.bmp must be in place before this call. Any old Messages.txt goes first, so
        // that the file read back holds just the one line this run appends.
        startMenu();
        fs::remove("Messages.txt");
        {
            // The keys are the password, Enter, and "y" to accept the append. The block ends the
            // feeder, and with it the thread that types, before the window is closed.
            const KeyFeeder feeder(password + "\ry");
            readHiddenMessage(state);
        }
        stopMenu();
        std::string line = contentsOf("Messages.txt");
        EXPECT_TRUE(line.ends_with("\r\n"));
        // The size check matters when nothing was appended: the contents are then empty, and
        // subtracting 2 from an unsigned 0 would ask for a huge string. The result stays in code
        // page 437.
        line.resize(line.size() >= 2 ? line.size() - 2 : 0);
        fs::remove("Messages.txt");
        return line;
    }

    ProgramState state;
};

// The message as the menu takes it (vertical bars for commas) and as the
// line typed for it: quoted when it starts with a blank.
struct MessageCase {
    const char* what;
    std::string utf8;
};

std::string codePage437Of(const std::string& utf8)
{
    // Turns the command line's text into the keys for the menu. One typed bar stands for both a
    // comma and a bar of the message, so equal pictures also show that hide treats the two alike.
    // For a password the replacement changes nothing, as a comma is not allowed there.
    CodePage437Text converted = utf8ToCodePage437(utf8);
    EXPECT_EQ(converted.result, Utf8Result::Converted) << utf8;
    std::replace(converted.codes.begin(), converted.codes.end(), ',', '|');
    return converted.codes;
}

TEST_F(SameBytesEitherWay, HideWritesWhatChoiceOneWrites)
{
    // The leading "A" keeps the message from starting with code 32, the space, which would need
    // quotes when typed. With the 128 codes from 32 to 159 it has 129 characters.
    std::string everyCode = "A";
    for (int code = 32; code <= 159; ++code) {
        everyCode += static_cast<char>(code);
    }
    std::string longest;
    for (int i = 0; i < 600; ++i) {
        // Steps through the codes 33 to 126. As 7 and 94 share no factor, all 94 come up before
        // any repeats: 33, 40, 47 and so on. The message fills all 600 places without a space.
        longest += static_cast<char>(33 + (i * 7) % 94);
    }
    std::replace(longest.begin(), longest.end(), '"', '\'');
    const MessageCase messages[] = {
        {"empty", ""},
        {"every allowed code", codePage437ToUtf8(everyCode)},
        {"600 characters", longest},
        {"bars, commas and spaces at the ends", "  |x, y|  "},
        {"commas only", ",,,"},
        {"one character", "Z"},
    };
    // Between them they cover a short password, one with a letter that is two bytes in UTF-8 but
    // one code in code page 437, and a long run of one character. The split literal keeps "b" out
    // of the hex escape.
    const std::string passwords[] = {"pw",
                                     "a~\xC3\x87"
                                     "b",
                                     std::string(30, '%')};
    for (const MessageCase& m : messages) {
        for (const std::string& password : passwords) {
            const std::string label = std::string(m.what) + " / " + password;
            fs::remove("WhiteSample.bmp");
            const CommandRun hide =
                run({"hide", "--message", m.utf8, "--password-stdin"}, password + "\n");
            ASSERT_EQ(hide.status, 0) << label << ": " << hide.err;
            const std::string written = contentsOf("WhiteSample.bmp");
            // Removed so that the comparison below cannot find the command's own file. If the menu
            // wrote nothing, contentsOf gives an empty string and the check fails.
            fs::remove("WhiteSample.bmp");

            const std::string taken = codePage437Of(m.utf8);
            const bool quoted = !taken.empty() && (taken[0] == ' ' || taken[0] == '"');
            // Closing quotes are typed as well, so blanks at the end of the message are marked off
            // from the Enter that follows.
            const std::string typed = quoted ? "\"" + taken + "\"" : taken;
            std::string typedPassword = codePage437Of(password);
            startMenu();
            {
                // The longest message with "pw" makes 604 keys, which the feeder sends in 41
                // batches. The menu asks for the password once, where hide at a terminal asks
                // twice.
                const KeyFeeder feeder(typed + "\r" + typedPassword + "\r");
                makeHiddenMessage(state);
            }
            stopMenu();
            // The comparison is made inside EXPECT_TRUE, so a failure prints the label and not two
            // pictures of binary data.
            EXPECT_TRUE(contentsOf("WhiteSample.bmp") == written) << label;
        }
    }
}

TEST_F(SameBytesEitherWay, ReadDecodesThePasswordsAsterisksBesideASmallPicture)
{
    // A 2 x 2 white bitmap leaves the rest of the image area to the screen:
    // the asterisks of the password, a row of 100 and then the next.
    ASSERT_EQ(run({"hide", "--message", "x", "--password-stdin", "big.bmp"}, "pw\n").status, 0);
    std::string small = contentsOf("big.bmp").substr(0, 54);
    // Cuts the header down to the small picture: size, width 2, height 2 and 16 bytes of image
    // data. A row is padded to a multiple of four bytes and takes 8 here, so the two rows fill
    // exactly the 16 white bytes appended below.
    small[2] = static_cast<char>(54 + 16);
    small[18] = 2;
    small[19] = 0;
    small[22] = 2;
    small[23] = 0;
    small[24] = 0;
    small[34] = 16;
    small[35] = 0;
    small[36] = 0;
    small += std::string(16, '\xFF');
    writeFile("WhiteSample.bmp", small);
    // The lengths sit around the asterisk rows: 100 fills the first, 101 begins the second and 250
    // reaches the third. Length 0 is an empty password, which read accepts although hide asks for
    // at least 2 characters.
    for (const size_t length : {0, 1, 31, 33, 100, 101, 250}) {
        const std::string password(length, '#');
        const CommandRun r = run({"read", "--password-stdin"}, password + "\n");
        ASSERT_EQ(r.status, 0) << length << ": " << r.err;
        const std::string shown = menuReads(password);
        EXPECT_EQ(r.out, codePage437ToShownUtf8(shown) + "\n") << length;
        // With no asterisks on the screen at most two characters come out; any password at all
        // must give more. This shows that the comparison above covers the asterisks and is not one
        // of two equally empty texts.
        EXPECT_EQ(shown.size() > 2, length > 0) << length << ": rows with asterisks count";
    }
    const CommandRun tooLong = run({"read", "--password-stdin"}, std::string(3500, '#') + "\n");
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "velmarrow: the password is longer than 3499 characters\n");
}

const fs::path corpusFolder = fs::path(VELMARROW_TEST_DATA_DIR) / "bmpsuite";

TEST_F(SameBytesEitherWay, ReadGivesWhatChoiceTwoShowsForEveryPicture)
{
    std::vector<fs::path> pictures;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(corpusFolder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bmp") {
            pictures.push_back(entry.path());
        }
    }
    const fs::path seeds =
        fs::path(VELMARROW_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "bitmap_fuzz";
    for (const fs::directory_entry& entry : fs::directory_iterator(seeds)) {
        pictures.push_back(entry.path());
    }
    // Guards against a moved or empty data folder, with which the loop below would pass having
    // compared next to nothing.
    ASSERT_GT(pictures.size(), 100U);
    std::sort(pictures.begin(), pictures.end());
    // A hidden message of our own, and the asterisks of a long password,
    // which show beside a picture narrower than the image area.
    ASSERT_EQ(
        run({"hide", "--message", "Read me, please", "--password-stdin", "own.bmp"}, "pw\n").status,
        0);
    pictures.push_back(folder.path / "own.bmp");
    const std::string passwords[] = {"pw", std::string(40, 'k')};

    size_t decoded = 0;
    for (const fs::path& picture : pictures) {
        // Removed first: MinGW's copy_file does not overwrite.
        fs::remove("WhiteSample.bmp");
        fs::copy_file(picture, "WhiteSample.bmp");
        for (const std::string& password : passwords) {
            const std::string label = picture.string() + " / " + password.substr(0, 3);
            // The append goes to a file of its own, because menuReads removes Messages.txt before
            // and after its run.
            const CommandRun r =
                run({"read", "--password-stdin", "--append", "Cli.txt"}, password + "\n");
            const std::string shown = menuReads(password);
            if (r.status == 0) {
                // Counts runs, not pictures, so a picture that is read with both passwords counts
                // twice.
                ++decoded;
                // The menu's line is in code page 437. The command must print it as shown UTF-8,
                // with control codes as symbols, but append it with the raw codes unchanged.
                EXPECT_EQ(r.out, codePage437ToShownUtf8(shown) + "\n") << label;
                EXPECT_EQ(contentsOf("Cli.txt"), shown + "\r\n") << label;
            } else {
                // Refused: the menu keeps its fresh picture, which holds
                // nothing; only a file cut short is loaded there in part,
                // which the command line reports instead of reading.
                EXPECT_EQ(r.status, 1) << label;
                EXPECT_TRUE(oneLine(r.err)) << label << ": " << r.err;
                if (r.err.find("ends inside its pixel rows") == std::string::npos) {
                    EXPECT_EQ(shown, "") << label << ": " << r.err;
                }
                EXPECT_FALSE(fs::exists("Cli.txt")) << label;
            }
            // Removed after each run, so the next append starts a new file and the whole contents
            // can be compared with a single line.
            fs::remove("Cli.txt");
        }
    }
    EXPECT_GT(decoded, pictures.size() / 2) << "many pictures are read, not only refused";
}

} // namespace

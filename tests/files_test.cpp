// The file table, text-mode reading with its push-back store, and appending
// whole lines, on files in a temporary folder.
#include "files/files.h"
#include "files/os_file.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Each test puts raw bytes on disk with the fixture's helpers, drives the open, print, read and
// close calls by file number, and compares results and bytes. Reading takes an extra step: the
// number is opened, getInputSource turns it into a FileSource, and readByte and unreadByte work on
// that source. The expected results follow one scheme: 0 is done, 1 a number out of range or in
// the wrong state, 2 a file that cannot be opened, 3 a failed write or a full push-back store. The
// file table and the armed fault outlive a test, so both are reset after each one.
class TextFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    // The fault is disarmed first, so that closing the leftover files cannot trip over it. This
    // also runs after a failed ASSERT, which leaves the test body early with numbers still open.
    void TearDown() override
    {
        osDisarmFault();
        closeAllFiles();
    }

    std::string path(const std::string& name) const { return folder / name; }

    // Binary mode keeps CR LF and 0x1A as given. The stream is a temporary that closes at the end
    // of its statement, so the bytes are on disk before the path is returned and the call can
    // stand inside openFile.
    std::string writeFile(const std::string& name, const std::string& contents) const
    {
        std::ofstream(path(name), std::ios::binary) << contents;
        return path(name);
    }

    // A missing file reads as an empty string here, so tests that care about the difference check
    // for existence as well.
    std::string contentsOf(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Every byte the source gives, to the end of the data.
    static std::string readAll(const FileSource& source)
    {
        std::string bytes;
        // The byte stays an int until it has been compared, since endOfData must differ from every
        // byte value, 0xFF included.
        for (int byte = readByte(source); byte != endOfData; byte = readByte(source)) {
            bytes += static_cast<char>(byte);
        }
        return bytes;
    }

    TempFolder folder{"velmarrow-files"};
};

// The explicit length keeps embedded NUL bytes; building a string from the bare literal would stop
// at the first one.
std::string bytes(const char* data, size_t size)
{
    return std::string(data, size);
}

TEST_F(TextFiles, AppendingWritesEachLineWithCrLf)
{
    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 1), 0);
    EXPECT_EQ(printLine(1, "abc"), 0);
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(contentsOf("Messages.txt"), "abc\r\n");

    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 1), 0);
    // The text goes out untouched, even with a NUL, a 0x1A and a CR LF of its own, and still gets
    // its line end. The total is 5 bytes for the abc line, 6 + 2 for this one and 2 for the empty
    // line, 15 in all.
    EXPECT_EQ(printLine(1, bytes("d\0e\x1A\r\n", 6)), 0);
    EXPECT_EQ(printLine(1, ""), 0);
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(contentsOf("Messages.txt"), bytes("abc\r\nd\0e\x1A\r\n\r\n\r\n", 15));
}

TEST_F(TextFiles, AppendingKeepsWhatTheFileHeldAndStartsOnALineOfItsOwn)
{
    // A file that ends inside a line (a line cut short by a crash) keeps its
    // bytes; the new line is not glued to them.
    writeFile("Messages.txt", "old line\r\nno line end");
    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 3), 0);
    EXPECT_EQ(printLine(3, "new"), 0);
    EXPECT_EQ(printLine(3, "newer"), 0);
    EXPECT_EQ(closeFile(3), 0);
    // The missing line end is supplied once, before the first new line; the second append finds a
    // finished line and adds no empty one.
    EXPECT_EQ(contentsOf("Messages.txt"), "old line\r\nno line end\r\nnew\r\nnewer\r\n");

    writeFile("Whole.txt", "old line\r\n");
    ASSERT_EQ(openFile(path("Whole.txt"), FileMode::Append, 3), 0);
    EXPECT_EQ(printLine(3, "new"), 0);
    EXPECT_EQ(closeFile(3), 0);
    EXPECT_EQ(contentsOf("Whole.txt"), "old line\r\nnew\r\n");
}

TEST_F(TextFiles, NewFilesAreCreatedReadableByAllLessTheUmask)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits and no umask";
#else
    // Creation asks for 0666 and the mask takes bits away: 0666 less 022 is 0644, less 077 is
    // 0600. Each mask gets a file name of its own, because a file that already exists would keep
    // its earlier bits.
    for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}}) {
        const mode_t saved = umask(mask);
        const std::string name = "Messages" + std::to_string(mask) + ".txt";
        const int opened = openFile(path(name), FileMode::Append, 1);
        // The mask belongs to the whole process, so it is put back before an ASSERT can leave the
        // test.
        umask(saved);
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(closeFile(1), 0);
        struct stat status {};
        ASSERT_EQ(stat(path(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, expected) << "umask " << std::oct << mask;
        // Opening and closing without a line writes nothing, and the new empty file stays.
        EXPECT_EQ(status.st_size, 0);
    }
#endif
}

TEST_F(TextFiles, AFailedWriteLeavesNoPartLineAndTheOldLinesIntact)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit to make a write fail part-way";
#else
    writeFile("Messages.txt", "first\r\n");
    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 1), 0);
    // A file size limit of 10 bytes lets 3 bytes of the line through, then fails.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ has to be ignored by now, as its default action ends the process instead of letting
    // the write fail. Only the soft limit is lowered, so it can be raised again without
    // privileges.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = printLine(1, "abcdef");
    // The limit covers every file the process writes, possibly the test output too, so it is
    // lifted before anything is checked.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(result, 3);
    // The file held 7 bytes and 3 more got in before the limit of 10; those 3 must be cut off
    // again.
    EXPECT_EQ(contentsOf("Messages.txt"), "first\r\n");
    EXPECT_EQ(printLine(1, "second"), 0) << "the file stays usable";
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(contentsOf("Messages.txt"), "first\r\nsecond\r\n");
#endif
}

// A failed append leaves nothing it made: a file it created goes again,
// while a file that was there stays as it was, even an empty one.
TEST_F(TextFiles, AFailedAppendRemovesOnlyAFileItMade)
{
    // The first fields set the scene and the last two say what must be left. The failing write is
    // counted from 1 after arming, and each append makes one write, so 2 hits the second line.
    struct Case {
        const char* what;
        bool existed;
        std::string before;
        int failingWrite; // 0: none
        bool exists;
        std::string after;
    };
    const Case cases[] = {
        {"a new file, the append failing", false, "", 1, false, ""},
        {"a new file, the second append failing", false, "", 2, true, "one\r\n"},
        {"a new file, the append done", false, "", 0, true, "one\r\ntwo\r\n"},
        {"an empty file, the append failing", true, "", 1, true, ""},
        {"a file with lines, the append failing", true, "old\r\n", 1, true, "old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path("Messages.txt"));
        if (c.existed) {
            writeFile("Messages.txt", c.before);
        }
        if (c.failingWrite != 0) {
            osArmFault(OsCall::Write, c.failingWrite, ENOSPC);
        }
        ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 1), 0);
        EXPECT_EQ(printLine(1, "one"), c.failingWrite == 1 ? 3 : 0);
        // After a failed first append no second one is tried, as a successful line would hide
        // whether the file had been removed.
        if (c.failingWrite != 1) {
            EXPECT_EQ(printLine(1, "two"), c.failingWrite == 2 ? 3 : 0);
        }
        EXPECT_EQ(closeFile(1), 0);
        osDisarmFault();
        // Existence is checked apart from the contents, because a removed file and an empty one
        // both read as an empty string.
        EXPECT_EQ(std::filesystem::exists(path("Messages.txt")), c.exists);
        EXPECT_EQ(contentsOf("Messages.txt"), c.after);
    }
}

TEST_F(TextFiles, FileNumbersOutsideTheTableOrInTheWrongStateAreRefused)
{
    const std::string name = writeFile("ToHide.txt", "x");
    // The usable numbers run from 1 to 254, so 0 and 255 are the nearest values outside; 254 is
    // opened further down.
    for (const int number : {0, -1, 255, 1000}) {
        EXPECT_EQ(openFile(name, FileMode::Input, number), 1) << number;
        EXPECT_EQ(openFile(path("M.txt"), FileMode::Append, number), 1) << number;
        EXPECT_EQ(printLine(number, "x"), 1) << number;
        EXPECT_EQ(closeFile(number), 1) << number;
        FileSource source;
        EXPECT_EQ(getInputSource(number, source), 1) << number;
    }
    // The number is refused before the path is touched, so a bad append creates no file.
    EXPECT_FALSE(std::filesystem::exists(path("M.txt")));
    EXPECT_EQ(printLine(1, "x"), 1) << "not open";
    EXPECT_EQ(closeFile(1), 1);

    ASSERT_EQ(openFile(name, FileMode::Input, 254), 0);
    EXPECT_EQ(printLine(254, "x"), 1) << "an input file takes no lines";
    EXPECT_EQ(closeFile(254), 0);
    EXPECT_EQ(contentsOf("ToHide.txt"), "x");
}

TEST_F(TextFiles, OpeningAnOpenNumberLeavesTheOpenFileAlone)
{
    ASSERT_EQ(openFile(writeFile("ToHide.txt", "abc"), FileMode::Input, 1), 0);
    FileSource source;
    ASSERT_EQ(getInputSource(1, source), 0);
    EXPECT_EQ(readByte(source), 'a');
    EXPECT_EQ(openFile(path("Other.txt"), FileMode::Append, 1), 1);
    EXPECT_EQ(openFile(path("ToHide.txt"), FileMode::Input, 1), 1);
    EXPECT_FALSE(std::filesystem::exists(path("Other.txt")));
    // The source carries on after the byte already read, so neither refused open moved or replaced
    // it.
    EXPECT_EQ(readAll(source), "bc");
}

TEST_F(TextFiles, InputFilesMustBeRegularFilesAndNeverBlock)
{
#ifdef _WIN32
    // A device opens at once but reads and writes as no file does.
    const std::string special = "NUL";
#else
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const std::string special = path("fifo");
#endif
    std::filesystem::create_directory(path("folder"));
    // The name with a NUL inside must be refused as a whole, not cut to the part before it as a C
    // string would be.
    const std::string cases[] = {special, path("folder"), "", bytes("a\0b", 3),
                                 path("folder/missing/x.txt")};
    for (const std::string& name : cases) {
        for (const FileMode mode : {FileMode::Input, FileMode::Append}) {
            // Run it aside, so that a blocking open fails the test instead of hanging it.
            auto opened = std::async(std::launch::async, [&] { return openFile(name, mode, 1); });
            if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
#ifndef _WIN32
                // Opening the FIFO for both reading and writing gives the stuck open its other
                // end. Without that the future's destructor would wait for it forever, and closing
                // before the wait could take the other end away too soon.
                const int releaser = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
                opened.wait();
                ::close(releaser);
#endif
                FAIL() << "opening " << name << " blocked";
            }
            EXPECT_EQ(opened.get(), 2) << testing::PrintToString(name);
            EXPECT_EQ(closeFile(1), 1) << "the number stays closed";
        }
    }
    EXPECT_EQ(openFile(path("missing.txt"), FileMode::Input, 1), 2);
    EXPECT_FALSE(std::filesystem::exists(path("missing.txt")));
    EXPECT_EQ(closeFile(1), 1);
}

TEST_F(TextFiles, TextModeReading)
{
    // CR LF becomes LF, a CR before anything else stays, and 0x1A ends the data. In CR CR LF the
    // first CR has no LF after it and stays, while the second joins the LF. The literal with 0x1A
    // is split because a following b would be read as part of the hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\rb"},
        {"a\r", "a\r"},
        {"\r\r\n", "\r\n"},
        {"\n\r", "\n\r"},
        {"a\x1A"
         "b",
         "a"},
        {"\x1A", ""},
        {"", ""},
        {"\r\x1A\n", "\r"},
        {bytes("\0\xFF\x80\n", 4), bytes("\0\xFF\x80\n", 4)},
        {"\r\n\r\n", "\n\n"},
    };
    for (const auto& [contents, expected] : cases) {
        // The memory source must give the same bytes as the file for each case, so both share one
        // table of expectations.
        for (const bool fromMemory : {false, true}) {
            const int opened =
                fromMemory ? openMemoryFile(contents, 9)
                           : openFile(writeFile("ToHide.txt", contents), FileMode::Input, 9);
            ASSERT_EQ(opened, 0);
            FileSource source;
            ASSERT_EQ(getInputSource(9, source), 0);
            EXPECT_EQ(readAll(source), expected)
                << (fromMemory ? "memory: " : "file: ") << testing::PrintToString(contents);
            EXPECT_EQ(readByte(source), endOfData) << "the end stays";
            EXPECT_EQ(closeFile(9), 0);
        }
    }
}

TEST_F(TextFiles, LongFilesReadAcrossTheBufferAndCrLfSplitByIt)
{
    // A CR LF whose CR is the last byte of the first 8192-byte block.
    std::string contents(8191, 'a');
    contents += "\r\n";
    for (int i = 0; i < 20000; ++i) {
        contents += static_cast<char>('0' + i % 10);
    }
    contents += "\r\nend\r";
    std::string expected(8191, 'a');
    expected += '\n';
    // The digits start at 8193, after 8191 letters and the two bytes of the CR LF. The lone CR at
    // the very end has nothing to join and is kept.
    expected += contents.substr(8193, 20000);
    expected += "\nend\r";
    for (const bool fromMemory : {false, true}) {
        ASSERT_EQ(fromMemory ? openMemoryFile(contents, 1)
                             : openFile(writeFile("big.txt", contents), FileMode::Input, 1),
                  0);
        FileSource source;
        ASSERT_EQ(getInputSource(1, source), 0);
        EXPECT_EQ(readAll(source), expected) << (fromMemory ? "memory" : "file");
        EXPECT_EQ(closeFile(1), 0);
    }
}

TEST_F(TextFiles, PushBackHoldsFourBytesReadLastInFirstOut)
{
    ASSERT_EQ(openMemoryFile("xyz", 1), 0);
    FileSource source;
    ASSERT_EQ(getInputSource(1, source), 0);
    EXPECT_EQ(readByte(source), 'x');
    // The four bytes fill the store and come back newest first, ahead of the unread yz. The
    // refused fifth displaces none of them.
    for (const uint8_t byte : {1, 2, 3, 4}) {
        EXPECT_EQ(unreadByte(source, byte), 0);
    }
    EXPECT_EQ(unreadByte(source, 5), 3) << "a fifth byte is refused";
    EXPECT_EQ(readAll(source), "\x04\x03\x02\x01yz");
    EXPECT_EQ(unreadByte(source, '\r'), 0) << "handed back after the end";
    EXPECT_EQ(readByte(source), '\r') << "a handed-back CR is not joined with anything";
    EXPECT_EQ(readByte(source), endOfData);

    // This byte is left waiting on purpose, to show that it does not survive the close.
    EXPECT_EQ(unreadByte(source, 'q'), 0);
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(readByte(source), endOfData) << "closing empties the store";
    EXPECT_EQ(unreadByte(source, 'q'), 1);
}

TEST_F(TextFiles, ASourceEndsWithItsFileEvenWhenTheNumberIsOpenedAgain)
{
    ASSERT_EQ(openFile(writeFile("a.txt", "aaa"), FileMode::Input, 1), 0);
    FileSource first;
    ASSERT_EQ(getInputSource(1, first), 0);
    EXPECT_EQ(readByte(first), 'a');
    EXPECT_EQ(closeFile(1), 0);
    EXPECT_EQ(readByte(first), endOfData);

    // The same number now belongs to another file, but the old source stays ended and takes no
    // push-back. The second source then reads all of bbb, so the stale calls took nothing from it.
    ASSERT_EQ(openFile(writeFile("b.txt", "bbb"), FileMode::Input, 1), 0);
    EXPECT_EQ(readByte(first), endOfData);
    EXPECT_EQ(unreadByte(first, 'x'), 1);
    FileSource second;
    ASSERT_EQ(getInputSource(1, second), 0);
    EXPECT_EQ(readAll(second), "bbb");

    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 2), 0);
    FileSource appendSource;
    EXPECT_EQ(getInputSource(2, appendSource), 1) << "an append file is no source";
}

TEST_F(TextFiles, CloseAllFilesClosesEveryNumber)
{
    ASSERT_EQ(openFile(writeFile("ToHide.txt", "x"), FileMode::Input, 1), 0);
    ASSERT_EQ(openFile(path("Messages.txt"), FileMode::Append, 254), 0);
    EXPECT_EQ(printLine(254, "kept"), 0);
    closeAllFiles();
    // A result of 1 means the number was no longer open, here for the first and last usable
    // numbers and for both modes.
    EXPECT_EQ(closeFile(1), 1);
    EXPECT_EQ(closeFile(254), 1);
    EXPECT_EQ(contentsOf("Messages.txt"), "kept\r\n");
    EXPECT_EQ(openFile(path("ToHide.txt"), FileMode::Input, 1), 0) << "the numbers are free again";
}

} // namespace

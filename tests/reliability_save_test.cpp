// Saving WhiteSample.bmp and appending to Messages.txt when the process is
// killed part-way or the disk refuses the bytes: the files on disk are always
// whole, earlier contents are never lost, and the program carries on.
#include "files/file_ops.h"
#include "files/files.h"
#include "tests/reliability_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using namespace reliability;

// The buffer a make run captures for this message and password.
ImageBuffer pictureOf(std::string_view message, std::string_view password)
{
    ImageBuffer image;
    image.block.assign(1 + 256 * 600, 0x00FFFEFF);
    writeImageHeader(image, 256, 4, 600);
    for (size_t y = 0; y < message.size(); ++y) {
        const int code = static_cast<uint8_t>(message[y]);
        const int key = static_cast<uint8_t>(password[y % password.size()]);
        imagePixels(image)[y * 256 + static_cast<size_t>(code + key - 64)] = 0x00FFFFFF;
    }
    return image;
}

// Reads one byte from fd within the deadline; false when none came.
bool awaitByte(int fd, int deadlineMs)
{
    pollfd reader{fd, POLLIN, 0};
    char byte = 0;
    return poll(&reader, 1, deadlineMs) == 1 && read(fd, &byte, 1) == 1;
}

// A forked child that sends one byte on a pipe, then does its work and ends
// (or is killed). The parent reads the byte, and what the work reports after
// it, from readyFd. Returns the child's pid, -1 when it could not start.
pid_t startChild(int& readyFd, const std::function<void(const Reporter&)>& work)
{
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    if (pid == 0) {
        close(ends[0]);
        const char ready = 1;
        // A child that cannot say it is ready never starts: the parent sees that.
        if (write(ends[1], &ready, 1) != 1) {
            _exit(1);
        }
        work(Reporter{ends[1]});
        _exit(0); // no exit handlers: they belong to the parent
    }
    close(ends[1]);
    readyFd = ends[0];
    return pid;
}

// Lets a child started by startChild run until its byte and a random while
// after it, then kills it; whether the byte came.
bool killAfterItStarted(pid_t pid, int readyFd, std::mt19937& random,
                        std::uniform_int_distribution<long>& delayUs)
{
    const bool started = awaitByte(readyFd, 10000);
    close(readyFd);
    if (started) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    }
    kill(pid, SIGKILL);
    return started;
}

// A child that saves the two pictures in turn until it is killed.
pid_t startSavingLoop(const std::string& name, const ImageBuffer& first, const ImageBuffer& second,
                      int& readyFd)
{
    return startChild(readyFd, [&](const Reporter&) {
        for (;;) {
            saveBitmap(name, second);
            saveBitmap(name, first);
        }
    });
}

TEST(SaveUnderKill, WhiteSampleIsAlwaysTheOldOrTheNewPictureWholeAndLeftoversAreRemoved)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    TempFolder folder;
    const std::string name = folder / imageName;
    const ImageBuffer first = pictureOf("first picture", "pw");
    const ImageBuffer second = pictureOf("the second one", "key");
    const std::string firstBytes = hiddenMessageBitmap("first picture", "pw");
    const std::string secondBytes = hiddenMessageBitmap("the second one", "key");
    ASSERT_EQ(firstBytes.size(), 460854U);

    // The kill delays spread over a few saves, whatever this disk's speed.
    ASSERT_EQ(saveBitmap(name, second), 0);
    ASSERT_EQ(saveBitmap(name, first), 0);
    const auto calibrationStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(saveBitmap(name, i % 2 == 0 ? second : first), 0);
    }
    const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - calibrationStart)
                            .count() /
                        4;
    ASSERT_EQ(fileContents(name), firstBytes);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayUs(0,
                                                3 * std::max<long>(static_cast<long>(saveUs), 200));
    constexpr int kills = 120;
    int firstSeen = 0;
    int secondSeen = 0;
    int midSave = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1) + ", seed " + std::to_string(seed));
        int readyFd = -1;
        const pid_t pid = startSavingLoop(name, first, second, readyFd);
        ASSERT_GT(pid, 0);
        const bool started = killAfterItStarted(pid, readyFd, random, delayUs);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << "the saving child did not start";

        const std::string bytes = fileContents(name);
        if (bytes == firstBytes) {
            ++firstSeen;
        } else if (bytes == secondBytes) {
            ++secondSeen;
        } else {
            FAIL() << "WhiteSample.bmp is neither picture whole: " << describe(name);
        }
        const size_t leftovers = saveLeftovers(folder.path);
        ASSERT_LE(leftovers, 1U) << "temporary files pile up";
        midSave += static_cast<int>(leftovers);
        EXPECT_EQ(removeStaleSaveFiles(name), static_cast<int>(leftovers));
        ASSERT_EQ(folderEntries(folder.path), std::vector<std::string>{imageName});
    }
    std::printf(
        "[ figures  ] %d kills survived (seed %u, save %lld us): %d left the first picture, "
        "%d the second, %d came mid-save and left a temporary file, removed\n",
        kills, seed, static_cast<long long>(saveUs), firstSeen, secondSeen, midSave);
    EXPECT_GT(midSave, 0) << "no kill came while a save was under way";
    EXPECT_GT(firstSeen, 0);
    EXPECT_GT(secondSeen, 0);

    // Start-up clears what a kill left and loads the whole picture.
    for (int round = 0; round < 200 && saveLeftovers(folder.path) == 0; ++round) {
        int readyFd = -1;
        const pid_t pid = startSavingLoop(name, first, second, readyFd);
        ASSERT_GT(pid, 0);
        killAfterItStarted(pid, readyFd, random, delayUs);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(saveLeftovers(folder.path), 1U) << "no kill left a temporary file to clean";
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    ProgramState state;
    const bool started = startProgram(state);
    const ImageBuffer* image = started ? messageImageOf(state) : nullptr;
    const ImageHeader header = image != nullptr ? readImageHeader(*image) : ImageHeader{};
    closeWindow();
    fs::current_path(before);
    ASSERT_TRUE(started);
    EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{imageName});
    EXPECT_EQ(header.width, 256);
    EXPECT_EQ(header.height, 600);
    EXPECT_EQ(header.pixelSize, 0) << "the picture was loaded from the file";
}

// Two instances in one folder: one saves over and over while the other
// starts up again and again, and each start-up clears leftover temporary
// files. A file that a save is still writing is no leftover: not one save may
// be lost to the clean-up.
TEST(SaveAgainstCleanUp, ASecondInstanceStartingUpNeverLosesTheFirstOnesSave)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    TempFolder folder;
    const std::string name = folder / imageName;
    const ImageBuffer pictures[] = {pictureOf("first picture", "pw"),
                                    pictureOf("the second one", "key")};
    const std::string bytes[] = {hiddenMessageBitmap("first picture", "pw"),
                                 hiddenMessageBitmap("the second one", "key")};
    ASSERT_EQ(saveBitmap(name, pictures[1]), 0);
    constexpr int saves = 400;

    int readyFd = -1;
    // The saving instance: a save is lost when it fails or the file then
    // holds something else (nobody else writes it here).
    const pid_t pid = startChild(readyFd, [&](const Reporter& report) {
        int lost = 0;
        for (int i = 0; i < saves; ++i) {
            const int result = saveBitmap(name, pictures[i % 2]);
            if (result != 0 || fileContents(name) != bytes[i % 2]) {
                ++lost;
            }
        }
        report.put("lost", lost);
    });
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(awaitByte(readyFd, 10000)) << "the saving child did not start";
    // The other instance: start-up clean-ups until the saves are done.
    int cleanUps = 0;
    int sawSaveUnderWay = 0;
    int removed = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        sawSaveUnderWay += saveLeftovers(folder.path) > 0 ? 1 : 0;
        removed += removeStaleSaveFiles(name);
        ++cleanUps;
    }
    std::string text;
    char chunk[256] = {};
    for (ssize_t got = 0; (got = read(readyFd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
    }
    close(readyFd);
    std::map<std::string, std::string> report = parseReport(text);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(report.count("lost"), 1U) << text;
    std::printf(
        "[ figures  ] two instances: %s of %d saves lost; %d clean-ups ran alongside, "
        "%d of them while a save's temporary file was there, %d not yet locked files removed "
        "(their saves went on under another name)\n",
        report["lost"].c_str(), saves, cleanUps, sawSaveUnderWay, removed);
    EXPECT_EQ(report["lost"], "0");
    // A clean-up can still take a file in the instant between its creation
    // and its lock; the save then sees it gone and starts on another name.
    // How often that happens depends on the machine's load, so only the
    // saves themselves are checked.
    EXPECT_GT(sawSaveUnderWay, 0) << "no clean-up ran while a save was under way";
    EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{imageName});
    EXPECT_EQ(fileContents(name), bytes[(saves - 1) % 2]);
}

const std::string earlierLines = "first line\r\nsecond line\r\n";

// A kill can cut the line being appended: the kernel stops a write at a page
// boundary when the process is killed. What must hold is that every earlier
// line stays whole and that nothing but the cut line's own first bytes is left.
TEST(AppendUnderKill, EarlierLinesStayWholeAndOnlyTheLineUnderWayCanBeCut)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    TempFolder folder;
    const std::string name = folder / "Messages.txt";
    // The long line crosses a page boundary of the file at most offsets.
    const std::string lines[] = {std::string(600, 'L'), "short"};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayUs(0, 3000);
    constexpr int kills = 100;
    size_t appended = 0;
    int cut = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1) + ", seed " + std::to_string(seed));
        ASSERT_TRUE(writeContents(name, earlierLines));
        int readyFd = -1;
        const pid_t pid = startChild(readyFd, [&](const Reporter&) {
            for (size_t i = 0;; ++i) {
                openFile(name, FileMode::Append, 1);
                printLine(1, lines[i % 2]);
                closeFile(1);
            }
        });
        ASSERT_GT(pid, 0);
        const bool started = killAfterItStarted(pid, readyFd, random, delayUs);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        ASSERT_TRUE(started) << "the appending child did not start";

        const std::string bytes = fileContents(name);
        ASSERT_TRUE(bytes.starts_with(earlierLines)) << "an earlier line was lost";
        size_t position = earlierLines.size();
        for (size_t end = 0; (end = bytes.find("\r\n", position)) != std::string::npos;
             position = end + 2) {
            const std::string line = bytes.substr(position, end - position);
            ASSERT_TRUE(line == lines[0] || line == lines[1])
                << "a damaged line at byte " << position << ": " << line.size() << " bytes";
            ++appended;
        }
        const std::string rest = bytes.substr(position);
        if (!rest.empty()) {
            ++cut;
            ASSERT_TRUE(lines[0].starts_with(rest) || lines[1].starts_with(rest))
                << "the file ends in " << rest.size() << " bytes of no line";
        }
    }
    std::printf("[ figures  ] %d kills while appending (seed %u): %zu whole lines after them, "
                "%d kills cut the line under way\n",
                kills, seed, appended, cut);
}

// The next message after such a cut line must still be a line of its own, not
// the tail of the cut one. Left disabled until the append does that.
TEST(AppendUnderKill, TheMessageAfterACutLineStartsALineOfItsOwn)
{
    TempFolder folder;
    const std::string name = folder / "Messages.txt";
    // What a kill leaves: the first 4096 bytes of a file, a line cut off.
    const std::string cutLine = std::string(4096 - earlierLines.size(), 'L');
    ASSERT_TRUE(writeContents(name, earlierLines + cutLine));
    ASSERT_EQ(openFile(name, FileMode::Append, 1), 0);
    EXPECT_EQ(printLine(1, "next message"), 0);
    closeFile(1);
    EXPECT_TRUE(sameBytes(fileContents(name), earlierLines + cutLine + "\r\nnext message\r\n"));
}

struct LimitCase {
    const char* what = ""; // "image" or "messages"
    rlim_t limitBytes = 0;
};

// Start-up, then a make (image cases) or a read answered yes (messages cases)
// under the limit, the same operation once more directly for its result, and
// with the limit lifted a make and a read that must succeed.
int runUnderLimit(const fs::path& folder, const LimitCase& c, const Reporter& report)
{
    if (chdir(folder.c_str()) != 0) {
        return 90;
    }
    std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead
    ProgramState state;
    if (!startProgram(state)) {
        return 92;
    }
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = c.limitBytes;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        return 93;
    }
    const std::string oldImage = hiddenMessageBitmap("hidden", "pw");
    // Every case's limit refuses the write, and the flow's red line waits for a key.
    if (std::string_view(c.what) == "image") {
        makeTyped(state, "fresh", "pw", true);
        report.put("oldImageKept", fileContents(imageName) == oldImage ? 1 : 0);
        report.put("saveResult", saveBitmap(imageName, *state.messageImage));
        report.put("oldImageKeptAgain", fileContents(imageName) == oldImage ? 1 : 0);
    } else {
        readAndAnswer(state, "pw", 'y', true);
        report.put("linesKept", fileContents("Messages.txt") == earlierLines ? 1 : 0);
        report.put("openResult", openFile("Messages.txt", FileMode::Append, 1));
        report.put("appendResult", printLine(1, "direct"));
        closeFile(1);
        report.put("linesKeptAgain", fileContents("Messages.txt") == earlierLines ? 1 : 0);
    }
    report.put("leftovers", static_cast<long>(saveLeftovers(".")));
    setrlimit(RLIMIT_FSIZE, &saved);
    makeTyped(state, "after", "pw");
    readAndAnswer(state, "pw", 'y');
    closeWindow();
    return 0;
}

TEST(FullDisk, WritesRefusedAtEveryStageKeepTheOldFilesAndTheProgramGoesOn)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    const rlim_t lines = earlierLines.size();
    const LimitCase cases[] = {
        {"image", 0},
        {"image", 1},
        {"image", 53},
        {"image", 54},
        {"image", 230454},
        {"image", 460853}, // one byte short of the whole file
        {"messages", 0},
        {"messages", lines},
        {"messages", lines + 1},
        {"messages", lines + 7}, // "hidden" and CR LF need 8
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " with a file size limit of " +
                     std::to_string(c.limitBytes) + " bytes");
        TempFolder folder;
        ASSERT_TRUE(writeContents(folder / imageName, hiddenMessageBitmap("hidden", "pw")));
        ASSERT_TRUE(writeContents(folder / "Messages.txt", earlierLines));
        const ChildOutcome outcome = runInChild(
            [&](const Reporter& report) { return runUnderLimit(folder.path, c, report); });
        ASSERT_TRUE(outcome.finished && outcome.exitCode == 0) << outcome.text();
        std::map<std::string, std::string> r = outcome.report;
        if (std::string_view(c.what) == "image") {
            EXPECT_EQ(r["oldImageKept"], "1") << "the make flow's failed save";
            EXPECT_TRUE(r["saveResult"] == "3" || r["saveResult"] == "2") << r["saveResult"];
            EXPECT_EQ(r["oldImageKeptAgain"], "1");
        } else {
            EXPECT_EQ(r["linesKept"], "1") << "the read flow's failed append";
            EXPECT_EQ(r["openResult"], "0");
            EXPECT_EQ(r["appendResult"], "3");
            EXPECT_EQ(r["linesKeptAgain"], "1");
        }
        EXPECT_EQ(r["leftovers"], "0");
        // With room again, the same program saves and appends as usual.
        EXPECT_TRUE(
            sameBytes(fileContents(folder / imageName), hiddenMessageBitmap("after", "pw")));
        EXPECT_TRUE(sameBytes(fileContents(folder / "Messages.txt"), earlierLines + "after\r\n"));
        EXPECT_EQ(saveLeftovers(folder.path), 0U);
    }
    std::printf("[ figures  ] %zu file-size limits tried\n", std::size(cases));
}

// Unmounts the test's file system before its folder is removed.
struct Mount {
    fs::path path;
    bool mounted = false;
    ~Mount()
    {
        if (mounted) {
            umount2(path.c_str(), MNT_DETACH);
        }
    }
};

TEST(FullDisk, AFullFileSystemKeepsTheOldFilesWholeAndTheProgramGoesOn)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    TempFolder folder;
    Mount disk{folder.path};
    if (mount("velmarrow-test", folder.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the file-size-limit test covers refused writes";
    }
    disk.mounted = true;

    // Messages.txt ends 3 bytes short of a page, so an append gets those 3
    // bytes and then no room.
    std::string lines;
    for (int i = 0; lines.size() < 4093; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    lines.resize(4093 - 2);
    lines += "\r\n";
    ASSERT_TRUE(writeContents(folder / "Messages.txt", lines));
    ASSERT_TRUE(writeContents(folder / imageName, hiddenMessageBitmap("hidden", "pw")));
    {
        // Fill what is left.
        const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    const ChildOutcome outcome = runInChild([&](const Reporter& report) {
        if (chdir(folder.path.c_str()) != 0) {
            return 90;
        }
        ProgramState state;
        if (!startProgram(state)) {
            return 92;
        }
        const std::string oldImage = hiddenMessageBitmap("hidden", "pw");
        makeTyped(state, "fresh", "pw", true);
        report.put("oldImageKept", fileContents(imageName) == oldImage ? 1 : 0);
        report.put("saveResult", saveBitmap(imageName, *state.messageImage));
        readAndAnswer(state, "pw", 'y', true); // "fresh", from messageImage
        report.put("linesKept", fileContents("Messages.txt") == lines ? 1 : 0);
        openFile("Messages.txt", FileMode::Append, 1);
        report.put("appendResult", printLine(1, "direct"));
        closeFile(1);
        report.put("linesKeptAgain", fileContents("Messages.txt") == lines ? 1 : 0);
        report.put("leftovers", static_cast<long>(saveLeftovers(".")));
        unlink("filler");
        makeTyped(state, "after", "pw");
        readAndAnswer(state, "pw", 'y');
        closeWindow();
        return 0;
    });
    ASSERT_TRUE(outcome.finished && outcome.exitCode == 0) << outcome.text();
    std::map<std::string, std::string> r = outcome.report;
    EXPECT_EQ(r["oldImageKept"], "1");
    EXPECT_TRUE(r["saveResult"] == "3" || r["saveResult"] == "2") << r["saveResult"];
    EXPECT_EQ(r["linesKept"], "1") << "no part of the line may stay";
    EXPECT_EQ(r["appendResult"], "3");
    EXPECT_EQ(r["linesKeptAgain"], "1");
    EXPECT_EQ(r["leftovers"], "0");
    EXPECT_TRUE(sameBytes(fileContents(folder / imageName), hiddenMessageBitmap("after", "pw")));
    EXPECT_TRUE(sameBytes(fileContents(folder / "Messages.txt"), lines + "after\r\n"));
    EXPECT_EQ(folderEntries(folder.path), (std::vector<std::string>{"Messages.txt", imageName}));
    std::printf("[ figures  ] full tmpfs: a save and an append refused, both files whole\n");
}

} // namespace

// The program's three files when they are missing, folders, special files or
// not permitted: start-up, a read, a make from ToHide.txt and a second read
// run to their end in a forked child on the fake backend, without a crash, a
// hang or a burst of memory, and leave the files as they should be.
#include "console/screen_text.h"
#include "tests/reliability_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace reliability;

const std::string earlier = "earlier line\r\n";
const std::string oldImage = hiddenMessageBitmap("hidden", "pw");
const std::string newImage = hiddenMessageBitmap("tohide", "pw");
const std::string emptyImage = hiddenMessageBitmap("", "pw");

// describe(), naming the three pictures the cases can leave.
std::string imageState(const std::string& path)
{
    const std::string plain = describe(path);
    if (plain.starts_with("file of ")) {
        const std::string bytes = fileContents(path);
        if (bytes == oldImage) {
            return "picture of \"hidden\"";
        }
        if (bytes == newImage) {
            return "picture of \"tohide\"";
        }
        if (bytes == emptyImage) {
            return "picture without message";
        }
    }
    return plain;
}

std::string text(const std::string& bytes)
{
    return "text " + testing::PrintToString(bytes);
}

struct InputCase {
    const char* name = "";
    std::function<void(const TempFolder&)> prepare; // changes to the usual three files
    bool asNobody = false;
    bool imageLoaded = false;  // messageImage holds the file's picture after start-up
    std::string firstRead;     // shown by the read flow right after start-up
    std::string convertedRead; // shown by the read flow after menu choice 3
    std::string imageAfter;    // imageState() of WhiteSample.bmp at the end
    std::string messagesAfter; // describe() of Messages.txt at the end
    // How menu choice 3 ends, and whether the appends are refused: each
    // refusal shows a red line that waits for a key.
    ConvertEnd convertEnd = ConvertEnd::Saved;
    bool appendRefused = false;
};

void removeFile(const TempFolder& folder, const char* name)
{
    fs::remove(folder / name);
}

void makeFolder(const TempFolder& folder, const char* name)
{
    removeFile(folder, name);
    fs::create_directory(folder / name);
}

void makeFifo(const TempFolder& folder, const char* name)
{
    removeFile(folder, name);
    ASSERT_EQ(mkfifo((folder / name).c_str(), 0666), 0);
}

void linkTo(const TempFolder& folder, const char* name, const std::string& target)
{
    removeFile(folder, name);
    fs::create_symlink(target, folder / name);
}

void setMode(const TempFolder& folder, const char* name, mode_t mode)
{
    ASSERT_EQ(chmod((folder / name).c_str(), mode), 0);
}

std::vector<InputCase> inputCases()
{
    const std::string image = "picture of \"tohide\"";
    const std::string kept = "picture of \"hidden\"";
    const std::string both = text(earlier + "hidden\r\ntohide\r\n");
    const std::string noImage = text(earlier + "\r\ntohide\r\n");
    // Without ToHide.txt nothing is made: messageImage and the file keep "hidden".
    const std::string readTwice = text(earlier + "hidden\r\nhidden\r\n");
    const ConvertEnd unread = ConvertEnd::FileUnread;
    const ConvertEnd refused = ConvertEnd::SaveRefused;
    const char* bmp = imageName;
    const char* toHide = "ToHide.txt";
    const char* messages = "Messages.txt";
    return {
        {"all three usable", [](const TempFolder&) {}, false, true, "hidden", "tohide", image,
         both},

        {"image missing", [=](const TempFolder& f) { removeFile(f, bmp); }, false, false, "",
         "tohide", image, noImage},
        {"image is a folder", [=](const TempFolder& f) { makeFolder(f, bmp); }, false, false, "",
         "tohide", "folder", noImage, refused},
        {"image is a FIFO", [=](const TempFolder& f) { makeFifo(f, bmp); }, false, false, "",
         "tohide", image, noImage},
        {"image is /dev/zero", [=](const TempFolder& f) { linkTo(f, bmp, "/dev/zero"); }, false,
         false, "", "tohide", image, noImage},
        {"image is /dev/urandom", [=](const TempFolder& f) { linkTo(f, bmp, "/dev/urandom"); },
         false, false, "", "tohide", image, noImage},
        {"image links to itself", [=](const TempFolder& f) { linkTo(f, bmp, bmp); }, false, false,
         "", "tohide", image, noImage},
        {"image is an 8 GiB sparse file",
         [=](const TempFolder& f) { fs::resize_file(f / bmp, uintmax_t{8} << 30); }, false, false,
         "", "tohide", image, noImage},
        {"image not readable", [=](const TempFolder& f) { setMode(f, bmp, 0222); }, true, false, "",
         "tohide", image, noImage},
        {"image not writable", [=](const TempFolder& f) { setMode(f, bmp, 0444); }, true, true,
         "hidden", "tohide", kept, both, refused},

        {"ToHide.txt missing", [=](const TempFolder& f) { removeFile(f, toHide); }, false, true,
         "hidden", "hidden", kept, readTwice, unread},
        {"ToHide.txt is a folder", [=](const TempFolder& f) { makeFolder(f, toHide); }, false, true,
         "hidden", "hidden", kept, readTwice, unread},
        {"ToHide.txt is a FIFO", [=](const TempFolder& f) { makeFifo(f, toHide); }, false, true,
         "hidden", "hidden", kept, readTwice, unread},
        {"ToHide.txt is /dev/zero", [=](const TempFolder& f) { linkTo(f, toHide, "/dev/zero"); },
         false, true, "hidden", "hidden", kept, readTwice, unread},
        {"ToHide.txt is /dev/urandom",
         [=](const TempFolder& f) { linkTo(f, toHide, "/dev/urandom"); }, false, true, "hidden",
         "hidden", kept, readTwice, unread},
        {"ToHide.txt grown to 8 GiB after its line",
         [=](const TempFolder& f) { fs::resize_file(f / toHide, uintmax_t{8} << 30); }, false, true,
         "hidden", "tohide", image, both},
        {"ToHide.txt not readable", [=](const TempFolder& f) { setMode(f, toHide, 0222); }, true,
         true, "hidden", "hidden", kept, readTwice, unread},

        {"Messages.txt is a folder", [=](const TempFolder& f) { makeFolder(f, messages); }, false,
         true, "hidden", "tohide", image, "folder", ConvertEnd::Saved, true},
        {"Messages.txt is a FIFO", [=](const TempFolder& f) { makeFifo(f, messages); }, false, true,
         "hidden", "tohide", image, "fifo", ConvertEnd::Saved, true},
        {"Messages.txt is /dev/full",
         [=](const TempFolder& f) { linkTo(f, messages, "/dev/full"); }, false, true, "hidden",
         "tohide", image, "link to /dev/full", ConvertEnd::Saved, true},
        {"Messages.txt not writable", [=](const TempFolder& f) { setMode(f, messages, 0444); },
         true, true, "hidden", "tohide", image, text(earlier), ConvertEnd::Saved, true},
        {"working folder not writable, Messages.txt missing",
         [=](const TempFolder& f) {
             removeFile(f, messages);
             ASSERT_EQ(chmod(f.path.c_str(), 0555), 0);
         },
         // The picture is still ours to write: saved in place.
         true, true, "hidden", "tohide", image, "missing", ConvertEnd::Saved, true},
    };
}

// What a flow finds in messageImage after start-up (made then or when first
// asked for): the fresh fill, unless the picture was loaded.
bool freshFill(ProgramState& state)
{
    const ImageBuffer* image = messageImageOf(state);
    if (image == nullptr) {
        return false;
    }
    const ImageHeader header = readImageHeader(*image);
    const uint32_t* pixels = imagePixels(*image);
    return header.width == 256 && header.height == 600 && header.pixelSize == 4 &&
           std::all_of(pixels, pixels + 256 * 600, [](uint32_t p) { return p == 0x00FF00FF; });
}

// The session every case runs: start-up, read, make from ToHide.txt, read.
int runSession(const fs::path& folder, const InputCase& c, const Reporter& report)
{
    if (chdir(folder.c_str()) != 0) {
        return 90;
    }
    if (c.asNobody && !becomeNobody()) {
        return 91;
    }
    const long peakBeforeKb = statusKilobytes("VmHWM");
    ProgramState state;
    if (!startProgram(state)) {
        return 92;
    }
    report.put("freshFill", freshFill(state) ? 1 : 0);
    readAndAnswer(state, "pw", 'y', c.appendRefused);
    report.put("firstRead", trimmedRowText(3));
    makeFromFile(state, "pw", c.convertEnd);
    readAndAnswer(state, "pw", 'y', c.appendRefused);
    report.put("convertedRead", trimmedRowText(3));
    report.put("keysLeft", keyWaiting() ? 1 : 0);
    closeWindow();
    report.put("peakGrowthKb", statusKilobytes("VmHWM") - peakBeforeKb);
    return 0;
}

void runCase(const InputCase& c)
{
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    ASSERT_TRUE(writeContents(folder / imageName, oldImage));
    ASSERT_TRUE(writeContents(folder / "ToHide.txt", "tohide, rest\r\n"));
    ASSERT_TRUE(writeContents(folder / "Messages.txt", earlier));
    if (c.asNobody) {
        ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
        for (const char* name : {imageName, "ToHide.txt", "Messages.txt"}) {
            ASSERT_EQ(chmod((folder / name).c_str(), 0666), 0);
        }
    }
    c.prepare(folder);

    const ChildOutcome outcome =
        runInChild([&](const Reporter& report) { return runSession(folder.path, c, report); },
                   std::chrono::seconds(30));
    ASSERT_TRUE(outcome.finished && outcome.exitCode == 0) << outcome.text();
    std::map<std::string, std::string> r = outcome.report;
    EXPECT_EQ(r["freshFill"], c.imageLoaded ? "0" : "1") << "messageImage after start-up";
    EXPECT_EQ(r["firstRead"], c.firstRead);
    EXPECT_EQ(r["convertedRead"], c.convertedRead);
    EXPECT_EQ(r["keysLeft"], "0") << "a flow stopped before taking its keys";
    // Nothing read whole into memory: /dev/zero or an 8 GiB file included.
    EXPECT_LT(std::stol(r["peakGrowthKb"]), 64L * 1024);

    ASSERT_EQ(chmod(folder.path.c_str(), 0700), 0);
    // Readable again, for a test that does not run as root: a case's mode
    // (write-only, say) would otherwise hide what the session left.
    for (const char* name : {imageName, "ToHide.txt", "Messages.txt"}) {
        struct stat status {};
        if (lstat((folder / name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            ASSERT_EQ(chmod((folder / name).c_str(), 0600), 0) << name;
        }
    }
    EXPECT_EQ(imageState(folder / imageName), c.imageAfter);
    EXPECT_EQ(describe(folder / "Messages.txt"), c.messagesAfter);
    EXPECT_EQ(saveLeftovers(folder.path), 0U);
    const std::string toHide = describe(folder / "ToHide.txt");
    EXPECT_TRUE(toHide == "text \"tohide, rest\\r\\n\"" || !toHide.starts_with("text"))
        << "ToHide.txt is never written: " << toHide;
}

TEST(UnusableFiles, MissingFoldersAndSpecialFilesGiveTheDocumentedResults)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    for (const InputCase& c : inputCases()) {
        if (!c.asNobody) {
            runCase(c);
        }
    }
}

TEST(UnusableFiles, FilesWithoutPermissionGiveTheDocumentedResults)
{
    ASSERT_FALSE(windowOpen()) << "a forked child takes no window thread with it";
    if (!canBecomeNobody()) {
        GTEST_SKIP() << "running as root but cannot switch to uid " << nobodyId
                     << ", so permissions cannot be made to apply";
    }
    for (const InputCase& c : inputCases()) {
        if (c.asNobody) {
            runCase(c);
        }
    }
}

} // namespace

// Whole-file replacement, the start-up clean-up of its temporary files, and
// every system call of a save, an append and a read failing in turn.
#include "files/file_ops.h"
#include "files/files.h"
#include "files/os_file.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/reliability_support.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string oldContent = "the old picture, whole";
const std::string newContent = "the new picture, a little longer than the old one";

std::span<const uint8_t> asBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileOps : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    void TearDown() override
    {
        osDisarmFault();
        closeAllFiles();
    }

    TempFolder folder{"velmarrow-file-ops"};
};

// Only files that are provably ours go: our marker in the name, a plain
// file, and no save holding it. Users' own look-alikes stay.
TEST_F(FileOps, CleanUpRemovesOnlyOurLeftoversThatNoSaveHolds)
{
    const std::string prefix = saveFilePrefix("WhiteSample.bmp");
    EXPECT_EQ(prefix, ".WhiteSample.bmp.velmarrow-tmp-");
    std::vector<std::string> kept = {"WhiteSample.bmp",
                                     ".WhiteSample.bmp.backup",
                                     ".WhiteSample.bmp.orig01",
                                     ".WhiteSample.bmp.AbC123",
                                     prefix + "AbC12",
                                     prefix + "AbC1234",
                                     prefix + "AbC12!",
                                     prefix.substr(1) + "AbC123",
                                     ".Other.bmp.velmarrow-tmp-AbC123"};
    for (const std::string& name : kept) {
        writeFile(folder.path / name, "x");
    }
    writeFile(folder.path / (prefix + "AbC123"), "x");
    writeFile(folder.path / (prefix + "zz9ZZ0"), "x");
    fs::create_directory(folder.path / (prefix + "Dir123"));
    kept.push_back(prefix + "Dir123");
#ifndef _WIN32
    fs::create_symlink(folder.path / "WhiteSample.bmp", folder.path / (prefix + "Lnk123"));
    kept.push_back(prefix + "Lnk123");
    if (geteuid() == 0) {
        // Another user's file is not ours to remove, whatever its name.
        writeFile(folder.path / (prefix + "Other1"), "x");
        ASSERT_EQ(chown((folder.path / (prefix + "Other1")).c_str(), reliability::nobodyId,
                        reliability::nobodyId),
                  0);
        kept.push_back(prefix + "Other1");
    }
#endif
    // A save under way holds its temporary file locked until the rename.
    const std::string held = (folder.path / (prefix + "Held01")).string();
    const int fd = osOpenRegularFile(held, OsOpenMode::CreateLocked);
    ASSERT_GE(fd, 0);
    kept.push_back(prefix + "Held01");

    const std::string name = (folder.path / "WhiteSample.bmp").string();
    EXPECT_EQ(removeStaleSaveFiles(name), 2);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entriesOf(folder.path), kept);

    // Once the save is gone (a crash), its file is a leftover like any other.
    osClose(fd);
    EXPECT_EQ(removeStaleSaveFiles(name), 1);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(removeStaleSaveFiles((folder.path / "missing" / "WhiteSample.bmp").string()), 0);
}

TEST_F(FileOps, ReplaceCreatesAndReplacesWithoutLeavingATemporaryFile)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    ASSERT_EQ(replaceFile(name.string(), asBytes(oldContent)), 0);
    EXPECT_EQ(contentsOf(name), oldContent);
    ASSERT_EQ(replaceFile(name.string(), asBytes(newContent)), 0);
    EXPECT_EQ(contentsOf(name), newContent);
    EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"WhiteSample.bmp"});
}

// A content made piece by piece as it is written, larger than the pieces a
// save asks for, gives the file the same bytes, through a temporary file or
// in place, and a failing write part-way keeps the old file as a whole one.
TEST_F(FileOps, ContentMadeInPiecesIsWrittenAsBytesAtHandAre)
{
    std::string pattern(150'001, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>((i * 131) >> 5);
    }
    FileContent content;
    content.sizeBytes = pattern.size();
    content.fill = [&pattern](uint64_t offset, std::span<uint8_t> piece) {
        std::copy_n(pattern.begin() + static_cast<std::ptrdiff_t>(offset), piece.size(),
                    piece.begin());
    };
    const fs::path name = folder.path / "WhiteSample.bmp";
    writeFile(name, oldContent);
    osArmFault(OsCall::Write, 2, ENOSPC);
    EXPECT_EQ(replaceFile(name.string(), content), 3);
    osDisarmFault();
    EXPECT_EQ(contentsOf(name), oldContent);
    EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"WhiteSample.bmp"});

    ASSERT_EQ(replaceFile(name.string(), content), 0);
    EXPECT_TRUE(contentsOf(name) == pattern);
    EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"WhiteSample.bmp"});

    writeFile(name, pattern + pattern); // longer: the rest must be cut off
    fs::create_hard_link(name, folder.path / "other-name.bmp");
    if (fs::hard_link_count(name) == 2) {
        ASSERT_EQ(replaceFile(name.string(), content), 0);
        EXPECT_TRUE(contentsOf(folder.path / "other-name.bmp") == pattern);
    }
}

// What each call of a save does when it fails: the result, and whether the
// file then holds the old content or (the save having already succeeded) the
// new one. A failed save leaves no temporary file.
struct SaveFault {
    OsCall call;
    const char* what;
    int result;
    bool newContentKept;
};

TEST_F(FileOps, EverySystemCallOfASaveFailingInTurn)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    const SaveFault faults[] = {
        {OsCall::Open, "creating the temporary file", 2, false},
        {OsCall::SetOwner, "giving it the old owner", 3, false},
        {OsCall::SetPermissions, "giving it the old permission bits", 3, false},
        {OsCall::Write, "writing it", 3, false},
        {OsCall::Sync, "syncing it", 3, false},
        {OsCall::Rename, "renaming it over the old file", 2, false},
        // Closed after the rename on POSIX: the save is done by then.
        {OsCall::Close, "closing it", osRenameNeedsClosedFile ? 3 : 0, !osRenameNeedsClosedFile},
        // Some file systems refuse a folder sync (EINVAL): the file is in place.
        {OsCall::SyncFolder, "syncing the folder", 0, true},
    };
    // Every call of each kind that one save makes fails in its turn.
    writeFile(name, oldContent);
    osDisarmFault();
    ASSERT_EQ(replaceFile(name.string(), asBytes(oldContent)), 0);
    std::vector<int> callsMade;
    for (const SaveFault& fault : faults) {
        callsMade.push_back(osCallsMade(fault.call));
    }
    int cases = 0;
    for (size_t i = 0; i < std::size(faults); ++i) {
        const SaveFault& fault = faults[i];
        const int made = callsMade[i];
        ASSERT_GE(made, 1) << fault.what << ": the save makes no such call";
        for (int turn = 1; turn <= made; ++turn) {
            SCOPED_TRACE(std::string(fault.what) + ", call " + std::to_string(turn));
            writeFile(name, oldContent);
            osArmFault(fault.call, turn, fault.call == OsCall::SyncFolder ? EINVAL : EIO);
            EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), fault.result);
            osDisarmFault();
            EXPECT_EQ(contentsOf(name), fault.newContentKept ? newContent : oldContent);
            EXPECT_EQ(entriesOf(folder.path), std::vector<std::string>{"WhiteSample.bmp"});
            ++cases;
        }
    }
    // Nothing stays broken: the next save goes through.
    EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), 0);
    EXPECT_EQ(contentsOf(name), newContent);
    std::printf("[ figures  ] save fault cases: %d, each with its result and the old file whole\n",
                cases);
}

// The line append: the result of each step and the earlier lines whole.
TEST_F(FileOps, EverySystemCallOfAnAppendFailingInTurn)
{
    const fs::path name = folder.path / "Messages.txt";
    const std::string earlier = "first\r\nsecond\r\n";
    struct AppendFault {
        OsCall call;
        const char* what;
        int openResult;
        int printResult;
        int closeResult;
        std::string after;
    };
    const AppendFault faults[] = {
        {OsCall::Open, "opening the file", 2, 1, 1, earlier},
        // The look at the last byte fails: taken as a whole last line.
        {OsCall::Read, "reading its last byte", 0, 0, 0, earlier + "third\r\n"},
        {OsCall::Write, "writing the line", 0, 3, 0, earlier},
        // Nothing is buffered, so a failing close loses nothing.
        {OsCall::Close, "closing it", 0, 0, 0, earlier + "third\r\n"},
    };
    for (const AppendFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        writeFile(name, earlier);
        osArmFault(fault.call, 1, EIO);
        EXPECT_EQ(openFile(name.string(), FileMode::Append, 1), fault.openResult);
        EXPECT_EQ(printLine(1, "third"), fault.printResult);
        EXPECT_EQ(closeFile(1), fault.closeResult);
        osDisarmFault();
        EXPECT_EQ(contentsOf(name), fault.after);
    }
}

TEST_F(FileOps, BoundedReadReportsFailingCalls)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    writeFile(name, oldContent);
    std::vector<uint8_t> bytes;
    osArmFault(OsCall::Open, 1, EIO);
    EXPECT_EQ(readFileBounded(name.string(), 1000, bytes), 2);
    osArmFault(OsCall::Read, 1, EIO);
    EXPECT_EQ(readFileBounded(name.string(), 1000, bytes), 3);
    EXPECT_TRUE(bytes.empty());
    osDisarmFault();
    EXPECT_EQ(readFileBounded(name.string(), 1000, bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), oldContent);
}

// A file with a second name: a rename would leave that name with the old
// picture, so the save writes the file itself.
TEST_F(FileOps, ReplaceOfAHardLinkedFileUpdatesEveryName)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    const fs::path other = folder.path / "other-name.bmp";
    writeFile(name, newContent + newContent); // longer: the rest must be cut off
    fs::create_hard_link(name, other);
    if (fs::hard_link_count(name) != 2) {
        GTEST_SKIP() << "this system does not count a file's names (Wine reports 1)";
    }
    EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), 0);
    EXPECT_EQ(contentsOf(name), newContent);
    EXPECT_EQ(contentsOf(other), newContent);
    EXPECT_EQ(fs::hard_link_count(name), 2U);
    EXPECT_EQ(entriesOf(folder.path),
              (std::vector<std::string>{"WhiteSample.bmp", "other-name.bmp"}));
}

// In place, the calls that fail before any byte is written keep the old file
// whole; the others report 3 (that is the crash safety given up here).
TEST_F(FileOps, EverySystemCallOfAnInPlaceSaveFailingInTurn)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    writeFile(name, oldContent);
    fs::create_hard_link(name, folder.path / "other-name.bmp");
    if (fs::hard_link_count(name) != 2) {
        GTEST_SKIP() << "this system does not count a file's names (Wine reports 1)";
    }
    const SaveFault faults[] = {
        {OsCall::Open, "opening the file", 2, false},
        {OsCall::Write, "writing it", 3, false},
        {OsCall::Sync, "syncing it", 3, true},
        {OsCall::Truncate, "cutting it to length", 3, true},
        {OsCall::Close, "closing it", 3, true},
    };
    for (const SaveFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        writeFile(name, oldContent);
        osArmFault(fault.call, 1, EIO);
        EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), fault.result);
        osDisarmFault();
        EXPECT_EQ(contentsOf(name), fault.newContentKept ? newContent : oldContent);
        EXPECT_EQ(fs::hard_link_count(name), 2U);
    }
}

#ifndef _WIN32

struct FileStatus {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    ino_t inode = 0;
};

FileStatus statusOf(const fs::path& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return {};
    }
    return {status.st_mode & 07777, status.st_uid, status.st_gid, status.st_nlink, status.st_ino};
}

TEST_F(FileOps, ReplaceKeepsTheOldPermissionBits)
{
    const fs::path name = folder.path / "WhiteSample.bmp";
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0664}}) {
        SCOPED_TRACE(std::to_string(mode));
        writeFile(name, oldContent);
        ASSERT_EQ(chmod(name.c_str(), mode), 0);
        const mode_t previous = umask(022);
        const int result = replaceFile(name.string(), asBytes(newContent));
        umask(previous);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(statusOf(name).mode, mode);
        EXPECT_EQ(contentsOf(name), newContent);
    }
}

// As root, a save of a user's file leaves it the user's.
TEST_F(FileOps, ReplaceAsRootKeepsTheOwnerAndGroup)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    const fs::path name = folder.path / "WhiteSample.bmp";
    writeFile(name, oldContent);
    ASSERT_EQ(chown(name.c_str(), reliability::nobodyId, reliability::nobodyId), 0);
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), 0);
    const FileStatus after = statusOf(name);
    EXPECT_EQ(after.owner, reliability::nobodyId);
    EXPECT_EQ(after.group, reliability::nobodyId);
    EXPECT_EQ(after.mode, 0640U);
    EXPECT_EQ(contentsOf(name), newContent);
}

// Root's save hands its temporary file to the picture's owner, so root's
// clean-up takes that owner's leftovers of the picture too, and no one else's.
TEST_F(FileOps, CleanUpAsRootRemovesTheLeftoversHandedToThePicturesOwner)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root saves give files to another user";
    }
    const fs::path name = folder.path / "WhiteSample.bmp";
    writeFile(name, oldContent);
    ASSERT_EQ(chown(name.c_str(), reliability::nobodyId, reliability::nobodyId), 0);
    const std::string prefix = saveFilePrefix("WhiteSample.bmp");
    const uid_t stranger = reliability::nobodyId - 1;
    for (const auto& [suffix, owner] :
         {std::pair<const char*, uid_t>{"Owner1", reliability::nobodyId},
          {"Root01", 0},
          {"Other1", stranger}}) {
        const fs::path leftover = folder.path / (prefix + suffix);
        writeFile(leftover, "half a picture");
        ASSERT_EQ(chown(leftover.c_str(), owner, owner), 0);
    }
    EXPECT_EQ(removeStaleSaveFiles(name.string()), 2);
    EXPECT_EQ(entriesOf(folder.path),
              (std::vector<std::string>{prefix + "Other1", "WhiteSample.bmp"}));
}

// A link to the picture stays a link; the picture it names gets the new
// content, through a temporary file in the picture's own folder.
TEST_F(FileOps, ReplaceThroughSymbolicLinksKeepsTheLinks)
{
    fs::create_directory(folder.path / "pictures");
    const fs::path target = folder.path / "pictures" / "mine.bmp";
    const fs::path name = folder.path / "WhiteSample.bmp";
    const fs::path second = folder.path / "link2";
    struct LinkCase {
        const char* what;
        fs::path linkTarget; // of WhiteSample.bmp
    };
    const LinkCase cases[] = {
        {"relative link", "pictures/mine.bmp"},
        {"absolute link", target},
        {"a link to a link", "link2"},
    };
    fs::create_symlink("pictures/mine.bmp", second);
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(target, oldContent);
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        fs::remove(name);
        fs::create_symlink(c.linkTarget, name);
        EXPECT_EQ(replaceFile(name.string(), asBytes(newContent)), 0);
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), c.linkTarget);
        EXPECT_EQ(contentsOf(target), newContent);
        EXPECT_EQ(statusOf(target).mode, 0600U);
        EXPECT_EQ(entriesOf(folder.path / "pictures"), std::vector<std::string>{"mine.bmp"});
        // The clean-up follows the link to the picture's folder too.
        writeFile(folder.path / "pictures" / (saveFilePrefix("mine.bmp") + "AbC123"), "x");
        EXPECT_EQ(removeStaleSaveFiles(name.string()), 1);
    }
    EXPECT_EQ(entriesOf(folder.path),
              (std::vector<std::string>{"WhiteSample.bmp", "link2", "pictures"}));
}

// A writable picture in a folder that takes no new files (only a user other
// than root is held to that): written in place. A picture we may not write
// is still refused.
TEST_F(FileOps, ReplaceInAFolderThatRefusesNewFiles)
{
    if (!reliability::canBecomeNobody()) {
        GTEST_SKIP() << "cannot run a child as an unprivileged user here";
    }
    const fs::path shut = folder.path / "shut";
    fs::create_directory(shut);
    const fs::path name = shut / "WhiteSample.bmp";
    const fs::path locked = shut / "Locked.bmp";
    writeFile(name, oldContent);
    writeFile(locked, oldContent);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
        for (const fs::path& path : {shut, name, locked}) {
            ASSERT_EQ(chown(path.c_str(), reliability::nobodyId, reliability::nobodyId), 0);
        }
    }
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    const reliability::ChildOutcome outcome =
        reliability::runInChild([&](const reliability::Reporter& report) {
            if (!reliability::becomeNobody()) {
                return 91;
            }
            report.put("writable", replaceFile(name.string(), asBytes(newContent)));
            report.put("readOnly", replaceFile(locked.string(), asBytes(newContent)));
            report.put("new", replaceFile((shut / "New.bmp").string(), asBytes(newContent)));
            return 0;
        });
    ASSERT_TRUE(outcome.finished && outcome.exitCode == 0) << outcome.text();
    std::map<std::string, std::string> report = outcome.report;
    EXPECT_EQ(report["writable"], "0");
    EXPECT_EQ(report["readOnly"], "2");
    EXPECT_EQ(report["new"], "2");
    EXPECT_EQ(contentsOf(name), newContent);
    EXPECT_EQ(contentsOf(locked), oldContent);
    EXPECT_EQ(entriesOf(shut), (std::vector<std::string>{"Locked.bmp", "WhiteSample.bmp"}));
}

#endif

} // namespace

/*
 * Checks scanFolder, which walks a watched folder and returns its media files in name order, depth
 * first, each with the kind the rules' fileType callback gives and its modification date, along
 * with rootError, firstItemError, tooDeepFileCount and containsRawFiles. The tests build real
 * trees of files, folders and symbolic links in a temporary folder and compare paths relative to
 * the root. The unreadable-folder case runs a disabled test in a child process, which can give up
 * root so that permissions apply. The file also covers isIgnoredUnreadableItem and
 * folderScanThreads.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include "autoupload/folder_scan.h"
#include "core/string_helpers.h"
#include "support/child_process.h"
#include "support/restricted_processors.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Makes any missing parent folders first, so one call can place a file at any depth; the single
// byte keeps the file from being empty.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Classifies as the built-in limits of an account that takes RAW files would.
FolderScanRules signedInRules(bool uploadRaw = true) {
    FolderScanRules rules;
    rules.fileType = [](const std::string& name) -> std::optional<FileType> {
        // The extension is taken before the dot check: for "nef", rfind gives npos, npos + 1 wraps
        // to 0 and ext is the whole name, so the next line has to reject names with no dot.
        const std::string ext = asciiLowercased(name.substr(name.rfind('.') + 1));
        if (name.find('.') == std::string::npos) return std::nullopt;
        if (ext == "jpg" || ext == "png") return FileType::image;
        if (ext == "mov") return FileType::video;
        if (ext == "cr2") return FileType::raw;
        if (ext == "xmp") return FileType::sidecar;
        return std::nullopt;
    };
    // "nef" is a known raw extension but fileType does not classify it, so a .nef file sets
    // containsRawFiles yet is never listed.
    rules.knownRawExtensions = {"cr2", "nef"};
    rules.uploadRaw = uploadRaw;
    return rules;
}

// Relative paths keep the expectations free of the temporary folder's location.
std::vector<std::string> relativeNames(const FolderScanResult& result, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& file : result.files) names.push_back(fs::path(file.path).lexically_relative(root).string());
    return names;
}

// ".hidden/c.png" comes first because '.' sorts before letters, so hidden folders are scanned too;
// notes.txt drops out because fileType returns nullopt, which puts a/z.mov at index 1 and b.jpg at
// index 2.
TEST(FolderScanTest, ListsMediaInNameOrderDepthFirstWithKindsAndDates) {
    test::TempDir dir;
    const fs::path root = dir / "Trip";
    touch(root / "b.jpg");
    touch(root / "a/z.mov");
    touch(root / "a/notes.txt");
    touch(root / ".hidden/c.png");
    touch(root / "c.jpg");
    const auto result = scanFolder(root, signedInRules());
    EXPECT_EQ(relativeNames(result, root), (std::vector<std::string>{".hidden/c.png", "a/z.mov", "b.jpg", "c.jpg"}));
    ASSERT_EQ(result.files.size(), 4u);
    EXPECT_EQ(result.files[1].type, FileType::video);
    ASSERT_TRUE(result.files[2].modificationDate);
    struct stat info {};
    ASSERT_EQ(::stat((root / "b.jpg").c_str(), &info), 0);
    // The date is compared to the nanosecond, so the scan must keep st_mtim's nanoseconds as well
    // as its seconds.
    const auto expected = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    EXPECT_EQ(result.files[2].modificationDate->time_since_epoch(), expected);
    EXPECT_FALSE(result.rootError);
    EXPECT_FALSE(result.firstItemError);
    EXPECT_EQ(result.tooDeepFileCount, 0u);
}

TEST(FolderScanTest, FilesSixLevelsDownAreListedDeeperOnesSkippedAndCounted) {
    test::TempDir dir;
    const fs::path root = dir / "W";
    touch(root / "1/2/3/4/5/6/six.jpg");
    touch(root / "1/2/3/4/5/6/7/seven.jpg");
    touch(root / "1/2/3/4/5/6/7/8/eight.jpg");
    touch(root / "1/2/3/4/5/6/7/readme.txt");
    touch(root / "top.jpg");
    const auto result = scanFolder(root, signedInRules());
    EXPECT_EQ(relativeNames(result, root), (std::vector<std::string>{"1/2/3/4/5/6/six.jpg", "top.jpg"}));
    // Only "at least one" is required, so the test does not settle whether eight.jpg or the deeper
    // readme.txt is counted.
    EXPECT_GE(result.tooDeepFileCount, 1u) << "the warning is raised";
}

// With uploadRaw false both the raw a.cr2 and the sidecar a.xmp drop out, leaving only a.jpg.
TEST(FolderScanTest, RawAndSidecarFilesFollowTheFoldersChoice) {
    test::TempDir dir;
    touch(dir / "a.cr2");
    touch(dir / "a.xmp");
    touch(dir / "a.jpg");
    EXPECT_EQ(scanFolder(dir.path(), signedInRules(true)).files.size(), 3u);
    EXPECT_EQ(relativeNames(scanFolder(dir.path(), signedInRules(false)), dir.path()),
              std::vector<std::string>{"a.jpg"});
}

TEST(FolderScanTest, KnownRawFilesTheAccountDoesNotTakeAreDetectedWhateverTheirCase) {
    struct Case {
        const char* file;
        bool detected;
    };
    // Every spelling of the .nef extension is detected, showing the match ignores case; "nef" has
    // no dot and "shot.jpg" is not raw, so neither is detected.
    const Case cases[] = {{"shot.NEF", true}, {"shot.nef", true}, {"shot.Nef", true}, {"shot.jpg", false},
                          {"nef", false}};
    for (const auto& c : cases) {
        test::TempDir dir;
        touch(dir / c.file);
        const auto result = scanFolder(dir.path(), signedInRules());
        EXPECT_EQ(result.containsRawFiles, c.detected) << c.file;
        // Only shot.jpg gets listed, since fileType returns nullopt for every .nef name.
        EXPECT_EQ(result.files.size(), c.file == std::string("shot.jpg") ? 1u : 0u) << c.file;
    }
}

TEST(FolderScanTest, WithoutASignedInUserNothingIsListedButRawIsStillDetected) {
    test::TempDir dir;
    touch(dir / "a.jpg");
    touch(dir / "b.CR2");
    // Default rules give no fileType, so nothing is listed; raw detection uses knownRawExtensions
    // alone and still matches "CR2" against "cr2".
    FolderScanRules rules;
    rules.knownRawExtensions = {"cr2"};
    const auto result = scanFolder(dir.path(), rules);
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(result.containsRawFiles);
}

TEST(FolderScanTest, OnlyLinksToFilesInsideTheFolderAreListed) {
    test::TempDir dir;
    const fs::path root = dir / "W";
    touch(dir / "outside/o.jpg");
    touch(dir / "secret");
    touch(dir / "W 2/near.jpg");
    touch(root / "in.jpg");
    touch(root / "sub/deep.jpg");
    fs::create_symlink(dir / "outside/o.jpg", root / "x.jpg");
    fs::create_symlink("../secret", root / "photo.jpg");
    // "W 2" begins with the root's name "W" but is a different folder, so whether a link stays
    // inside must be judged by whole path components, not by a string prefix.
    fs::create_symlink("../W 2/near.jpg", root / "prefix.jpg");
    fs::create_symlink("sub/deep.jpg", root / "within.jpg");
    fs::create_symlink("../in.jpg", root / "sub/up.jpg");
    fs::create_symlink("../W/in.jpg", root / "roundabout.jpg");
    fs::create_directory_symlink(dir / "outside", root / "dirlink");
    fs::create_directory_symlink(root, root / "loop");
    fs::create_symlink(dir / "nothing.jpg", root / "broken.jpg");
    // A link to a link that leaves is judged by where it ends.
    fs::create_symlink("x.jpg", root / "chain.jpg");
    // Dropped: x.jpg, photo.jpg and chain.jpg end outside, prefix.jpg ends in the sibling folder,
    // dirlink and loop lead to folders, and broken.jpg leads nowhere; roundabout.jpg leaves
    // through ".." but ends back at in.jpg, so it stays.
    EXPECT_EQ(relativeNames(scanFolder(root, signedInRules()), root),
              (std::vector<std::string>{"in.jpg", "roundabout.jpg", "sub/deep.jpg", "sub/up.jpg", "within.jpg"}));

    // The watched folder itself may be reached through a link.
    fs::create_directory_symlink(root, dir / "alias");
    // Containment is judged against where the alias leads, so the same five files are listed,
    // relative to the alias.
    EXPECT_EQ(relativeNames(scanFolder(dir / "alias", signedInRules()), dir / "alias"),
              (std::vector<std::string>{"in.jpg", "roundabout.jpg", "sub/deep.jpg", "sub/up.jpg", "within.jpg"}));
}

// Permissions do not stop root (package builders run suites as root), so
// the scan runs in a child process that gives up root first when it has it.
TEST(FolderScanChildTest, DISABLED_ScanOfATreeWithUnreadableFolders) {
    // Only meant to run in the child started below, which passes the tree's path in this variable.
    const fs::path root = std::getenv("TOLVANE_SCAN_TREE");
    if (::geteuid() == 0) {
        // Supplementary groups and the group are dropped before the user, because once setuid
        // gives up root the process can no longer change them.
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    const auto result = scanFolder(root, signedInRules());
    // .Trash-1000 is unreadable as well, but as an ignored system item it is neither listed nor
    // reported, so only "locked" becomes firstItemError.
    EXPECT_EQ(relativeNames(result, root), std::vector<std::string>{"ok.jpg"});
    ASSERT_TRUE(result.firstItemError);
    EXPECT_EQ(result.firstItemError->first, root / "locked");
    EXPECT_EQ(result.firstItemError->second, std::errc::permission_denied);
}

TEST(FolderScanTest, UnreadableSubfoldersAreSkippedAndReportedExceptSystemItems) {
    test::TempDir dir;
    touch(dir / "ok.jpg");
    touch(dir / "locked/x.jpg");
    touch(dir / ".Trash-1000/y.jpg");
    // The root of the tree gets full permissions so the unprivileged child can enter it and reach
    // ok.jpg.
    fs::permissions(dir.path(), fs::perms::all);
    ::chmod((dir / "locked").c_str(), 0);
    ::chmod((dir / ".Trash-1000").c_str(), 0);
    if (::geteuid() == 0) {
        // The child gives up root for "nobody", who must reach the tree.
        for (auto folder = dir.path().parent_path(); !folder.empty(); folder = folder.parent_path()) {
            struct stat info {};
            if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
                GTEST_SKIP() << folder << " is closed to other users, so the unprivileged child cannot reach the tree";
            }
            // The root path is its own parent, so without this break the loop would never end.
            if (folder == folder.root_path()) break;
        }
    }
    std::map<std::string, std::optional<std::string>> environment{{"TOLVANE_SCAN_TREE", dir.path().string()}};
    if (::geteuid() == 0) {
        // A child that changed its user may not be traced (a build chroot's
        // kernel or namespace refuses it), and the leak checker must trace
        // it at exit; the scan's leaks are checked in this process's tests.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        // Appends to any existing options with a colon separator: "halt_on_error=1" becomes
        // "halt_on_error=1:detect_leaks=0", and with none set the value is just "detect_leaks=0".
        environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0";
    }
    const auto result =
        test::runTestInChild("FolderScanChildTest.DISABLED_ScanOfATreeWithUnreadableFolders", environment);
    // A zero exit code means every expectation in the child held; the child's output is attached
    // so that a failure can be read here.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(FolderScanTest, AMissingRootIsARootError) {
    test::TempDir dir;
    const auto result = scanFolder(dir / "missing", signedInRules());
    ASSERT_TRUE(result.rootError);
    // A missing root fails the whole scan through rootError instead of through firstItemError.
    EXPECT_EQ(*result.rootError, std::errc::no_such_file_or_directory);
}

TEST(FolderScanTest, IgnoredSystemItems) {
    for (const char* name : {".Trashes", ".Spotlight-V100", "Photos Library.photoslibrary", "lost+found", ".Trash-1000"}) {
        EXPECT_TRUE(isIgnoredUnreadableItem(name)) << name;
    }
    // Close lookalikes such as ".Trash" with no suffix are not ignored, so the match is not a
    // loose prefix test.
    for (const char* name : {"Trash", "DCIM", ".Trash"}) EXPECT_FALSE(isIgnoredUnreadableItem(name)) << name;
}

// A large scan's threads, in a process started on one or two processors
// (as by `taskset -c`), are no more than those processors.
TEST(FolderScanTest, ALargeScanUsesNoMoreThreadsThanTheProcessorsItMayRunOn) {
    for (const int processors : {1, 2}) {
        const auto threads = test::exitCodeOnProcessors(processors, [] {
            // Both counts travel in one exit code as large * 16 + small: on two processors with
            // one thread for the small scan it is 2 * 16 + 1 = 33, which the checks split back
            // into 2 and 1; this holds only while each count stays below 16.
            return static_cast<int>(folderScanThreads(100'000)) * 16 + static_cast<int>(folderScanThreads(10));
        });
        // A missing value means the child could not be limited to that many processors here.
        if (!threads) GTEST_SKIP() << "this machine lets the test use fewer than " << processors << " processors";
        EXPECT_EQ(*threads / 16, processors);
        EXPECT_EQ(*threads % 16, 1) << "a small scan stays on one thread";
    }
}

}  // namespace
}  // namespace tolvane

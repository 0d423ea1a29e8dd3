/*
 * readDraggedItems takes dragged path strings and returns sets of files and folders in normal
 * form, with links counted as their targets, plus the unusable items with a Reason each, in input
 * order. describeSkipped turns the skipped list into one sentence per reason. The tests build real
 * files, links and a FIFO in a temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "presentation/source_actions/dragged_items.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Reason = SkippedDragItem::Reason;

TEST(DraggedItemsTest, FilesFoldersAndLinksAreSortedAndTheRestNamed) {
    test::TempDir dir;
    const auto root = fs::path(dir.path());
    std::ofstream(root / "a.jpg") << "x";
    fs::create_directories(root / "Trip");
    fs::create_symlink(root / "a.jpg", root / "link.jpg");
    fs::create_symlink(root / "Trip", root / "TripLink");
    // The dangling link's target is never created, and loop1 and loop2 point at each other; both
    // kinds are reported as brokenLink.
    fs::create_symlink(root / "gone.jpg", root / "dangling.jpg");
    fs::create_symlink(root / "loop2", root / "loop1");
    fs::create_symlink(root / "loop1", root / "loop2");
    // A FIFO exists on disk but is neither a regular file nor a folder.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // This file exists, so its skip reason is its name's bytes, not a missing file.
    const std::string notUtf8 = (root / "caf\xe9.jpg").string();
    std::ofstream(notUtf8) << "x";

    const auto read = readDraggedItems({
        (root / "a.jpg").string(),
        (root / "a.jpg").string(),   // twice: once
        (root / "Trip/").string(),   // a folder named in directory form
        (root / "link.jpg").string(),
        (root / "TripLink").string(),
        (root / "dangling.jpg").string(),
        (root / "loop1").string(),
        (root / "vanished.jpg").string(),
        (root / "pipe").string(),
        notUtf8,
        "relative/b.jpg",
    });
    // The sets collapse the repeated path and the link to the same single entry.
    EXPECT_EQ(read.files, (std::set<fs::path>{root / "a.jpg"})) << "a link counts as its target";
    // "Trip/" and TripLink both come out as root/Trip.
    EXPECT_EQ(read.folders, (std::set<fs::path>{root / "Trip"}));
    const std::vector<SkippedDragItem> skipped{{(root / "dangling.jpg").string(), Reason::brokenLink},
                                               {(root / "loop1").string(), Reason::brokenLink},
                                               {(root / "vanished.jpg").string(), Reason::notFound},
                                               {(root / "pipe").string(), Reason::notFileOrFolder},
                                               {notUtf8, Reason::notUtf8},
                                               {"relative/b.jpg", Reason::notLocal}};
    EXPECT_EQ(read.skipped, skipped);
    // Sentences follow a fixed reason order, not input order, and the two broken links are counted
    // into a single sentence.
    EXPECT_EQ(describeSkipped(read.skipped),
              "One item could no longer be found. 2 links point nowhere. One name is not valid UTF-8 and cannot be "
              "uploaded. One item is neither a file nor a folder. One item is not a local file.");
}

// Every spelling of a file's or folder's path comes out in the one normal
// form, and names handed over out of order come out sorted.
TEST(DraggedItemsTest, EachSpellingOfAPathComesOutInItsNormalForm) {
    test::TempDir dir;
    const auto root = fs::path(dir.path());
    fs::create_directories(root / "Trip" / "Day");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) std::ofstream(root / "Trip" / name) << "x";
    const std::string trip = (root / "Trip").string();
    struct Case {
        std::vector<std::string> named;
        std::set<fs::path> files;
        std::set<fs::path> folders;
    };
    // The first case names out of order; the others spell one path with doubled slashes, "." and
    // "..", and "Day/.." yields the Trip folder.
    const std::vector<Case> cases{
        {{trip + "/c.jpg", trip + "/a.jpg", trip + "/b.jpg"},
         {root / "Trip" / "a.jpg", root / "Trip" / "b.jpg", root / "Trip" / "c.jpg"},
         {}},
        {{trip + "//a.jpg", trip + "/./a.jpg", trip + "/Day/../a.jpg", trip + "/a.jpg"}, {root / "Trip" / "a.jpg"}, {}},
        {{trip + "/Day/", trip + "/Day/.", trip + "//Day", trip + "/Day/.."}, {}, {root / "Trip" / "Day", root / "Trip"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.named.front());
        const auto read = readDraggedItems(each.named);
        EXPECT_EQ(read.files, each.files);
        EXPECT_EQ(read.folders, each.folders);
        EXPECT_TRUE(read.skipped.empty());
    }
}

TEST(DraggedItemsTest, AHugeDragIsCutAtTheLimitAndSaysSo) {
    test::TempDir dir;
    const auto root = fs::path(dir.path());
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        const auto file = root / ("f" + std::to_string(i) + ".jpg");
        std::ofstream(file) << "x";
        paths.push_back(file.string());
    }
    // With a limit of 3 and five files, three are kept and one tooMany entry stands for both items
    // left out.
    const auto read = readDraggedItems(paths, 3);
    EXPECT_EQ(read.files.size(), 3u);
    ASSERT_EQ(read.skipped.size(), 1u);
    EXPECT_EQ(read.skipped[0].reason, Reason::tooMany);
    EXPECT_EQ(describeSkipped(read.skipped), "The drag held too many items; the rest were left out.");
    // An empty skipped list gives empty text.
    EXPECT_EQ(describeSkipped({}), "");
}

// For one item the sentence starts with "One"; for three it uses the digit and plural wording.
TEST(DraggedItemsTest, EachReasonSaysOneOrManyByItsCount) {
    using R = Reason;
    const struct {
        R reason;
        const char* one;
        const char* three;
    } table[] = {
        {R::notFound, "One item could no longer be found.", "3 items could no longer be found."},
        {R::brokenLink, "One link points nowhere.", "3 links point nowhere."},
        {R::notUtf8, "One name is not valid UTF-8 and cannot be uploaded.",
         "3 names are not valid UTF-8 and cannot be uploaded."},
        {R::notFileOrFolder, "One item is neither a file nor a folder.", "3 items are neither files nor folders."},
        {R::notLocal, "One item is not a local file.", "3 items are not local files."},
    };
    for (const auto& row : table) {
        EXPECT_EQ(describeSkipped({{"a", row.reason}}), row.one);
        EXPECT_EQ(describeSkipped({{"a", row.reason}, {"b", row.reason}, {"c", row.reason}}), row.three);
    }
}

}  // namespace
}  // namespace tolvane

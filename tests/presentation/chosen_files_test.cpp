// A chooser's names in one block of text: each name as added, its path's
// text, and the order of paths read from their text alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "presentation/source_actions/chosen_files.h"

namespace tolvane {
namespace {

TEST(ChosenFilesTest, NamesComeBackAsAddedWithTheirFoldersPaths) {
    struct Case {
        const char* what;
        std::string folder;  // empty: full paths
        std::vector<std::string> names;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases{
        {"in a folder", "/photos", {"a.jpg", "", "b c.jpg"}, {"/photos/a.jpg", "/photos/", "/photos/b c.jpg"}},
        {"its name ending in a slash", "/photos/", {"a.jpg"}, {"/photos/a.jpg"}},
        {"the root", "/", {"a.jpg"}, {"/a.jpg"}},
        {"full paths", "", {"/p/a.jpg", "/q/b.jpg"}, {"/p/a.jpg", "/q/b.jpg"}},
        {"a NUL kept inside its name", "/p", {std::string("a\0b", 3), "c"}, {std::string("/p/a\0b", 6), "/p/c"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        ChosenFiles files = each.folder.empty() ? ChosenFiles() : ChosenFiles(each.folder);
        for (const auto& name : each.names) files.add(name);
        ASSERT_EQ(files.size(), each.names.size());
        EXPECT_EQ(files.inFolder(), !each.folder.empty());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files.name(i), each.names[i]) << i;
            EXPECT_EQ(files.pathText(i), each.paths[i]) << i;
        }
    }
}

// Paths with no empty or "." part sort on their text as they do as paths:
// part by part, a shorter part first, though "-", "." or " " come before
// "/" in bytes.
TEST(ChosenFilesTest, PathTextSortsAsPathsDo) {
    const std::vector<std::string> paths{
        "/p/a", "/p/a/b.jpg", "/p/a-b/c.jpg", "/p/a.b", "/p/a b/c.jpg", "/p/A/c.jpg", "/p/\xC3\xA9.jpg",
        "/p/a/b/c.jpg", "/p", "/q", "/p!/a.jpg", "/p/a/b.JPG", "/p/a/b.jpg.xmp",
    };
    for (const auto& a : paths) {
        for (const auto& b : paths) {
            EXPECT_EQ(pathTextLess(a, b), std::filesystem::path(a) < std::filesystem::path(b)) << a << " < " << b;
        }
    }
}

}  // namespace
}  // namespace tolvane

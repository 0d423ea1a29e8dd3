// The folder scan with its status reads spread over threads (large trees).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoupload/folder_scan.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

FolderScanRules imageRules() {
    FolderScanRules rules;
    rules.fileType = [](const std::string& name) -> std::optional<FileType> {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) return FileType::image;
        return std::nullopt;
    };
    return rules;
}

std::vector<std::string> relativeNames(const FolderScanResult& result, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& file : result.files) names.push_back(fs::path(file.path).lexically_relative(root).string());
    return names;
}

// Large scans read the files' status on several threads: the listing keeps
// its order, every file keeps its own date, and links to anything but a
// file still drop out.
TEST(FolderScanTest, ALargeTreeKeepsItsOrderAndEachFilesDate) {
    test::TempDir dir;
    const fs::path root = dir / "Big";
    std::vector<std::string> expected;
    std::map<std::string, std::int64_t> seconds;
    for (int folder = 0; folder < 40; ++folder) {
        const std::string name = fmt::format("d{:02}", folder);
        for (int file = 0; file < 130; ++file) {
            const std::string relative = fmt::format("{}/f{:03}.jpg", name, file);
            touch(root / relative);
            expected.push_back(relative);
            if (file % 37 == 0) {
                const std::int64_t when = 1'600'000'000 + folder * 1000 + file;
                const struct timespec times[2] = {{when, 0}, {when, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, (root / relative).c_str(), times, 0), 0);
                seconds[relative] = when;
            }
        }
        // Sorted after the files: a link to nothing and one to a folder.
        fs::create_symlink(dir / "nothing.jpg", root / name / "zz-broken.jpg");
        fs::create_directory_symlink(root / name, root / name / "zz-folder.jpg");
    }
    const auto result = scanFolder(root, imageRules());
    ASSERT_EQ(relativeNames(result, root), expected);
    for (const auto& file : result.files) {
        ASSERT_TRUE(file.modificationDate.has_value()) << file.path;
        const auto relative = fs::path(file.path).lexically_relative(root).string();
        auto found = seconds.find(relative);
        if (found == seconds.end()) continue;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(file.modificationDate->time_since_epoch()).count(),
                  found->second)
            << relative;
    }
}

}  // namespace
}  // namespace tolvane

/*
 * Tests FileManager's static helpers on real files in a temporary folder: removal and move report
 * success as a boolean instead of throwing, and sizes come back as an optional for one file and as
 * a total for a folder. It also checks the default name of AssetFileLocation and the tolerant JSON
 * decoding of FailableDecodable.
 */
#include "core/files/file_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/files/asset_file_location.h"
#include "core/files/failable_decodable.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& file, std::size_t count) {
    // Every byte is 'x', so the file's size equals count.
    std::ofstream(file, std::ios::binary) << std::string(count, 'x');
}

TEST(FileManager, RemovingAMissingItemAnswersFalseAndAFolderGoesWithItsContents) {
    test::TempDir dir;
    EXPECT_FALSE(FileManager::removeItemIgnoringError(dir / "missing"));
    fs::create_directories(dir / "folder/inner");
    writeBytes(dir / "folder/inner/file", 3);
    // The folder goes even though it holds a nested folder and a file.
    EXPECT_TRUE(FileManager::removeItemIgnoringError(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "folder"));
}

TEST(FileManager, MoveNeverReplacesAnExistingItem) {
    test::TempDir dir;
    writeBytes(dir / "a", 1);
    writeBytes(dir / "b", 2);
    // Both names exist, so the move is refused, and b keeps its 2 bytes, which shows it was not
    // overwritten.
    EXPECT_FALSE(FileManager::moveItemIgnoringError(dir / "a", dir / "b"));
    EXPECT_EQ(FileManager::fileSize(dir / "b"), 2);
    EXPECT_TRUE(FileManager::moveItemIgnoringError(dir / "a", dir / "c"));
    EXPECT_EQ(FileManager::fileSize(dir / "c"), 1);
}

TEST(FileManager, SizesOfFilesAndFolders) {
    test::TempDir dir;
    fs::create_directories(dir / "tree/sub");
    writeBytes(dir / "tree/one", 10);
    writeBytes(dir / "tree/sub/two", 32);
    EXPECT_EQ(FileManager::fileSize(dir / "tree/one"), 10);
    // A missing file has no size at all, while a missing folder below counts as 0 bytes.
    EXPECT_EQ(FileManager::fileSize(dir / "missing"), std::nullopt);
    // 10 bytes in tree/one plus 32 in tree/sub/two give 42, so nested folders are counted.
    EXPECT_EQ(FileManager::directorySize(dir / "tree"), 42);
    EXPECT_EQ(FileManager::directorySize(dir / "missing"), 0);
}

TEST(AssetFileLocation, AMissingNameIsTheLastPathComponent) {
    EXPECT_EQ(AssetFileLocation("/photos/IMG_1.HEIC").fileName, "IMG_1.HEIC");
    EXPECT_EQ(AssetFileLocation("/photos/IMG_1.HEIC", "Beach").fileName, "Beach");
}

TEST(FailableDecodable, AValueOfTheWrongTypeDecodesToAbsent) {
    // "two" is not an int, so that element decodes to an absent value instead of failing the whole
    // list, and the list keeps all 3 slots.
    auto list = nlohmann::json::parse(R"([1, "two", 3])").get<std::vector<FailableDecodable<int>>>();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].value, 1);
    EXPECT_FALSE(list[1].value.has_value());
    EXPECT_EQ(list[2].value, 3);
}

}  // namespace
}  // namespace tolvane

#include "uploads/file_media_asset.h"

#include "core/files/file_content_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

struct Fetched {
    int calls = 0;
    std::optional<std::string> digest;
    std::error_code error;
};

Fetched fetch(FileMediaAsset& asset) {
    Fetched out;
    asset.fetchMD5([&](ProviderResult<std::string> result) {
        ++out.calls;
        if (result) out.digest = result.value();
        else out.error = result.error();
    });
    return out;
}

// The digest tests give their files a name of no kind the content check
// compares, so the digests are of plain texts.
TEST(FileMediaAsset, DigestIsComputedOnceAndKeptEvenWhenTheFileGoes) {
    test::TempDir dir;
    writeFile(dir / "a.sidecar", "abc");
    FileMediaAsset asset(dir / "a.sidecar", FileType::raw);
    EXPECT_FALSE(asset.md5Value());
    auto first = fetch(asset);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.digest, "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321's "abc"
    EXPECT_EQ(asset.md5Value(), first.digest);

    std::filesystem::remove(dir / "a.sidecar");
    auto second = fetch(asset);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.digest, first.digest);
}

TEST(FileMediaAsset, MissingFileFailsLeavesNoDigestAndALaterCallReadsAgain) {
    test::TempDir dir;
    FileMediaAsset asset(dir / "gone.jpg", FileType::image);
    auto failed = fetch(asset);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.digest);
    EXPECT_EQ(failed.error, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(asset.md5Value());

    writeFile(dir / "gone.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11));
    auto again = fetch(asset);
    ASSERT_TRUE(again.digest);
    EXPECT_EQ(again.digest->size(), 32u);
}

TEST(FileMediaAsset, ContentThatIsNotTheKindItsNameSaysHasNoDigest) {
    test::TempDir dir;
    writeFile(dir / "x.jpg", "-----BEGIN OPENSSH PRIVATE KEY-----");
    FileMediaAsset asset(dir / "x.jpg", FileType::image);
    auto refused = fetch(asset);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_FALSE(refused.digest);
    EXPECT_EQ(refused.error, make_error_code(FileContentError::contentNotOfItsKind));
    EXPECT_FALSE(asset.md5Value());
}

TEST(FileMediaAsset, DirectoryIsNotADigestSource) {
    test::TempDir dir;
    FileMediaAsset asset(dir.path(), FileType::image);
    auto result = fetch(asset);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.error);
}

TEST(FileMediaAsset, EqualityAndHashIgnoreTheDigestButNotTypeOrDate) {
    const std::filesystem::path file = "/photos/a.jpg";
    const WallTime date{std::chrono::seconds(1000)};
    FileMediaAsset plain(file, FileType::image);
    FileMediaAsset withDigest(file, FileType::image);
    withDigest.setMD5Value("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(plain, withDigest);
    EXPECT_EQ(plain.hashValue(), withDigest.hashValue());

    FileMediaAsset dated(file, FileType::image, date);
    FileMediaAsset raw(file, FileType::raw);
    EXPECT_FALSE(plain == dated);
    EXPECT_NE(plain.hashValue(), dated.hashValue());
    EXPECT_FALSE(plain == raw);
    EXPECT_EQ(dated, FileMediaAsset(file, FileType::image, date));

    std::unordered_set<FileMediaAssetRef, FileMediaAssetRefHash, FileMediaAssetRefEqual> set;
    set.insert(std::make_shared<FileMediaAsset>(file, FileType::image));
    EXPECT_EQ(set.count(std::make_shared<FileMediaAsset>(file, FileType::image)), 1u);
    EXPECT_EQ(set.count(std::make_shared<FileMediaAsset>(file, FileType::video)), 0u);
}

// A scan hands its paths over as text; such an asset must be the same asset
// as one made from a path object, and build the same path when asked.
TEST(FileMediaAsset, AnAssetFromPathTextIsTheAssetOfThatPath) {
    const std::string text = "/photos/Trip/Sub/a b.jpg";
    const WallTime date{std::chrono::seconds(1000)};
    auto fromText = FileMediaAsset::fromPathText(text, FileType::image, date);
    const FileMediaAsset fromPath(std::filesystem::path(text), FileType::image, date);
    EXPECT_EQ(*fromText, fromPath);
    EXPECT_EQ(fromText->hashValue(), fromPath.hashValue());
    EXPECT_EQ(fromText->urlText(), text);
    EXPECT_EQ(fromText->url(), std::filesystem::path(text));
    EXPECT_EQ(&fromText->url(), &fromText->url());  // built once, then kept
    EXPECT_EQ(fromText->relativeDirectoryURL("/photos/Trip"), "Trip/Sub/");
    EXPECT_FALSE(*fromText == *FileMediaAsset::fromPathText("/photos/Trip/Sub/a c.jpg", FileType::image, date));
}

TEST(FileMediaAsset, RelativeDirectoryStartsAtTheWatchedFolderOnWholeComponents) {
    struct Case {
        const char* folder;
        const char* file;
        std::optional<std::string> expected;
    } cases[] = {
        {"/home/a/Trip", "/home/a/Trip/a.jpg", "Trip/"},
        {"/home/a/Trip/", "/home/a/Trip/A/B/a.jpg", "Trip/A/B/"},
        {"/home/a/Trip", "/home/a/Trip/Sub/a.jpg", "Trip/Sub/"},
        {"/home/a/Trip", "/home/a/Other/a.jpg", std::nullopt},
        // The parent's text appears, but not as whole leading components.
        {"/home/a/Trip", "/home/a/Trip 2/a.jpg", std::nullopt},
        {"/home/a/Trip", "/home/a/Tripod/a.jpg", std::nullopt},
        {"/a/Trip", "/b/a/Trip/x.jpg", std::nullopt},
        {"/home/a/Trip", "/home/a/Trip", std::nullopt},
        // A parent text repeated deeper in the path is not removed.
        {"/x/Trip", "/x/Trip/x/Trip/a.jpg", "Trip/x/Trip/"},
        {"/home/a/Trip", "/home/a/Trip/../Other/a.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        FileMediaAsset asset(c.file, FileType::image);
        EXPECT_EQ(asset.relativeDirectoryURL(c.folder), c.expected) << c.folder << " / " << c.file;
    }
}

}  // namespace
}  // namespace tolvane

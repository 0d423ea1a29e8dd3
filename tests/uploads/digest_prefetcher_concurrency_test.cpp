// Digests read ahead of the duplicate checks: each check gets its own file's
// digest, a file changed since is read again, and a read that failed ahead
// fails (or succeeds) in the check exactly as without reading ahead.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_content_error.h"
#include "core/files/md5_digest.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"
#include "uploads/digest_prefetcher.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using DigestResult = ProviderResult<std::string>;

DigestResult askDigest(FileMD5Provider& provider) {
    std::optional<DigestResult> answer;
    provider.md5([&](const DigestResult& result) { answer = result; });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(DigestResult::failure(std::make_error_code(std::errc::timed_out)));
}

class DigestPrefetcherTest : public ::testing::Test {
protected:
    fs::path writeJpeg(const std::string& name, std::size_t bodySize, char fill) {
        const fs::path file = dir.path() / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << test::mediaBytes(file, std::string(bodySize, fill));
        return file;
    }
    test::TempDir dir;
};

TEST_F(DigestPrefetcherTest, EachCheckGetsItsOwnFilesDigestReadAheadOnce) {
    // Sizes around the read chunk, so a buffer kept between files can never
    // lend one file's bytes to the next.
    const std::vector<std::size_t> sizes{1, md5ChunkSize - 100, md5ChunkSize, md5ChunkSize + 1, 3 * md5ChunkSize + 5, 7};
    std::vector<std::pair<fs::path, FileType>> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.emplace_back(writeJpeg("p" + std::to_string(i) + ".jpg", sizes[i], static_cast<char>('a' + i)),
                           FileType::image);
    }
    auto prefetcher = DigestPrefetcher::make(files.size());
    prefetcher->prefetch(files);

    // Asked in the other order than named: every answer is its own file's.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        auto asset = std::make_shared<FileMediaAsset>(it->first, FileType::image);
        const DigestResult digest = askDigest(*prefetcher->providerFor(asset));
        ASSERT_TRUE(digest) << it->first;
        EXPECT_EQ(digest.value(), md5HexDigest(it->first)) << it->first;
        EXPECT_EQ(asset->md5Value(), digest.value());
    }
    EXPECT_EQ(prefetcher->digestsRead(), files.size());
    EXPECT_EQ(prefetcher->digestsUsed(), files.size());
}

TEST_F(DigestPrefetcherTest, AFileChangedAfterItsDigestWasReadAheadIsReadAgain) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& file);
    };
    const std::vector<Case> cases{
        {"appended", [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }},
        {"replaced by a file of the same size",
         [](const fs::path& file) {
             const fs::path other = file.string() + ".new";
             std::ofstream(other, std::ios::binary) << test::mediaBytes(file, std::string(4096, 'z'));
             fs::rename(other, file);
         }},
    };
    for (const auto& item : cases) {
        const fs::path file = writeJpeg("changed.jpg", 4096, 'y');
        auto prefetcher = DigestPrefetcher::make();
        prefetcher->prefetch({{file, FileType::image}});
        prefetcher->waitUntilRead();
        const std::string before = md5HexDigest(file);
        item.change(file);

        auto asset = std::make_shared<FileMediaAsset>(file, FileType::image);
        const DigestResult digest = askDigest(*prefetcher->providerFor(asset));
        ASSERT_TRUE(digest) << item.name;
        EXPECT_EQ(digest.value(), md5HexDigest(file)) << item.name;
        EXPECT_NE(digest.value(), before) << item.name;
        EXPECT_EQ(prefetcher->digestsUsed(), 0u) << item.name;
    }
}

TEST_F(DigestPrefetcherTest, AReadThatFailedAheadIsTheChecksOwnReadAgain) {
    struct Case {
        const char* name;
        void (*before)(const fs::path& file);  // when the digest is read ahead
        void (*after)(const fs::path& file);   // before the check asks
        std::optional<std::error_code> error;  // none: the file's digest
    };
    auto jpeg = [](const fs::path& file) { std::ofstream(file, std::ios::binary) << test::mediaBytes(file, "photo"); };
    auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases{
        {"still missing", nothing, nothing, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"made after the read ahead", nothing, jpeg, std::nullopt},
        {"not the kind its name says", [](const fs::path& file) { std::ofstream(file) << "plain text"; }, nothing,
         make_error_code(FileContentError::contentNotOfItsKind)},
    };
    int n = 0;
    for (const auto& item : cases) {
        const fs::path file = dir.path() / ("f" + std::to_string(n++) + ".jpg");
        item.before(file);
        auto prefetcher = DigestPrefetcher::make();
        prefetcher->prefetch({{file, FileType::image}});
        prefetcher->waitUntilRead();
        item.after(file);

        auto asset = std::make_shared<FileMediaAsset>(file, FileType::image);
        const DigestResult digest = askDigest(*prefetcher->providerFor(asset));
        if (item.error) {
            ASSERT_FALSE(digest) << item.name;
            EXPECT_EQ(digest.error(), *item.error) << item.name;
            EXPECT_FALSE(asset->md5Value()) << item.name;
        } else {
            ASSERT_TRUE(digest) << item.name;
            EXPECT_EQ(digest.value(), md5HexDigest(file)) << item.name;
        }
        EXPECT_EQ(prefetcher->digestsUsed(), 0u) << item.name;
    }
}

TEST_F(DigestPrefetcherTest, OnlyTheFilesNextInLineAreReadAheadAndANewListDropsTheRest) {
    std::vector<std::pair<fs::path, FileType>> files;
    for (int i = 0; i < 6; ++i) files.emplace_back(writeJpeg("q" + std::to_string(i) + ".jpg", 100, 'q'), FileType::image);
    auto prefetcher = DigestPrefetcher::make(3);
    prefetcher->prefetch(files);
    EXPECT_EQ(prefetcher->digestsRead(), 3u);
    prefetcher->waitUntilRead();

    // q0 was started meanwhile: the list moves on by one.
    prefetcher->prefetch({files.begin() + 1, files.end()});
    EXPECT_EQ(prefetcher->digestsRead(), 4u);
    auto first = std::make_shared<FileMediaAsset>(files[0].first, FileType::image);
    ASSERT_TRUE(askDigest(*prefetcher->providerFor(first)));
    EXPECT_EQ(prefetcher->digestsUsed(), 0u);  // dropped: its check read the file itself
    auto fourth = std::make_shared<FileMediaAsset>(files[3].first, FileType::image);
    ASSERT_TRUE(askDigest(*prefetcher->providerFor(fourth)));
    EXPECT_EQ(prefetcher->digestsUsed(), 1u);
}

TEST_F(DigestPrefetcherTest, AFileStartedBeforeTheNextListKeepsItsDigestUntilItsCheckAsks) {
    // The manager's order: the file's check is made (its provider), the next
    // list is named without the file, and only then does the check ask.
    std::vector<std::pair<fs::path, FileType>> files;
    for (int i = 0; i < 4; ++i) files.emplace_back(writeJpeg("s" + std::to_string(i) + ".jpg", 300, 's'), FileType::image);
    auto prefetcher = DigestPrefetcher::make(3);
    prefetcher->prefetch(files);
    prefetcher->waitUntilRead();

    auto started = std::make_shared<FileMediaAsset>(files[0].first, FileType::image);
    auto provider = prefetcher->providerFor(started);
    prefetcher->prefetch({files.begin() + 1, files.end()});
    prefetcher->waitUntilRead();
    const DigestResult digest = askDigest(*provider);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest.value(), md5HexDigest(files[0].first));
    EXPECT_EQ(prefetcher->digestsUsed(), 1u);
    EXPECT_EQ(prefetcher->digestsRead(), 4u);  // the claimed file no longer holds a place

    // Used once: a second check of the same file reads the file itself.
    auto again = std::make_shared<FileMediaAsset>(files[0].first, FileType::image);
    ASSERT_TRUE(askDigest(*prefetcher->providerFor(again)));
    EXPECT_EQ(prefetcher->digestsUsed(), 1u);
}

}  // namespace
}  // namespace tolvane

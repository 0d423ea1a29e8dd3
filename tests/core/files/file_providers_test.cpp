#include "core/files/coordinated_file_provider.h"
#include "core/files/temporary_file_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "core/files/file_content_error.h"
#include "core/files/md5_digest.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using PathResult = ProviderResult<fs::path>;

const char* const manualUploadPurpose = "com.tolvane.Tolvane.Lumadesk.ManualUpload";

// What must not change about the user's file.
struct Fingerprint {
    std::string md5;
    struct timespec modified {};
    ino_t inode = 0;
    bool operator==(const Fingerprint& other) const {
        return md5 == other.md5 && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && inode == other.inode;
    }
};

Fingerprint fingerprintOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return {md5HexDigest(file), info.st_mtim, info.st_ino};
}

PathResult ask(FileURLProvider& provider) {
    std::optional<PathResult> answer;
    provider.fileURL([&](PathResult result) { answer = std::move(result); });
    EXPECT_TRUE(answer.has_value()) << "the completion did not run before fileURL returned";
    return answer.value_or(PathResult::failure(std::make_error_code(std::errc::timed_out)));
}

bool isEmptyOrMissing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Counts how often the wrapped provider is asked.
class CountingProvider final : public FileURLProvider {
public:
    explicit CountingProvider(std::shared_ptr<FileURLProvider> inner) : inner_(std::move(inner)) {}
    void fileURL(Completion completion) override {
        ++calls;
        inner_->fileURL(std::move(completion));
    }
    int calls = 0;

private:
    std::shared_ptr<FileURLProvider> inner_;
};

class FileProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        photo = dir / "IMG_0001.JPG";
        std::ofstream out(photo, std::ios::binary);
        for (int i = 0; i < 3 * 1024 * 1024 + 123; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    }

    test::TempDir dir;
    fs::path photo;
    fs::path copiesRoot = dir / "upload-copies";
};

TEST_F(FileProvidersTest, UploadCopyLeavesTheUsersFileUnchangedAndNothingBehind) {
    for (bool moveSource : {true, false}) {
        SCOPED_TRACE(moveSource ? "move" : "copy");
        Fingerprint before = fingerprintOf(photo);
        fs::path copy;
        {
            TemporaryFileProvider provider(
                std::make_shared<CoordinatedFileProvider>(photo, manualUploadPurpose, true), moveSource, copiesRoot);
            PathResult result = ask(provider);
            ASSERT_TRUE(result) << result.error().message();
            copy = result.value();

            EXPECT_NE(copy, photo);
            EXPECT_EQ(copy.parent_path().parent_path(), copiesRoot);
            EXPECT_TRUE(std::regex_match(copy.filename().string(),
                                         std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
                << copy.filename();
            EXPECT_EQ(md5HexDigest(copy), before.md5);
            EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_TRUE(fingerprintOf(photo) == before);
        }
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(isEmptyOrMissing(copiesRoot));
        ASSERT_TRUE(fs::exists(photo));
        EXPECT_TRUE(fingerprintOf(photo) == before);
    }
}

TEST_F(FileProvidersTest, AsksTheWrappedProviderOnceAndKeepsAnsweringWithTheSameCopy) {
    auto counting = std::make_shared<CountingProvider>(std::make_shared<PlainFileURLProvider>(photo));
    TemporaryFileProvider provider(counting, true, copiesRoot);
    PathResult first = ask(provider);
    ASSERT_TRUE(first);
    fs::remove(first.value());  // someone else removed it meanwhile

    PathResult second = ask(provider);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(counting->calls, 1);
}

TEST_F(FileProvidersTest, WrappedFailurePassesThroughAndTheNextRequestAsksAgain) {
    auto missing = dir / "missing.jpg";
    auto counting =
        std::make_shared<CountingProvider>(std::make_shared<CoordinatedFileProvider>(missing, manualUploadPurpose, true));
    TemporaryFileProvider provider(counting, true, copiesRoot);

    PathResult failed = ask(provider);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(isEmptyOrMissing(copiesRoot));

    fs::copy_file(photo, missing);
    PathResult retried = ask(provider);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(counting->calls, 2);
    EXPECT_EQ(md5HexDigest(retried.value()), md5HexDigest(photo));
}

TEST_F(FileProvidersTest, ACopyThatCannotBeMadeFailsAndLeavesNoFolder) {
    // The plain provider hands over anything; the copy refuses a folder.
    TemporaryFileProvider provider(std::make_shared<PlainFileURLProvider>(dir.path()), true, copiesRoot);
    PathResult result = ask(provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_error_code(FileContentError::notRegularFile));
    EXPECT_TRUE(isEmptyOrMissing(copiesRoot));
}

TEST_F(FileProvidersTest, CoordinatedReadHandsOutTheFileItselfOrTheOpenError) {
    for (bool forUploading : {false, true}) {
        CoordinatedFileProvider provider(photo, "com.tolvane.Tolvane.Lumadesk.FileMediaAsset.MD5", forUploading);
        PathResult result = ask(provider);
        ASSERT_TRUE(result);
        EXPECT_EQ(result.value(), photo);
    }
    CoordinatedFileProvider folder(dir.path(), manualUploadPurpose, true);
    EXPECT_EQ(ask(folder).error(), make_error_code(FileContentError::notRegularFile));
    CoordinatedFileProvider missing(dir / "gone.jpg", manualUploadPurpose, true);
    EXPECT_EQ(ask(missing).error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(InMemoryProviders, AnswerAtOnceWithThemselves) {
    std::optional<ProviderResult<ProvidedData>> answer;
    InMemoryDataProvider data({1, 2, 3});
    data.data([&](ProviderResult<ProvidedData> result) { answer = std::move(result); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(answer->value().data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(answer->value().typeIdentifier.has_value());
}

}  // namespace
}  // namespace tolvane

/*
 * Tests how TemporaryFileProvider hands an upload a path for the user's file, wrapping a
 * CoordinatedFileProvider or a PlainFileURLProvider. Depending on whether the file system can
 * share blocks, the provider either reads the user's file in place or hands out a snapshot in a
 * private folder under the copies root; the tests check whichever case readsInPlace reports. A
 * Fingerprint of MD5, modification time and inode shows the user's file is left alone, and the
 * copies root must be empty once the provider is gone. Other tests cover start-up cleanup, caching
 * of the first answer, passing failures through and ReflinkAnswers.
 */
#include "core/files/coordinated_file_provider.h"
#include "core/files/temporary_file_provider.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/files/file_content_error.h"
#include "core/files/md5_digest.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using PathResult = ProviderResult<fs::path>;

// The purpose passed to every coordinated provider that stands for a manual upload.
const char* const manualUploadPurpose = "com.tolvane.Tolvane.Lumadesk.ManualUpload";

// What must not change about the user's file.
struct Fingerprint {
    // The MD5 catches new content, the modification time catches touched times and the inode
    // catches a file replaced under its name.
    std::string md5;
    struct timespec modified {};
    ino_t inode = 0;
    bool operator==(const Fingerprint& other) const {
        // timespec has no operator==, so seconds and nanoseconds are compared one by one.
        return md5 == other.md5 && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && inode == other.inode;
    }
};

Fingerprint fingerprintOf(const fs::path& file) {
    struct stat info {};
    // A failed stat is recorded as a test failure, but a fingerprint is still returned from the
    // zeroed info.
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return {md5HexDigest(file), info.st_mtim, info.st_ino};
}

PathResult ask(FileURLProvider& provider) {
    std::optional<PathResult> answer;
    // Works only because the completion runs before fileURL returns; answer is empty otherwise.
    provider.fileURL([&](PathResult result) { answer = std::move(result); });
    EXPECT_TRUE(answer.has_value()) << "the completion did not run before fileURL returned";
    // A timed_out failure stands in for a missing answer so the caller's assertion fails rather
    // than reading an empty optional.
    return answer.value_or(PathResult::failure(std::make_error_code(std::errc::timed_out)));
}

// A missing folder counts as clean, since reading in place need never create the copies root.
bool isEmptyOrMissing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Counts how often the wrapped provider is asked.
class CountingProvider final : public FileURLProvider {
public:
    explicit CountingProvider(std::shared_ptr<FileURLProvider> inner) : inner_(std::move(inner)) {}
    void fileURL(Completion completion) override {
        // Counts calls to fileURL, not completions, and hands the completion on unchanged.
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
        // 3 MiB plus 123 bytes, so the size is not a round number of chunks, and the masked
        // product varies each byte from 0 to 255.
        for (int i = 0; i < 3 * 1024 * 1024 + 123; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    }

    test::TempDir dir;
    fs::path photo;
    // Members are built in declaration order, so dir already exists when copiesRoot is derived
    // from it.
    fs::path copiesRoot = dir / "upload-copies";
};

// Regular files anywhere under `folder`.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // The error_code form yields an empty list for a missing folder instead of throwing, and the
    // loop stops at the first error.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    return files;
}

// Whether every data extent of `file` shares its blocks with another file
// (a reflink), so the file costs no space of its own.
bool allExtentsShared(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr unsigned kExtents = 256;
    // Room for the fiemap header plus 256 extents; the vector is zero-filled, so fm_start is 0 and
    // mapping starts at the file's first byte.
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    // FIEMAP_FLAG_SYNC flushes dirty data first, so freshly written blocks are already mapped when
    // the extents are read.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    // A file system without FIEMAP support makes the ioctl fail, which counts as not shared.
    bool shared = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    for (unsigned i = 0; shared && i < map->fm_mapped_extents; ++i) {
        // One extent without the shared flag is enough to answer false.
        shared = (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    }
    ::close(fd);
    return shared;
}

TEST_F(FileProvidersTest, UploadFileLeavesTheUsersFileUnchangedAndNothingBehind) {
    // Runs the same checks once with moveSource true and once with false.
    for (bool moveSource : {true, false}) {
        SCOPED_TRACE(moveSource ? "move" : "copy");
        Fingerprint before = fingerprintOf(photo);
        fs::path handedOut;
        {
            TemporaryFileProvider provider(
                std::make_shared<CoordinatedFileProvider>(photo, manualUploadPurpose, true), moveSource, copiesRoot);
            PathResult result = ask(provider);
            ASSERT_TRUE(result) << result.error().message();
            handedOut = result.value();
            EXPECT_EQ(md5HexDigest(handedOut), before.md5);
            if (provider.readsInPlace()) {
                // In place, the handed-out path is the user's own file and no copy exists.
                EXPECT_EQ(handedOut, photo);
                EXPECT_TRUE(filesUnder(copiesRoot).empty());
            } else {
                // A snapshot of our own, in a private folder, named by a UUID.
                EXPECT_EQ(handedOut.parent_path().parent_path(), copiesRoot);
                EXPECT_TRUE(std::regex_match(
                    handedOut.filename().string(),
                    std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
                    << handedOut.filename();
                // Masking with perms::all leaves only the rwx bits, which must be owner-only
                // (0700).
                EXPECT_EQ(fs::status(handedOut.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
            }
            EXPECT_TRUE(fingerprintOf(photo) == before);
        }
        // Once the provider is destroyed its folder and snapshot are gone.
        EXPECT_TRUE(isEmptyOrMissing(copiesRoot));
        ASSERT_TRUE(fs::exists(photo));
        EXPECT_TRUE(fingerprintOf(photo) == before);
    }
}

TEST_F(FileProvidersTest, AOneGiBUploadLeavesNoCopyOnDisk) {
    // Sparse, with real data at both ends, so a snapshot has extents to share
    // and a copy would have blocks of its own.
    const fs::path video = dir / "MOV_0001.MOV";
    // kSize is 1 << 30 = 1073741824 bytes; the 1 MiB writes land at offset 0 and at kSize -
    // 1048576.
    constexpr off_t kSize = off_t{1} << 30;
    {
        int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> data(1024 * 1024, 'v');
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), kSize - static_cast<off_t>(data.size())),
                  static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    struct stat userFile {};
    // Inode and modification time before the upload, compared after it at the end.
    ASSERT_EQ(::stat(video.c_str(), &userFile), 0);

    TemporaryFileProvider provider(std::make_shared<CoordinatedFileProvider>(video, manualUploadPurpose, true), true,
                                   copiesRoot);
    bool answered = false;
    // The checks run inside the completion, while the provider still holds the file.
    provider.fileURL([&](PathResult result) {
        // While the upload holds the file: nothing under the copies folder
        // but, at most, a snapshot whose every block is shared.
        ASSERT_TRUE(result) << result.error().message();
        answered = true;
        const auto files = filesUnder(copiesRoot);
        if (provider.readsInPlace()) {
            EXPECT_EQ(result.value(), video);
            EXPECT_TRUE(files.empty());
        } else {
            // Exactly one file, the snapshot; a second would mean a full copy or a leftover.
            ASSERT_EQ(files.size(), 1u);
            EXPECT_TRUE(allExtentsShared(files.front())) << "the snapshot holds blocks of its own";
        }
        // Whether in place or a snapshot, the path handed out has the full 1 GiB.
        EXPECT_EQ(fs::file_size(result.value()), static_cast<std::uintmax_t>(kSize));
    });
    EXPECT_TRUE(answered);
    struct stat after {};
    ASSERT_EQ(::stat(video.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, userFile.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, userFile.st_mtim.tv_nsec);
}

TEST_F(FileProvidersTest, ASnapshotKeepsItsVersionWhenTheUsersFileChanges) {
    TemporaryFileProvider provider(std::make_shared<CoordinatedFileProvider>(photo, manualUploadPurpose, true), true,
                                   copiesRoot);
    PathResult result = ask(provider);
    ASSERT_TRUE(result) << result.error().message();
    // Without a snapshot the handed-out path is the user's file itself, so the append below would
    // show up in it.
    if (provider.readsInPlace()) {
        GTEST_SKIP() << "the file system of " << dir.path() << " cannot share blocks (no reflink); the file is read "
                     << "in place and its readers check its identity";
    }
    const std::string before = md5HexDigest(result.value());
    // Appends to the user's file after the path was handed out.
    std::ofstream(photo, std::ios::binary | std::ios::app) << "edited later";
    // The snapshot still has the digest taken before the edit.
    EXPECT_EQ(md5HexDigest(result.value()), before);
    EXPECT_NE(md5HexDigest(photo), before);
}

TEST_F(FileProvidersTest, StartUpRemovesOnlyTheFoldersAnEarlierRunLeft) {
    fs::create_directories(copiesRoot / "upload-Ab12Cd" );
    std::ofstream(copiesRoot / "upload-Ab12Cd" / "8D4C51B0-0000-4000-8000-000000000000") << "left by a crash";
    fs::create_directories(copiesRoot / "upload-Zz99Yy" / "deeper");
    // A link named like ours leads to the user's own folder: only the link goes.
    fs::create_directory(dir / "user-folder");
    std::ofstream(dir / "user-folder" / "keep.jpg") << "the user's";
    // A symlink named like a leftover folder that points at the user's folder.
    fs::create_directory_symlink(dir / "user-folder", copiesRoot / "upload-link");
    std::ofstream(copiesRoot / "notes.txt") << "not ours to judge";

    // 3 = the two upload- folders plus the link; notes.txt is not a folder, so it is left alone.
    EXPECT_EQ(TemporaryFileProvider::removeLeftoverFolders(copiesRoot), 3);
    // symlink_status also sees a dangling link, so an entry only counts as gone when it is truly
    // removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copiesRoot / "upload-Ab12Cd")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copiesRoot / "upload-Zz99Yy")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copiesRoot / "upload-link")));
    EXPECT_TRUE(fs::exists(copiesRoot / "notes.txt"));
    // The link was removed, not followed, so the user's file survives.
    EXPECT_TRUE(fs::exists(dir / "user-folder" / "keep.jpg"));
    // A missing copies root removes nothing and reports 0.
    EXPECT_EQ(TemporaryFileProvider::removeLeftoverFolders(dir / "no-such-folder"), 0);
}

TEST_F(FileProvidersTest, AsksTheWrappedProviderOnceAndKeepsAnsweringWithTheSameFile) {
    auto counting = std::make_shared<CountingProvider>(std::make_shared<PlainFileURLProvider>(photo));
    TemporaryFileProvider provider(counting, true, copiesRoot);
    PathResult first = ask(provider);
    ASSERT_TRUE(first);
    // Removing the handed-out file shows the second answer is served from memory, not checked on
    // disk.
    fs::remove(first.value());  // someone else removed it meanwhile

    PathResult second = ask(provider);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), first.value());
    // The wrapped provider was asked only once.
    EXPECT_EQ(counting->calls, 1);
}

TEST_F(FileProvidersTest, WrappedFailurePassesThroughAndTheNextRequestAsksAgain) {
    auto missing = dir / "missing.jpg";
    auto counting =
        std::make_shared<CountingProvider>(std::make_shared<CoordinatedFileProvider>(missing, manualUploadPurpose, true));
    TemporaryFileProvider provider(counting, true, copiesRoot);

    PathResult failed = ask(provider);
    ASSERT_FALSE(failed);
    // The wrapped error reaches the caller unchanged, and no folder is left behind for the
    // failure.
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(isEmptyOrMissing(copiesRoot));

    fs::copy_file(photo, missing);
    PathResult retried = ask(provider);
    ASSERT_TRUE(retried) << retried.error().message();
    // The failure was not remembered: a second call asks the wrapped provider again, 2 calls in
    // all.
    EXPECT_EQ(counting->calls, 2);
    EXPECT_EQ(md5HexDigest(retried.value()), md5HexDigest(photo));
}

TEST_F(FileProvidersTest, ACopyThatCannotBeMadeFailsAndLeavesNoFolder) {
    // The plain provider hands over anything; the copy refuses a folder.
    TemporaryFileProvider provider(std::make_shared<PlainFileURLProvider>(dir.path()), true, copiesRoot);
    PathResult result = ask(provider);
    ASSERT_FALSE(result);
    // The copy step reports notRegularFile for a folder and removes the folder it had made.
    EXPECT_EQ(result.error(), make_error_code(FileContentError::notRegularFile));
    EXPECT_TRUE(isEmptyOrMissing(copiesRoot));
}

TEST_F(FileProvidersTest, CoordinatedReadHandsOutTheFileItselfOrTheOpenError) {
    // The coordinated provider answers with the path itself whichever forUploading value it gets.
    for (bool forUploading : {false, true}) {
        CoordinatedFileProvider provider(photo, "com.tolvane.Tolvane.Lumadesk.FileMediaAsset.MD5", forUploading);
        PathResult result = ask(provider);
        ASSERT_TRUE(result);
        EXPECT_EQ(result.value(), photo);
    }
    CoordinatedFileProvider folder(dir.path(), manualUploadPurpose, true);
    // A folder is refused with notRegularFile, a missing file with the plain no-such-file error.
    EXPECT_EQ(ask(folder).error(), make_error_code(FileContentError::notRegularFile));
    CoordinatedFileProvider missing(dir / "gone.jpg", manualUploadPurpose, true);
    EXPECT_EQ(ask(missing).error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(InMemoryProviders, AnswerAtOnceWithThemselves) {
    std::optional<ProviderResult<ProvidedData>> answer;
    InMemoryDataProvider data({1, 2, 3});
    // The completion runs at once with the bytes given, and no type identifier is set.
    data.data([&](ProviderResult<ProvidedData> result) { answer = std::move(result); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(answer->value().data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(answer->value().typeIdentifier.has_value());
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Where blocks cannot be shared, the first upload from a file system finds
// that out; later ones read in place at once, without a snapshot folder.
TEST_F(FileProvidersTest, AFileSystemThatCannotShareBlocksIsAskedOnce) {
    // One ReflinkAnswers shared by both providers, so what the first one learns is seen by the
    // second.
    ReflinkAnswers answers;
    TemporaryFileProvider first(std::make_shared<PlainFileURLProvider>(photo), true, copiesRoot, answers);
    PathResult firstFile = ask(first);
    ASSERT_TRUE(firstFile) << firstFile.error().message();
    // If blocks can be shared, every upload takes a snapshot and there is nothing to remember.
    if (!first.readsInPlace()) {
        GTEST_SKIP() << "the file system of " << dir.path() << " shares blocks (reflink): every upload takes a "
                     << "snapshot, so there is no refusal to remember";
    }
    struct stat info {};
    ASSERT_EQ(::stat(photo.c_str(), &info), 0);
    // known answers false for this device and copies root: the refusal is remembered, keyed by the
    // file's st_dev.
    EXPECT_EQ(answers.known(info.st_dev, copiesRoot), false);
    EXPECT_TRUE(isEmptyOrMissing(copiesRoot));

    // No snapshot folder can be made any more: only a new attempt would need one.
    fs::remove_all(copiesRoot);
    // A regular file at the copies root makes any attempt to create a snapshot folder fail.
    std::ofstream(copiesRoot) << "not a folder";
    const fs::path other = dir / "IMG_0002.JPG";
    fs::copy_file(photo, other);

    TemporaryFileProvider second(std::make_shared<PlainFileURLProvider>(other), true, copiesRoot, answers);
    PathResult secondFile = ask(second);
    ASSERT_TRUE(secondFile) << secondFile.error().message();
    // The second provider succeeds only because it reads in place at once, without trying for a
    // folder.
    EXPECT_EQ(secondFile.value(), other);
    EXPECT_TRUE(second.readsInPlace());

    // A process that has not asked yet tries (and here cannot make its folder).
    ReflinkAnswers fresh;
    TemporaryFileProvider unaware(std::make_shared<PlainFileURLProvider>(other), true, copiesRoot, fresh);
    // Fresh answers make the provider try a snapshot, and with no folder to make it fails.
    EXPECT_FALSE(ask(unaware));

    // The answer holds per file system and folder: another folder is asked anew.
    EXPECT_EQ(answers.known(info.st_dev, dir / "elsewhere"), std::nullopt);
}

}  // namespace
}  // namespace tolvane

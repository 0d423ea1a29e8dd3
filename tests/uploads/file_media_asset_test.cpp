#include "uploads/file_media_asset.h"

#include "core/files/file_content_error.h"
#include "core/files/file_identity.h"
#include "core/files/md5_digest.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <unordered_set>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

// A JPEG's start of image, frame header and scan header: what the content
// check reads; the bytes after them are the scan's.
const std::string kJpegHead("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 25);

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

// The digest an upload of the same version reports instead of digesting
// its bytes again: known with its version only where the asset read it.
TEST(FileMediaAsset, ADigestItReadKnowsTheVersionItIsOfAndOneItWasToldDoesNot) {
    test::TempDir dir;
    writeFile(dir / "a.sidecar", "abc");
    FileMediaAsset asset(dir / "a.sidecar", FileType::raw);
    EXPECT_FALSE(asset.versionDigest());
    const FileIdentity before = fileIdentityAt(dir / "a.sidecar");
    const auto fetched = fetch(asset);
    const auto known = asset.versionDigest();
    ASSERT_TRUE(known);
    EXPECT_EQ(known->md5, fetched.digest);
    EXPECT_TRUE(known->version == before);

    // Written to since: the digest kept is still of the version read.
    writeFile(dir / "a.sidecar", "abcd");
    EXPECT_TRUE(asset.versionDigest()->version == before);
    EXPECT_FALSE(asset.versionDigest()->version == fileIdentityAt(dir / "a.sidecar"));

    // A digest told (a row's stored one) is of no version known.
    asset.setMD5Value(std::string(32, 'c'));
    EXPECT_FALSE(asset.versionDigest());
}

TEST(FileMediaAsset, MissingFileFailsLeavesNoDigestAndALaterCallReadsAgain) {
    test::TempDir dir;
    FileMediaAsset asset(dir / "gone.jpg", FileType::image);
    auto failed = fetch(asset);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.digest);
    EXPECT_EQ(failed.error, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(asset.md5Value());

    writeFile(dir / "gone.jpg", kJpegHead);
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

// Counts the opens of one file as the kernel reports them (inotify), so
// the count includes every reader, whatever opens it. An open made while
// another is still open can fold into it; opens one after another, each
// closed before the next, are all counted.
class OpenCounter {
public:
    explicit OpenCounter(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Closes too: the kernel folds an event into an identical one still
        // unread, so opens are told apart only by the closes between them.
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    // Opens reported since the last call (the events are queued at the
    // open itself, so none is still on its way once the reader returned).
    int opensSoFar() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// The content check and the digest share one open of the file, and the
// check's look at the start leaves the digest reading from the first byte:
// a digest that missed the start would differ from the whole file's.
TEST(FileMediaAsset, ContentCheckAndDigestOpenTheFileOnceAndDigestAllOfIt) {
    test::TempDir dir;
    std::string content(3 * md5ChunkSize / 2 + 77, '\0');  // more than one chunk of the digest
    std::mt19937 random(7);
    for (auto& byte : content) byte = static_cast<char>(random());
    std::memcpy(content.data(), kJpegHead.data(), kJpegHead.size());
    writeFile(dir / "photo.jpg", content);
    Md5Digest whole;
    whole.update(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const std::string expected = whole.finalHex();

    OpenCounter opens(dir / "photo.jpg");
    ASSERT_TRUE(opens.ready()) << "inotify is not available";
    FileMediaAsset asset(dir / "photo.jpg", FileType::image);
    auto fetched = fetch(asset);
    EXPECT_EQ(fetched.digest, expected);
    EXPECT_EQ(opens.opensSoFar(), 1);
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

/*
 * Tests for UploadLimitsManager, which sorts a file path or bare extension into a FileType. It
 * uses the upload limits a provider gives for an account, and falls back to built-in defaults when
 * those limits are not at hand or no user name is given. Each test builds a manager over a
 * FakeUploadLimitsProvider, sometimes primes it with uploadLimits for the account, and then checks
 * fileType, isImage or isVideo. The fake's askCount, askedNames and blockingAsks record whether
 * and how the provider was consulted along the way.
 */
#include "api/limits/upload_limits_manager.h"

#include <gtest/gtest.h>

#include "api/limits/fake_upload_limits_provider.h"

namespace tolvane {
namespace {

// The two user-name arguments used below: a signed-in account, and nullopt for no account.
const std::optional<std::string> signedIn = std::string("ana");
const std::optional<std::string> nobody = std::nullopt;

// One row of expectations: a path and the kind fileType must return, or nullopt where no limit
// takes the extension.
struct Classification {
    std::string file;
    std::optional<FileType> expected;
};

// Streams the file name into each failure message, so a failing row can be told from the others.
void expectClassifications(const UploadLimitsManager& manager, const std::optional<std::string>& username,
                           const std::vector<Classification>& cases) {
    for (const auto& [file, expected] : cases) {
        EXPECT_EQ(manager.fileType(file, username), expected) << file;
    }
}

// The service lists "JPG" and "png" in different cases, yet photo.jpg and photo.PNG both match, so
// the comparison ignores case in both directions.
TEST(UploadLimitsManagerTest, ServiceExtensionsInCapitalsMatchAnyCase) {
    auto provider = std::make_shared<test::FakeUploadLimitsProvider>(
        test::makeLimits({{FileType::image, {"JPG", "png"}}, {FileType::raw, {"DNG"}}}));
    UploadLimitsManager manager(provider);
    // Without this priming, raw.dng would be judged by the defaults, which have no RAW limit
    // (x.dng gives nullopt in the defaults test below).
    manager.uploadLimits("ana");  // the account's limits at hand
    expectClassifications(manager, signedIn,
                          {{"/p/photo.JPG", FileType::image},
                           {"/p/photo.jpg", FileType::image},
                           {"/p/photo.PNG", FileType::image},
                           {"/p/raw.dng", FileType::raw}});
    // isImage takes a bare extension rather than a path; the space and tab around it are removed
    // before matching.
    EXPECT_TRUE(manager.isImage(" JPG\t", signedIn));
}

// No user name is given here, so every check runs against the defaults.
TEST(UploadLimitsManagerTest, ExtensionIsTrimmedOfBlanksButNotLineBreaks) {
    UploadLimitsManager manager(std::make_shared<test::FakeUploadLimitsProvider>());
    EXPECT_TRUE(manager.isImage(" JPG", nobody));
    EXPECT_TRUE(manager.isVideo("\tmov ", nobody));
    // A trailing newline is not removed, so "jpg\n" matches nothing.
    EXPECT_FALSE(manager.isImage("jpg\n", nobody));
    // Unicode spaces (no-break, ideographic) count as blanks too.
    EXPECT_TRUE(manager.isImage("\u00a0JPG\u3000", nobody));
}

// With the provider returning null, the default table decides: gif and HEIC are images, mov is
// video, and dng, a file without an extension, and txt stay unclassified.
TEST(UploadLimitsManagerTest, DefaultsAnswerWhenTheAccountsLimitsAreNotAtHand) {
    // The service is down: the provider has nothing.
    auto unavailable = std::make_shared<test::FakeUploadLimitsProvider>(nullptr);
    UploadLimitsManager manager(unavailable);
    const std::vector<Classification> defaults{
        {"/p/a.gif", FileType::image}, {"/p/a.HEIC", FileType::image}, {"/p/clip.mov", FileType::video},
        {"/p/x.dng", std::nullopt},     {"/p/README", std::nullopt},    {"/p/notes.txt", std::nullopt}};
    expectClassifications(manager, signedIn, defaults);
    // A positive count shows that a signed-in name still makes the manager ask the provider, even
    // though the answer is empty.
    EXPECT_GT(unavailable->askCount(), 0u);

    // Without a user name the provider is not asked at all.
    auto untouched = std::make_shared<test::FakeUploadLimitsProvider>(
        test::makeLimits({{FileType::raw, {"dng"}}}));
    // This provider does hold a RAW limit with dng, so x.dng staying unclassified, together with a
    // zero count, shows the limits were never requested.
    UploadLimitsManager beforeSignIn(untouched);
    expectClassifications(beforeSignIn, nobody, defaults);
    EXPECT_EQ(untouched->askCount(), 0u);
}

TEST(UploadLimitsManagerTest, AccountLimitDecidesItsKindAndDefaultsFillMissingKinds) {
    // An image limit without heic, a RAW limit with heic, no video limit.
    auto provider = std::make_shared<test::FakeUploadLimitsProvider>(
        test::makeLimits({{FileType::image, {"jpg"}}, {FileType::raw, {"heic", "jpg", "dng"}}}));
    // Image is tried before RAW. Because the account has an image limit, heic is judged by that
    // limit and falls through to RAW, even though the defaults count heic as an image. The missing
    // video kind is taken from the defaults.
    UploadLimitsManager manager(provider);
    manager.uploadLimits("ana");
    expectClassifications(manager, signedIn,
                          {{"/p/x.heic", FileType::raw},     // the account's image limit says no
                           {"/p/x.jpg", FileType::image},    // image comes before RAW
                           {"/p/x.png", std::nullopt},       // not in the account's image limit
                           {"/p/clip.mov", FileType::video}}); // default video limit
}

// Blanks, including Unicode spaces, are cut from the user name, but its case is kept, so "Ana" and
// "ana" are two accounts.
TEST(UploadLimitsManagerTest, UserNameIsTrimmedButKeepsItsCase) {
    auto provider = std::make_shared<test::FakeUploadLimitsProvider>(test::makeLimits({}));
    UploadLimitsManager manager(provider);
    manager.isImage("jpg", std::string(" Ana\t"));
    EXPECT_EQ(provider->askedNames(), (std::vector<std::string>{"Ana"}));
    // The same account after trimming: its answer is already on its way.
    manager.isImage("jpg", std::string("\u00a0Ana\u3000"));
    EXPECT_EQ(provider->askedNames(), (std::vector<std::string>{"Ana"}));
    // A name that differs only in case is a new account and causes a second request.
    manager.isImage("jpg", std::string("ana"));
    EXPECT_EQ(provider->askedNames(), (std::vector<std::string>{"Ana", "ana"}));
    // Zero blocking asks shows that classification reaches the provider only through its
    // completion-based form.
    EXPECT_EQ(provider->blockingAsks.load(), 0);
}

// uploadLimits returns the provider's own limits object, and clearCache is forwarded exactly once.
TEST(UploadLimitsManagerTest, ProviderCallsPassThrough) {
    auto limits = test::makeLimits({{FileType::image, {"jpg"}}});
    auto provider = std::make_shared<test::FakeUploadLimitsProvider>(limits);
    UploadLimitsManager manager(provider);
    EXPECT_EQ(manager.uploadLimits("ana"), limits);
    manager.clearCache();
    EXPECT_EQ(provider->clearCount, 1);
}

// Only the last path component counts: the dot in "a.b" is ignored, "tar.gz" yields "gz", and a
// trailing dot yields an empty extension.
TEST(UploadLimitsManagerTest, PathExtensionIsTheTextAfterTheLastDotOfTheName) {
    EXPECT_EQ(pathExtension("/a.b/README"), "");
    EXPECT_EQ(pathExtension("/p/archive.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("/p/trailing."), "");
}

}  // namespace
}  // namespace tolvane

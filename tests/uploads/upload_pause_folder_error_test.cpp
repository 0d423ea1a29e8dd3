/*
 * Checks that upload pauses compare equal only for the same kind and, for scheduled ones, the same
 * resume time. It also checks that each folder error gives its localization key and looks that key
 * up in a table read from a temporary resources folder, falling back to the key itself. Read
 * errors carry and compare an underlying error code, and any folder error can be thrown and caught
 * by kind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "uploads/folder_error.h"
#include "uploads/upload_pause.h"

namespace tolvane {
namespace {

TEST(UploadPause, EqualityFollowsKindAndExactDate) {
    const WallTime nine{std::chrono::seconds(9 * 3600)};
    // A one-nanosecond gap is enough to make two scheduled pauses unequal, so dates are compared
    // exactly, not rounded.
    const WallTime nineAndANano = nine + std::chrono::nanoseconds(1);
    struct Case {
        UploadPause a, b;
        bool equal;
    } cases[] = {
        {UploadPause::userRequested(), UploadPause::userRequested(), true},
        {UploadPause::scheduled(nine), UploadPause::scheduled(nine), true},
        {UploadPause::scheduled(nine), UploadPause::scheduled(nineAndANano), false},
        {UploadPause::scheduled(nine), UploadPause::userRequested(), false},
        {UploadPause::userRequested(), UploadPause::scheduled(WallTime{}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        // Both orders are checked so that equality is shown to be symmetric for each pair.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    EXPECT_EQ(UploadPause::scheduled(nine).resumeDate(), nine);
    EXPECT_FALSE(UploadPause::userRequested().resumeDate());
    // A manager without a pause is running: an empty optional differs from both.
    std::optional<UploadPause> running;
    EXPECT_NE(running, std::optional<UploadPause>(UploadPause::userRequested()));
}

class FolderErrorTest : public ::testing::Test {
protected:
    // The table is written into the folder that the environment variable points resource lookups
    // at for the fixture's lifetime.
    void writeTable(const std::string& json) { std::ofstream(dir / "Localizable.json") << json; }
    test::TempDir dir;
    // This must stay declared after `dir`: members initialise in order, so `dir.path()` already
    // exists here.
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
};

TEST_F(FolderErrorTest, EachReasonShowsTheTextOfItsKeyOrTheKeyItself) {
    // Only the not-attached key has text, so the other five reasons must show their bare keys.
    writeTable(R"({"not_mounted_error": "The disk is gone."})");
    struct Case {
        FolderError error;
        const char* key;
        const char* text;
    } cases[] = {
        {FolderError::alreadyExists(), "folder_already_exists", "folder_already_exists"},
        {FolderError::childOfExistingParent(), "child_of_existing_parent", "child_of_existing_parent"},
        {FolderError::maxDepthExceeded(), "folder_depth_exceeds_max", "folder_depth_exceeds_max"},
        {FolderError::openError(), "open_error", "open_error"},
        {FolderError::securityScopeBookmarkError(), "security_scope_error", "security_scope_error"},
        {FolderError::notAttached(), "not_mounted_error", "The disk is gone."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizationKey(), c.key);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST_F(FolderErrorTest, ReadErrorShowsTheUnderlyingErrorAndCanBeThrown) {
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const FolderError error = FolderError::readError(denied);
    // A read error has no key, and its description is the code's message unless a text is passed,
    // as in the last line of this block.
    EXPECT_FALSE(error.localizationKey());
    EXPECT_EQ(error.errorDescription(), denied.message());
    EXPECT_EQ(error.underlying(), denied);
    EXPECT_EQ(FolderError::readError(denied, "Cannot list /x").errorDescription(), "Cannot list /x");

    EXPECT_EQ(error, FolderError::readError(denied));
    // Equality compares the underlying code as well as the kind.
    EXPECT_FALSE(error == FolderError::readError(std::make_error_code(std::errc::io_error)));
    EXPECT_FALSE(FolderError::openError() == FolderError::notAttached());
    try {
        throw FolderError::alreadyExists();
    } catch (const FolderError& thrown) {
        EXPECT_EQ(thrown.kind(), FolderError::Kind::alreadyExists);
    }
}

}  // namespace
}  // namespace tolvane

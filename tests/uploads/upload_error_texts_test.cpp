#include "uploads/upload_error_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/files/file_content_error.h"
#include "core/string_helpers.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

class UploadErrorTextsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
};

TEST_F(UploadErrorTextsTest, EveryServiceCodeHasAKeyOfItsOwn) {
    std::ofstream(dir / "Localizable.json") << R"({"uploaderror_remote_too_large": "Too large.",
                                                  "upload_system_error": "Could not prepare."})";
    struct Case {
        int code;
        std::optional<std::string> key;
    } cases[] = {
        {5, "uploaderror_remote_system_error"},      {6, "uploaderror_remote_storage_required"},
        {31, "uploaderror_remote_invalid_access"},   {60, "uploaderror_remote_corrupt_file"},
        {61, "uploaderror_remote_incomplete_file"},  {62, "uploaderror_remote_no_file"},
        {63, "uploaderror_remote_max_album_count"},  {64, "uploaderror_remote_unknown_file_type"},
        {65, "uploaderror_remote_video_not_allowed"}, {66, "uploaderror_remote_too_large"},
        {67, "uploaderror_remote_too_many_pixels"},  {68, "uploaderror_remote_unknown_target"},
        {69, "uploaderror_remote_conversion_failed"}, {70, "uploaderror_remote_unknown_video_codec"},
        {71, "uploaderror_remote_video_too_long"},   {72, "uploaderror_remote_video_too_small"},
        {73, std::nullopt},                          {0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadAPIErrorLocalizationKey(c.code), c.key) << c.code;
        const auto text = uploadAPIErrorDescription(c.code);
        if (c.code == 66) EXPECT_EQ(text, "Too large.");
        else EXPECT_EQ(text, c.key.value_or("uploaderror_remote_unknown")) << "missing from the table: the key itself";
    }
    // The service's own failure is not the upload that could not be prepared.
    EXPECT_EQ(uploadSystemErrorDescription(), "Could not prepare.");
    EXPECT_NE(uploadAPIErrorDescription(5), uploadSystemErrorDescription());
}

TEST_F(UploadErrorTextsTest, RefusedContentIsNamedForWhatItIs) {
    const auto empty = make_error_code(FileContentError::empty);
    const auto notItsKind = make_error_code(FileContentError::contentNotOfItsKind);
    const auto changed = make_error_code(FileContentError::changedWhileReading);
    const auto damaged = make_error_code(FileContentError::damaged);
    EXPECT_EQ(unreadableFileDescription(empty), "upload_file_empty");
    EXPECT_EQ(unreadableFileDescription(notItsKind), "upload_file_not_its_kind");
    EXPECT_EQ(unreadableFileDescription(damaged), "upload_file_damaged");
    EXPECT_TRUE(isRefusedContent(damaged));
    EXPECT_EQ(unreadableFileDescription(changed), "upload_file_access_error");
    EXPECT_EQ(unreadableFileDescription(std::nullopt), "upload_file_access_error");
    EXPECT_TRUE(isRefusedContent(empty));
    EXPECT_TRUE(isRefusedContent(notItsKind));
    EXPECT_FALSE(isRefusedContent(changed));
    EXPECT_FALSE(isRefusedContent(std::nullopt));
}

// The shipped table: every text a failed upload can show is a sentence of
// its own, never a key, an error type or a number.
TEST(UploadErrorTextsTableTest, TheApplicationsTableHasAPlainSentenceForEveryFailure) {
    test::ScopedEnv shipped{"TOLVANE_RESOURCES_DIR", std::string(TOLVANE_SOURCE_DIR) + "/resources"};
    std::vector<std::pair<std::string, std::string>> texts;
    for (int code : {5, 6, 31, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 99}) {
        texts.emplace_back(std::to_string(code), uploadAPIErrorDescription(code));
    }
    texts.emplace_back("unreachable", uploadUnreachableDescription());
    texts.emplace_back("unreadable reply", uploadReplyUnreadableDescription());
    texts.emplace_back("host stopped taking", uploadHostStoppedTakingDescription());
    texts.emplace_back("changed, not stored", uploadFileChangedNotStoredDescription());
    texts.emplace_back("empty", unreadableFileDescription(make_error_code(FileContentError::empty)));
    texts.emplace_back("not media", unreadableFileDescription(make_error_code(FileContentError::contentNotOfItsKind)));
    texts.emplace_back("damaged", unreadableFileDescription(make_error_code(FileContentError::damaged)));
    for (const auto& [what, text] : texts) {
        SCOPED_TRACE(what);
        EXPECT_EQ(text.find('_'), std::string::npos) << text << ": a key, not a sentence";
        EXPECT_EQ(text.find("UploadAPIError"), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text << ": no codes for the user";
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '.') << text;
    }
    // An empty file, a full gallery, a file too large, the service's own
    // failure, a file that is no picture, one cut short: each reason its own sentence.
    std::set<std::string> distinct{uploadAPIErrorDescription(5), uploadAPIErrorDescription(62),
                                   uploadAPIErrorDescription(63), uploadAPIErrorDescription(66),
                                   unreadableFileDescription(make_error_code(FileContentError::empty)),
                                   unreadableFileDescription(make_error_code(FileContentError::contentNotOfItsKind)),
                                   unreadableFileDescription(make_error_code(FileContentError::damaged))};
    EXPECT_EQ(distinct.size(), 7u);
}

}  // namespace
}  // namespace tolvane

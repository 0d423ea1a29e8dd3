#include "uploads/upload_error_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

class UploadErrorTextsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
};

TEST_F(UploadErrorTextsTest, EveryServiceCodeHasItsKeyOrTheGenericText) {
    std::ofstream(dir / "Localizable.json") << R"({"uploaderror_remote_too_large": "Too large.",
                                                  "upload_system_error": "Could not prepare."})";
    struct Case {
        int code;
        std::optional<std::string> key;
    } cases[] = {
        {5, std::nullopt},  {6, std::nullopt},  {31, std::nullopt},
        {60, "uploaderror_remote_corrupt_file"},     {61, "uploaderror_remote_incomplete_file"},
        {62, std::nullopt}, {63, "uploaderror_remote_max_album_count"}, {64, "uploaderror_remote_unknown_file_type"},
        {65, "uploaderror_remote_video_not_allowed"}, {66, "uploaderror_remote_too_large"},
        {67, "uploaderror_remote_too_many_pixels"},  {68, std::nullopt}, {69, std::nullopt},
        {70, "uploaderror_remote_unknown_video_codec"}, {71, "uploaderror_remote_video_too_long"},
        {72, "uploaderror_remote_video_too_small"},   {73, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadAPIErrorLocalizationKey(c.code), c.key) << c.code;
        const auto text = uploadAPIErrorDescription(c.code);
        if (c.code == 66) EXPECT_EQ(text, "Too large.");
        else if (c.key) EXPECT_EQ(text, *c.key);  // missing from the table: the key itself
        else EXPECT_EQ(text, "The operation couldn't be completed. (UploadAPIError error " + std::to_string(c.code) + ".)");
    }
    // The system error has its own text, which code 5 does not use.
    EXPECT_EQ(uploadSystemErrorDescription(), "Could not prepare.");
    EXPECT_NE(uploadAPIErrorDescription(5), uploadSystemErrorDescription());
}

}  // namespace
}  // namespace tolvane

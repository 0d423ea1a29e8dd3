// The automatic-upload manager's pure answers: the gallery path that
// mirrors a file's folder, and the work state's numbers.

#include <gtest/gtest.h>

#include <cmath>

#include "autoupload/auto_upload_manager.h"
#include "core/string_helpers.h"

namespace tolvane {
namespace {

TEST(AutoUploadGalleryPath, MirrorsTheFilesFolderUnderTheBaseFolder) {
    struct Case {
        const char* folder;
        const char* file;
        std::optional<std::vector<std::string>> path;
    };
    const std::vector<Case> cases{
        {"/home/ann/Pictures", "/home/ann/Pictures/2024/Trip/a.jpg",
         std::vector<std::string>{"Automatic macOS Uploads", "Pictures", "2024", "Trip"}},
        {"/home/ann/Pictures", "/home/ann/Pictures/a.jpg",
         std::vector<std::string>{"Automatic macOS Uploads", "Pictures"}},
        {"/home/ann/My Photos", "/home/ann/My Photos/Summer 24/a.jpg",
         std::vector<std::string>{"Automatic macOS Uploads", "My Photos", "Summer 24"}},
        // Names that look like URL syntax stay names.
        {"/home/ann/50%25 off", "/home/ann/50%25 off/a?b#c/x.jpg",
         std::vector<std::string>{"Automatic macOS Uploads", "50%25 off", "a?b#c"}},
        // Not inside the folder, judged on whole components.
        {"/home/ann/Photos", "/home/ann/Photos Old/a.jpg", std::nullopt},
        {"/home/ann/Photos", "/home/ann/a.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        auto folder = AutoUploadFolder::make(c.folder);
        FileMediaAsset asset(c.file, FileType::image);
        EXPECT_EQ(AutoUploadManager::galleryPath(asset, *folder), c.path) << c.file;
    }
}

TEST(AutoUploadTexts, AFileGivenUpHasItsTextInTheShippedTable) {
    EXPECT_NE(localized("auto_upload_error", "", "no text"), "no text");
}

TEST(AutoUploadWorkStateTest, ProgressIsCompletedOverTotalAndZeroWhileNothingIsCounted) {
    using Kind = AutoUploadWorkState::Kind;
    struct Case {
        std::int64_t completed;
        std::int64_t total;
        double progress;
    };
    for (const auto& c : std::vector<Case>{{0, 0, 0.0}, {3, 4, 0.75}, {4, 4, 1.0}, {0, 7, 0.0}}) {
        const auto state = AutoUploadWorkState::counted(Kind::idle, c.completed, c.total);
        EXPECT_FALSE(std::isnan(state.estimatedProgress));
        EXPECT_DOUBLE_EQ(state.estimatedProgress, c.progress) << c.completed << "/" << c.total;
        // A folder not yet counted still equals itself, so a header that
        // compares states before redrawing does not redraw for ever.
        EXPECT_EQ(state, AutoUploadWorkState::counted(Kind::idle, c.completed, c.total));
        EXPECT_NE(state, AutoUploadWorkState::counted(Kind::uploading, c.completed, c.total));
    }
    EXPECT_EQ(AutoUploadWorkState::paused(UploadPause::userRequested()),
              AutoUploadWorkState::paused(UploadPause::userRequested()));
    EXPECT_NE(AutoUploadWorkState::paused(UploadPause::userRequested()),
              AutoUploadWorkState::paused(UploadPause::scheduled(WallTime{})));
}

}  // namespace
}  // namespace tolvane

#include "presentation/upload_counts_words.h"

#include <gtest/gtest.h>

#include "presentation/source_row_progress.h"
#include "presentation/status_line.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "presentation/work_state_builders.h"

namespace tolvane {
namespace {

using Kind = AutoUploadWorkState::Kind;

// One folder's state as each view says it: its bar's two lines, its row's
// notice and accessible description, and the tray's line with that folder
// alone. All of them come from the one set of words, so they cannot say
// different things of the same files.
struct FolderCase {
    const char* name;
    AutoUploadWorkState state;
    std::string barState;
    std::optional<std::string> barCounts;
    std::optional<std::string> rowNotice;
    std::string rowDescription;
    std::string tray;
};

const std::string kAway = "The service cannot be reached. Check your internet connection.";
const std::string kUnsupported = "The file type is not supported.";

const FolderCase folderCases[] = {
    {"AllSent", AutoUploadWorkState::counted(Kind::idle, 4, 4), "Up to date", "4 of 4 files uploaded", std::nullopt,
     "Up to date; 4 of 4 files uploaded", "4 of 4 files uploaded"},
    // Files given up are never "Up to date" and are said everywhere.
    {"RefusedAtRest", AutoUploadWorkState::counted(Kind::idle, 16, 20, 4), "4 files could not be sent",
     "16 of 20 files uploaded, 4 not sent", "16 of 20 files uploaded, 4 not sent",
     "16 of 20 files uploaded, 4 not sent", "16 of 20 files uploaded, 4 not sent"},
    // Its bar says why the latest was given up.
    {"RefusedAtRestWithItsReason",
     [] {
         auto state = AutoUploadWorkState::counted(Kind::idle, 16, 20, 4);
         state.givenUpReason = kUnsupported;
         return state;
     }(),
     "4 files could not be sent. " + kUnsupported, "16 of 20 files uploaded, 4 not sent",
     "16 of 20 files uploaded, 4 not sent", "16 of 20 files uploaded, 4 not sent",
     "16 of 20 files uploaded, 4 not sent"},
    {"RefusedWhileAnotherWaits", AutoUploadWorkState::counted(Kind::waiting, 3, 8, 4), "Waiting to upload",
     "3 of 8 files uploaded, 4 not sent", "3 of 8 files uploaded, 4 not sent", "3 of 8 files uploaded, 4 not sent",
     "Automatic uploads: 3 of 8 files, 4 not sent"},
    {"RefusedWhileOthersWaitToBeSentAgain", AutoUploadWorkState::retrying(1, 9, 4, kAway, 4),
     "4 files wait to be sent again. " + kAway, "1 of 9 files uploaded, 4 not sent",
     "4 files wait to be sent again, 4 not sent. " + kAway,
     "4 files wait to be sent again, 4 not sent. " + kAway + "; 1 of 9 files uploaded, 4 not sent",
     "4 files wait to be sent again, 4 not sent. " + kAway},
    {"RefusedWhileScanning", test::withNotSent(AutoUploadWorkState::of(Kind::scanning), 2), "Looking for new files",
     "2 not sent", "2 not sent", "2 not sent", "Looking for new photos and videos…, 2 not sent"},
    // Never sent while the service was away: they wait for the service.
    {"NeverSentWhileTheServiceIsAway", test::forService(AutoUploadWorkState::retrying(0, 10, 10, kAway)),
     "10 files wait for the service. " + kAway, "0 of 10 files uploaded", "10 files wait for the service. " + kAway,
     "10 files wait for the service. " + kAway + "; 0 of 10 files uploaded",
     "10 files wait for the service. " + kAway},
    // A file still coming in: the folder waits, it is not up to date.
    {"AFileStillComingIn", AutoUploadWorkState::counted(Kind::waiting, 1, 1), "Waiting to upload",
     "1 of 1 file uploaded", std::nullopt, "Waiting to upload; 1 of 1 file uploaded",
     "Automatic uploads: 1 of 1 file"},
};

class UploadCountsWordsTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UploadCountsWordsTest, TheBarTheRowAndTheTraySayTheSameCounts) {
    const FolderCase& c = GetParam();
    const auto words = watchedFolderWords(c.state);
    WatchedFolderStatusModel bar([&] { return std::optional(c.state); }, c.state, NotificationCenter::defaultCenter());
    EXPECT_EQ(bar.stateText(), c.barState);
    EXPECT_EQ(bar.progressText(), c.barCounts);
    EXPECT_EQ(words.state, c.barState);
    EXPECT_EQ(watchedRowWaitText(c.state), c.rowNotice);
    EXPECT_EQ(watchedRowDescription(c.state), c.rowDescription);
    StatusLineInputs inputs;
    inputs.watchedFolders.push_back(c.state);
    EXPECT_EQ(statusLineText(statusLine(inputs)), c.tray);
    // Nothing that holds a file not sent, or one coming in, reads up to date.
    if (c.state.givenUp > 0 || c.state.kind != Kind::idle) {
        EXPECT_EQ(c.rowDescription.find("Up to date"), std::string::npos);
        EXPECT_EQ(c.tray.find("Up to date"), std::string::npos);
        EXPECT_NE(c.barState, "Up to date");
    }
    // Files not sent are said by every view that has any.
    if (c.state.givenUp > 0) {
        const std::string notSent = std::to_string(c.state.givenUp) + " not sent";
        EXPECT_NE(c.barCounts.value_or("").find(notSent), std::string::npos);
        EXPECT_NE(c.rowNotice.value_or("").find(notSent), std::string::npos);
        EXPECT_NE(c.rowDescription.find(notSent), std::string::npos);
        EXPECT_NE(c.tray.find(notSent), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(States, UploadCountsWordsTest, ::testing::ValuesIn(folderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane

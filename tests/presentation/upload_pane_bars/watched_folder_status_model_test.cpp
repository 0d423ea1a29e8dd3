#include "presentation/upload_pane/watched_folder_status_model.h"

#include <gtest/gtest.h>

#include "pane_texts_fixture.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

using Kind = AutoUploadWorkState::Kind;

class WatchedFolderStatusModelTest : public test::PaneTextsTest {
protected:
    std::shared_ptr<WatchedFolderStatusModel> makeModel() {
        return WatchedFolderStatusModel::make(
            [this]() -> std::optional<AutoUploadWorkState> {
                ++queries;
                return answer;
            },
            center);
    }

    NotificationCenter center;
    std::optional<AutoUploadWorkState> answer = AutoUploadWorkState::of(Kind::scanning);
    int queries = 0;
};

TEST_F(WatchedFolderStatusModelTest, EveryStateHasItsTexts) {
    struct Case {
        AutoUploadWorkState state;
        const char* text;
        std::optional<std::string> second;
        std::optional<double> progress;
        const char* tooltip;
    } cases[] = {
        {AutoUploadWorkState::paused(UploadPause::userRequested()), "Paused by you", {}, {}, ""},
        {AutoUploadWorkState::paused(UploadPause::scheduled(WallTime{})), "Paused until the schedule", {}, {}, ""},
        {AutoUploadWorkState::counted(Kind::idle, 0, 0), "Up to date", "0 of 0 files", 0.0, "0% complete"},
        {AutoUploadWorkState::counted(Kind::waiting, 3, 12), "Waiting", "3 of 12 files", 0.25, "25% complete"},
        {AutoUploadWorkState::counted(Kind::uploading, 0, 1), "Uploading", "0 of 1 file", 0.0, "0% complete"},
        {AutoUploadWorkState::counted(Kind::uploading, 1500, 2000), "Uploading", "1,500 of 2,000 files", 0.75,
         "75% complete"},
        {AutoUploadWorkState::of(Kind::needsPower), "Waiting for power", {}, {}, ""},
        {AutoUploadWorkState::of(Kind::needsWifi), "Waiting for Wi-Fi", {}, {}, ""},
        {AutoUploadWorkState::of(Kind::scanning), "Scanning", {}, {}, ""},
        {AutoUploadWorkState::of(Kind::waitingToScan), "Waiting to scan", {}, {}, ""},
        // Files wait for their next attempt: never "Up to date", and why.
        {AutoUploadWorkState::retrying(22, 25, 3, "No service."), "3 files wait. No service.", "22 of 25 files",
         0.88, "88% complete"},
        {AutoUploadWorkState::retrying(0, 1, 1, "No service."), "1 file waits. No service.", "0 of 1 file", 0.0,
         "0% complete"},
        // Files given up (refused for their content) are never among the
        // uploaded, and a folder with any is not up to date.
        {AutoUploadWorkState::counted(Kind::idle, 6, 24, 18), "18 files not sent", "6 of 24 files, 18 not sent", 0.25,
         "25% complete"},
        {AutoUploadWorkState::retrying(1, 9, 4, "No service.", 4), "4 files wait. No service.",
         "1 of 9 files, 4 not sent", 1.0 / 9, "11% complete"},
        // Said in the states without current counts too.
        {[] {
             auto state = AutoUploadWorkState::of(Kind::scanning);
             state.givenUp = 2;
             return state;
         }(),
         "Scanning", "2 not sent", {}, ""},
    };
    for (const Case& c : cases) {
        answer = c.state;
        auto model = makeModel();
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->stateText(), c.text);
        EXPECT_EQ(model->progressText(), c.second);
        ASSERT_EQ(model->progress().has_value(), c.progress.has_value());
        if (c.progress) {
            EXPECT_NEAR(*model->progress(), *c.progress, 1e-9);
        }
        EXPECT_EQ(model->percentTooltip(), c.tooltip);
    }
}

TEST_F(WatchedFolderStatusModelTest, AFolderWithoutStateHasNoBarAndObservesNothing) {
    answer.reset();
    EXPECT_EQ(makeModel(), nullptr);
    const int before = queries;
    center.post(UploadNotification::autoUploadCompleted);
    EXPECT_EQ(queries, before);
}

TEST_F(WatchedFolderStatusModelTest, AsksAgainOnTheNineNotificationsAndKeepsTheLastAnswer) {
    auto model = makeModel();
    int changes = 0;
    auto subscription = model->onChange([&] { ++changes; });
    answer = AutoUploadWorkState::counted(Kind::uploading, 1, 4);

    center.post(UploadNotification::uploadProgressUpdate);
    EXPECT_EQ(model->stateText(), "Scanning") << "one file's progress leaves the bar alone";

    const char* names[] = {"autoUploadFolderChanged",   "autoUploadIncludeRawChanged", "autoUploadStarted",
                           "autoUploadCompleted",       "mediaProviderScanStarted",    "mediaProviderScanFinished",
                           "mediaProviderCountUpdated", "uploadingPaused",             "uploadingResumed"};
    int expected = queries;
    for (const char* name : names) {
        center.post(name);
        EXPECT_EQ(queries, ++expected) << name;
    }
    EXPECT_EQ(changes, 9);
    EXPECT_EQ(model->progressText(), "1 of 4 files");

    answer.reset();  // the folder's provider was removed
    center.post(UploadNotification::autoUploadCompleted);
    EXPECT_EQ(model->stateText(), "Uploading");
}

TEST_F(WatchedFolderStatusModelTest, ObservationsEndWithTheModel) {
    auto model = makeModel();
    model.reset();
    const int before = queries;
    center.post(UploadNotification::autoUploadStarted);
    center.post(UploadNotification::mediaProviderCountUpdated);
    EXPECT_EQ(queries, before) << "a released bar is still asking for its folder's state";
}

// A widget that paces its reads is told the state is stale and asks when
// it will show it; once it goes, the model asks at each notification again.
TEST_F(WatchedFolderStatusModelTest, WhileAWidgetWatchesForStalenessItDecidesWhenTheStateIsAsked) {
    auto model = makeModel();
    int stale = 0;
    const int before = queries;
    {
        auto watching = model->whenStale([&] { ++stale; });
        answer = AutoUploadWorkState::counted(Kind::uploading, 1, 4);
        for (int file = 0; file < 50; ++file) {
            center.post(UploadNotification::autoUploadStarted);
            center.post(UploadNotification::autoUploadCompleted);
        }
        center.post(UploadNotification::uploadProgressUpdate);  // not one of them
        EXPECT_EQ(stale, 100);
        EXPECT_EQ(queries, before);
        EXPECT_EQ(model->stateText(), "Scanning");
        model->refreshWorkState();
        EXPECT_EQ(queries, before + 1);
        EXPECT_EQ(model->progressText(), "1 of 4 files");
    }
    center.post(UploadNotification::autoUploadCompleted);
    EXPECT_EQ(stale, 100);
    EXPECT_EQ(queries, before + 2);
}

}  // namespace
}  // namespace tolvane

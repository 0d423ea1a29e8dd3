/*
 * Checks GalleryStatusModel, which turns an UploadWorkState from a query function into state text,
 * a progress fraction and a percent tooltip. It refreshes that state when the notification center
 * posts upload notifications. The fixture's query counts how often it is asked, so tests assert on
 * the reads as well as the texts. Refreshes run on the main queue's next turn and are merged
 * within one turn; a widget subscribed through whenStale takes over deciding when to read.
 * Subscriptions end when their handle or the model is released.
 */
#include "presentation/upload_pane/gallery_status_model.h"

#include <gtest/gtest.h>

#include "pane_texts_fixture.h"
#include "platform/main_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

class GalleryStatusModelTest : public test::PaneTextsTest {
protected:
    // The query is the model's only source of state. An empty answer is what the gone-manager test
    // uses to show that the last state is kept.
    std::unique_ptr<GalleryStatusModel> makeModel() {
        return std::make_unique<GalleryStatusModel>(
            [this]() -> std::optional<UploadWorkState> {
                ++queries;
                return answer;
            },
            GalleryPaneActions{}, center);
    }

    NotificationCenter center;
    std::optional<UploadWorkState> answer = UploadWorkState::idle(0, 0);
    int queries = 0;
};

// Progress is completed over total, and 0 when the total is 0. For example, uploading(1234, 20000)
// gives 1234/20000 = 0.0617, and 6.17 percent shows as "6% complete". Paused states show "Paused"
// without counts but still take their progress from the counts.
TEST_F(GalleryStatusModelTest, TextsProgressAndTooltipFollowTheWorkState) {
    struct Case {
        UploadWorkState state;
        const char* text;
        double progress;
        const char* tooltip;
    } cases[] = {
        {UploadWorkState::idle(0, 0), "No uploads", 0.0, "0% complete"},
        {UploadWorkState::idle(12, 12), "12 of 12 uploaded", 1.0, "100% complete"},
        {UploadWorkState::idle(3, 12), "3 of 12 uploaded", 0.25, "25% complete"},
        {UploadWorkState::uploading(1, 4), "Uploading 1 of 4", 0.25, "25% complete"},
        {UploadWorkState::uploading(0, 0), "Uploading 0 of 0", 0.0, "0% complete"},
        {UploadWorkState::paused(UploadPause::userRequested(), 1, 2), "Paused", 0.5, "50% complete"},
        {UploadWorkState::paused(UploadPause::scheduled(WallTime{}), 0, 0), "Paused", 0.0, "0% complete"},
        {UploadWorkState::uploading(1234, 20000), "Uploading 1,234 of 20,000", 0.0617, "6% complete"},
    };
    for (const Case& c : cases) {
        answer = c.state;
        auto model = makeModel();
        SCOPED_TRACE(c.text);
        EXPECT_EQ(model->stateText(), c.text);
        EXPECT_NEAR(model->progress(), c.progress, 1e-9);
        EXPECT_EQ(model->percentTooltip(), c.tooltip);
    }
}

// Counts are formatted with ICU's default locale: under de_DE, 1234 becomes "1.234".
TEST_F(GalleryStatusModelTest, CountsUseTheLocalesGroupingSeparator) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    answer = UploadWorkState::idle(1234, 5678);
    EXPECT_EQ(makeModel()->stateText(), "1.234 of 5.678 uploaded");
}

// Progress updates are ignored. Each of the six listed notifications causes a read only on the
// next main-queue turn, not when it is posted, and listeners are told every time even when the
// answer is unchanged.
TEST_F(GalleryStatusModelTest, AsksAgainOnEachUploadNotificationButNotOnProgress) {
    auto model = makeModel();
    int changes = 0;
    auto subscription = model->onChange([&] { ++changes; });
    answer = UploadWorkState::uploading(1, 2);

    center.post(UploadNotification::uploadProgressUpdate);
    EXPECT_EQ(model->stateText(), "No uploads") << "a transfer's progress does not move the bar";
    EXPECT_EQ(changes, 0);

    namespace Names = UploadNotification;
    const char* names[] = {Names::uploadsQueued,  Names::uploadStarted,   Names::uploadCompleted,
                           Names::uploadsCleared, Names::uploadingPaused, Names::uploadingResumed};
    // Counting starts from the reads already made, so each turn must add exactly one.
    int expected = queries;
    for (const char* name : names) {
        center.post(name);
        EXPECT_EQ(queries, expected) << name << ": read on the main queue's turn, not where it is posted";
        mainQueue().runPending();
        EXPECT_EQ(queries, ++expected) << name;
    }
    EXPECT_EQ(changes, 6) << "the widget redraws even when the state is unchanged";
    EXPECT_EQ(model->stateText(), "Uploading 1 of 2");
}

// A drain posts a start and an end for every file, many in one turn of the
// event loop: one read answers them all.
TEST_F(GalleryStatusModelTest, NotificationsOfOneTurnAreAnsweredByOneRead) {
    auto model = makeModel();
    int changes = 0;
    auto subscription = model->onChange([&] { ++changes; });
    answer = UploadWorkState::uploading(40, 100);
    const int before = queries;
    // The 100 posts land in one turn, so the single runPending afterwards reads once and notifies
    // once.
    for (int file = 0; file < 50; ++file) {
        center.post(UploadNotification::uploadStarted);
        center.post(UploadNotification::uploadCompleted);
    }
    mainQueue().runPending();
    EXPECT_EQ(queries, before + 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->stateText(), "Uploading 40 of 100");
    center.post(UploadNotification::uploadCompleted);
    mainQueue().runPending();
    EXPECT_EQ(queries, before + 2) << "a later turn reads again";
}

// The model reads uploading(2, 3) when made. The later empty answer leaves that text in place.
TEST_F(GalleryStatusModelTest, AGoneManagerLeavesTheLastState) {
    answer = UploadWorkState::uploading(2, 3);
    auto model = makeModel();
    answer.reset();
    center.post(UploadNotification::uploadCompleted);
    mainQueue().runPending();
    EXPECT_EQ(model->stateText(), "Uploading 2 of 3");
}

// Neither the refresh queued before the release nor any later post may run a read once the model
// is gone.
TEST_F(GalleryStatusModelTest, ObservationsEndWithTheModel) {
    auto model = makeModel();
    center.post(UploadNotification::uploadStarted);  // its refresh is queued when the model goes
    model.reset();
    const int before = queries;
    center.post(UploadNotification::uploadCompleted);
    center.post(UploadNotification::uploadingResumed);
    mainQueue().runPending();
    EXPECT_EQ(queries, before) << "a released bar is still asking for its gallery's state";
}

// The onChange handle ends its subscription when it leaves scope. Later refreshes still happen,
// but nobody is told, so changes stays at 1.
TEST_F(GalleryStatusModelTest, AReleasedWidgetIsNoLongerTold) {
    auto model = makeModel();
    int changes = 0;
    {
        auto subscription = model->onChange([&] { ++changes; });
        center.post(UploadNotification::uploadStarted);
        mainQueue().runPending();
    }
    center.post(UploadNotification::uploadStarted);
    mainQueue().runPending();
    EXPECT_EQ(changes, 1);
}

// A widget that paces its reads is told the state is stale and asks when
// it will show it; the notifications ask nothing themselves. Once it goes,
// the model asks on its own again.
TEST_F(GalleryStatusModelTest, WhileAWidgetWatchesForStalenessItDecidesWhenTheStateIsAsked) {
    // While whenStale is held, each of the 100 start and complete posts calls the stale handler,
    // and no read happens even after runPending; the progress post adds none. refreshWorkState
    // then reads once and notifies. Once the handle is released, a post again causes a queued
    // read, and the stale count stays at 100.
    auto model = makeModel();
    int changes = 0;
    auto changed = model->onChange([&] { ++changes; });
    int stale = 0;
    const int before = queries;
    {
        auto watching = model->whenStale([&] { ++stale; });
        answer = UploadWorkState::uploading(3, 10);
        for (int file = 0; file < 50; ++file) {
            center.post(UploadNotification::uploadStarted);
            center.post(UploadNotification::uploadCompleted);
            mainQueue().runPending();
        }
        center.post(UploadNotification::uploadProgressUpdate);  // not one of them
        EXPECT_EQ(stale, 100);
        EXPECT_EQ(queries, before) << "asked only when the widget says";
        EXPECT_EQ(changes, 0);
        model->refreshWorkState();
        EXPECT_EQ(queries, before + 1);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(model->stateText(), "Uploading 3 of 10");
    }
    answer = UploadWorkState::idle(10, 10);
    center.post(UploadNotification::uploadCompleted);
    mainQueue().runPending();
    EXPECT_EQ(stale, 100);
    EXPECT_EQ(queries, before + 2);
    EXPECT_EQ(model->stateText(), "10 of 10 uploaded");
}

}  // namespace
}  // namespace tolvane

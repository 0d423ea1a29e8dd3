// Classifying from the limits at hand: nobody waits, a silent or failing
// service is asked once per back-off, and an answer that changes what files
// are is announced once.

#include "api/limits/known_upload_limits.h"

#include <gtest/gtest.h>

#include "api/limits/fake_upload_limits_provider.h"
#include "api/limits/upload_limits_manager.h"
#include "platform/clock.h"

namespace tolvane {
namespace {

const std::optional<std::string> ana = std::string("ana");

class KnownUploadLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentClock(&clock);
        observer = ScopedObserver(center, center.addObserver(kUploadLimitsChangedNotification,
                                                             [this](const Notification& note) {
                                                                 ++announcements;
                                                                 const bool* kinds = note.value<bool>(kUploadLimitsKindsChangedKey);
                                                                 kindsChanged = kinds && *kinds;
                                                             }));
    }
    void TearDown() override { setCurrentClock(nullptr); }

    ManualClock clock;
    NotificationCenter center;
    ScopedObserver observer;
    int announcements = 0;
    bool kindsChanged = false;  // as the last announcement said
    UploadLimitsPtr withRaw = test::makeLimits({{FileType::image, {"jpg"}}, {FileType::raw, {"dng"}}});
    std::shared_ptr<test::FakeUploadLimitsProvider> service = std::make_shared<test::FakeUploadLimitsProvider>(withRaw);
    UploadLimitsManager manager{service, center};
};

TEST_F(KnownUploadLimitsTest, ASilentServiceIsAskedOnceAndNobodyWaits) {
    for (int i = 0; i < 1000; ++i) {
        const auto classified = manager.classify("/p/photo" + std::to_string(i) + ".jpg", ana);
        ASSERT_EQ(classified.type, FileType::image);  // the defaults take jpg
        EXPECT_FALSE(classified.settled);
    }
    // The defaults know no RAW kind; the account may.
    EXPECT_EQ(manager.classify("/p/x.dng", ana).type, std::nullopt);
    EXPECT_EQ(service->blockingAsks.load(), 0);
    EXPECT_EQ(service->askCount(), 1u);
    EXPECT_EQ(announcements, 0);

    service->answerPending();
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(kindsChanged);
    const auto classified = manager.classify("/p/x.dng", ana);
    EXPECT_EQ(classified.type, FileType::raw);
    EXPECT_TRUE(classified.settled);
    EXPECT_EQ(service->askCount(), 1u);
}

TEST_F(KnownUploadLimitsTest, AFailedAnswerIsKeptForABackOffThatDoubles) {
    service->setAnswer(nullptr);
    manager.fileType("/p/a.jpg", ana);
    service->answerPending();
    // The wait for the first answer ended: files of no default kind are final now.
    EXPECT_EQ(announcements, 1);
    EXPECT_FALSE(kindsChanged) << "the defaults go on deciding";
    EXPECT_TRUE(manager.classify("/p/x.dng", ana).settled);

    // (seconds since the previous failure, asked again) per step.
    const std::vector<std::pair<double, bool>> steps = {{29, false}, {1, true},  {59, false},
                                                        {1, true},   {119, false}, {1, true}};
    std::size_t asks = 1;
    for (const auto& [seconds, asksAgain] : steps) {
        clock.advanceSeconds(seconds);
        for (int i = 0; i < 50; ++i) manager.fileType("/p/a.jpg", ana);
        if (asksAgain) ++asks;
        EXPECT_EQ(service->askCount(), asks) << "after " << seconds << " s more";
        service->answerPending();
    }
    EXPECT_EQ(announcements, 1) << "failures after the first change nothing";

    // An answer ends the back-off and is used until the refresh interval.
    clock.advanceSeconds(240);
    manager.fileType("/p/a.jpg", ana);
    service->setAnswer(withRaw);
    service->answerPending();
    EXPECT_EQ(manager.fileType("/p/x.dng", ana), FileType::raw);
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(service->blockingAsks.load(), 0);
}

TEST_F(KnownUploadLimitsTest, RefreshKeepsTheLastAnswerAndAnnouncesOnlyAChange) {
    manager.fileType("/p/a.jpg", ana);
    service->answerPending();
    ASSERT_EQ(announcements, 1);

    clock.advanceSeconds(599);
    manager.fileType("/p/a.jpg", ana);
    EXPECT_EQ(service->askCount(), 1u) << "fresh for the refresh interval";
    clock.advanceSeconds(1);
    manager.fileType("/p/a.jpg", ana);
    EXPECT_EQ(service->askCount(), 2u);
    // A failed refresh: the last answer still classifies.
    service->setAnswer(nullptr);
    service->answerPending();
    EXPECT_EQ(manager.fileType("/p/x.dng", ana), FileType::raw);

    // A new record with the same kinds changes nothing on screen.
    clock.advanceSeconds(30);
    manager.fileType("/p/a.jpg", ana);
    service->setAnswer(test::makeLimits({{FileType::raw, {"dng"}}, {FileType::image, {"jpg"}}}));
    service->answerPending();
    EXPECT_EQ(announcements, 1);

    // One without RAW does.
    clock.advanceSeconds(600);
    manager.fileType("/p/a.jpg", ana);
    service->setAnswer(test::makeLimits({{FileType::image, {"jpg"}}}));
    service->answerPending();
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(manager.fileType("/p/x.dng", ana), std::nullopt);
}

TEST_F(KnownUploadLimitsTest, AnAnswerForTheSignedOutAccountLandsNowhere) {
    manager.fileType("/p/a.jpg", ana);
    manager.clearCache();
    service->answerPending();
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(manager.knownLimits(std::string("bo")).limits, nullptr);

    // A blocking read (the refresh after sign-in) is kept as known.
    EXPECT_EQ(manager.uploadLimits(" bo"), withRaw);
    EXPECT_EQ(manager.classify("/p/x.dng", std::string("bo")).type, FileType::raw);
    EXPECT_EQ(announcements, 1);
}

TEST(ClassifyAlikeTest, ComparesKindsAndAcceptedExtensions) {
    using test::makeLimits;
    const auto jpg = makeLimits({{FileType::image, {"jpg"}}});
    const std::vector<std::tuple<UploadLimitsPtr, UploadLimitsPtr, bool>> cases = {
        {nullptr, nullptr, true},
        {jpg, jpg, true},
        {jpg, makeLimits({{FileType::image, {"jpg"}}}), true},
        {jpg, nullptr, false},
        {jpg, makeLimits({{FileType::image, {"jpg", "png"}}}), false},
        {jpg, makeLimits({{FileType::image, {"jpg"}}, {FileType::raw, {}}}), false},
        {makeLimits({{FileType::video, {"mov"}}}), makeLimits({{FileType::sidecar, {"mov"}}}), false},
    };
    for (const auto& [a, b, alike] : cases) {
        EXPECT_EQ(classifyAlike(a, b), alike);
        EXPECT_EQ(classifyAlike(b, a), alike);
    }
}

}  // namespace
}  // namespace tolvane

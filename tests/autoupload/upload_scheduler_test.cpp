/*
 * Drives UploadScheduler with a manual clock, running the main queue by hand, and watches two
 * PauseControl pairs for the manual and automatic sides along with the paused and resumed
 * notifications. The scheduler reads its settings from a UserDefaults file whenever it evaluates.
 * Evaluations happen on ticks one second past each whole minute and on direct evaluatePause or
 * setUserPaused calls. The schedule only ever pauses the automatic side. Times come from berlin,
 * so TZ has to be set before the clock is built.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "autoupload/upload_scheduler.h"
#include "core/keychain/keychain_test_support.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "support/temp_dir.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// 2026-12-14 is a Monday; times are Berlin time.
WallTime berlin(int day, int hour, int minute, int second = 0) {
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 11;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// Exists only to call tzset during member initialization: it is declared after tz and before
// clock, so the zone is in force when clock's initializer calls berlin.
struct ZoneSetter {
    ZoneSetter() { ::tzset(); }
};

class UploadSchedulerTest : public ::testing::Test {
protected:
    // Makes this thread the main queue and drains work already queued before this test's clock and
    // observers are installed.
    UploadSchedulerTest() : clock(berlin(14, 10, 15, 42)) {
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        // Installed before start, so the scheduler's first evaluation and its tick timing both
        // read Monday 10:15:42.
        setCurrentClock(&clock);
        auto& center = NotificationCenter::defaultCenter();
        for (const char* name : {UploadNotification::uploadingPaused, UploadNotification::uploadingResumed}) {
            // Each observer records the notification's name and sender, so tests can check both
            // the order and that the scheduler itself posted.
            observers.emplace_back(center, center.addObserver(name, [this](const Notification& n) {
                posted.push_back(n.name);
                senders.push_back(n.object);
            }));
        }
    }
    ~UploadSchedulerTest() override {
        // The scheduler is destroyed while the manual clock is still installed; only then is the
        // process clock cleared.
        scheduler.reset();
        setCurrentClock(nullptr);
        ::tzset();
    }

    // Both managers start paused by the user, as they do at start-up.
    void start() {
        // The getters and setters close over manual and automatic, so each assertion reads what
        // the scheduler last set.
        scheduler = std::make_unique<UploadScheduler>(
            defaults, PauseControl{[this] { return manual; }, [this](auto p) { manual = p; }},
            PauseControl{[this] { return automatic; }, [this](auto p) { automatic = p; }});
    }
    void tick() {
        mainQueue().runPending();
    }
    void moveTo(WallTime time) {
        // Advances by the difference to the target and then runs the queue, so only ticks due by
        // then fire; targets one second past a minute land exactly on a tick.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(time - clock.now()));
        mainQueue().runPending();
    }
    void scheduleWindow(double start, double end) {
        defaults->set(UploadSchedulerKey::scheduleAutoUploads, true);
        defaults->set(UploadSchedulerKey::autoUploadStartTime, start);
        defaults->set(UploadSchedulerKey::autoUploadEndTime, end);
    }

    test::ScopedEnv tz{"TZ", "Europe/Berlin"};
    ZoneSetter zone;
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    ManualClock clock;
    std::optional<UploadPause> manual = UploadPause::userRequested();
    std::optional<UploadPause> automatic = UploadPause::userRequested();
    std::vector<std::string> posted;
    std::vector<const void*> senders;
    std::vector<ScopedObserver> observers;
    std::unique_ptr<UploadScheduler> scheduler;
};

TEST_F(UploadSchedulerTest, FirstStartResumesBothManagers) {
    test::CapturedLog log;
    start();
    EXPECT_FALSE(manual);
    EXPECT_FALSE(automatic);
    // Both sides start paused by the user while no stored preference says so, so the first
    // evaluation resumes both, manual first, each posting once.
    EXPECT_EQ(posted, (std::vector<std::string>{"uploadingResumed", "uploadingResumed"}));
    EXPECT_EQ(senders, (std::vector<const void*>{scheduler.get(), scheduler.get()}));
    std::vector<std::string> lines;
    for (const auto& entry : log.entries()) {
        if (entry.category == LogSystem::uploadScheduler.categoryName) lines.push_back(entry.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Resuming manual uploads.", "Resuming auto uploads."}));
}

TEST_F(UploadSchedulerTest, TicksComeOneSecondPastEveryWholeMinute) {
    start();
    posted.clear();
    // Changed behind the scheduler's back: only a tick notices.
    defaults->set(UploadSchedulerKey::userPausedUploading, true);
    // Start was 10:15:42, so 18999 ms reaches 10:16:00.999, a millisecond before the tick, which
    // must not yet read the changed preference.
    clock.advance(18999ms);  // 10:16:00.999
    tick();
    EXPECT_FALSE(manual);
    clock.advance(1ms);  // 10:16:01
    tick();
    EXPECT_EQ(manual, UploadPause::userRequested());
    EXPECT_EQ(posted, std::vector<std::string>{"uploadingPaused"});

    defaults->set(UploadSchedulerKey::userPausedUploading, false);
    // 59 s after 10:16:01 is 10:17:00, still short of the next tick.
    clock.advance(59s);
    tick();
    EXPECT_TRUE(manual);
    clock.advance(1s);  // 10:17:01
    tick();
    EXPECT_FALSE(manual);
}

TEST_F(UploadSchedulerTest, OutsideTheWindowTheAutomaticSidePausesUntilTheNextWindowStart) {
    scheduleWindow(9 * 3600.0, 17 * 3600.0);
    start();
    EXPECT_FALSE(automatic) << "Monday 10:15 is inside";
    moveTo(berlin(14, 17, 0, 0));
    EXPECT_FALSE(automatic) << "17:00:00 is still inside";
    posted.clear();

    // 17:01:01 is the first tick after 17:00:00, when the window has closed.
    moveTo(berlin(14, 17, 1, 1));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->resumeDate(), berlin(15, 9, 0)) << "Tuesday 09:00, not Monday 09:00 in the past";
    EXPECT_FALSE(manual) << "the schedule never holds manual uploads";
    EXPECT_EQ(posted, std::vector<std::string>{"uploadingPaused"});

    // One jump lands on a tick before midnight and one after it; the pause already in place must
    // not be posted again.
    moveTo(berlin(14, 23, 59, 1));
    moveTo(berlin(15, 8, 59, 1));
    EXPECT_EQ(posted, std::vector<std::string>{"uploadingPaused"}) << "later ticks, even past midnight, post nothing";
    moveTo(berlin(15, 9, 0, 1));
    EXPECT_FALSE(automatic);
    EXPECT_EQ(posted.back(), "uploadingResumed");
}

TEST_F(UploadSchedulerTest, TheDefaultOvernightWindowHoldsOneInTheMorning) {
    // Only the flag is set, so start and end fall back to the defaults of 22:00 to 06:00; at 10:15
    // the next start is 22:00 the same day.
    defaults->set(UploadSchedulerKey::scheduleAutoUploads, true);
    start();
    ASSERT_TRUE(automatic) << "10:15 is outside 22:00-06:00";
    EXPECT_EQ(automatic->resumeDate(), berlin(14, 22, 0));
    moveTo(berlin(14, 23, 30, 1));
    EXPECT_FALSE(automatic);
    moveTo(berlin(15, 1, 0, 1));
    EXPECT_FALSE(automatic) << "01:00 belongs to the window that began at 22:00";
    moveTo(berlin(15, 6, 1, 1));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->resumeDate(), berlin(15, 22, 0));
}

TEST_F(UploadSchedulerTest, ADisabledDayPausesAllDayAndEqualStartAndEndIsPracticallyNeverInside) {
    scheduleWindow(0.0, 86399.0);
    defaults->set(UploadSchedulerKey::days[1], false);  // Monday
    start();
    ASSERT_TRUE(automatic);
    // Monday is off, so the next start of the 0–86399 window is Tuesday at midnight.
    EXPECT_EQ(automatic->resumeDate(), berlin(15, 0, 0));

    scheduleWindow(21600.0, 21600.0);
    defaults->set(UploadSchedulerKey::days[1], true);
    // Called directly so the changed preferences apply without waiting for a tick; at 10:15 an
    // equal 06:00 start and end has already passed, so the next one is Tuesday.
    scheduler->evaluatePause();
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->resumeDate(), berlin(15, 6, 0));
}

TEST_F(UploadSchedulerTest, TheUsersPauseHoldsBothAndResumingRestoresTheSchedule) {
    scheduleWindow(9 * 3600.0, 17 * 3600.0);
    // 18:00:30 is outside 09:00–17:00, so start leaves the automatic side holding a scheduled
    // pause.
    clock.setWallTime(berlin(14, 18, 0, 30));
    start();
    ASSERT_TRUE(automatic && automatic->isScheduled());
    posted.clear();

    // The user's pause replaces the scheduled one on the automatic side too, and the change posts
    // one paused notification.
    scheduler->setUserPaused(true);
    EXPECT_EQ(manual, UploadPause::userRequested());
    EXPECT_EQ(automatic, UploadPause::userRequested());
    EXPECT_EQ(posted, std::vector<std::string>{"uploadingPaused"});
    scheduler->evaluatePause();
    EXPECT_EQ(posted.size(), 1u) << "nothing changes, nothing is posted";

    posted.clear();
    scheduler->setUserPaused(false);
    EXPECT_FALSE(manual);
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->isScheduled());
    // Resuming lifts both sides, then the schedule is applied again at once and pauses the
    // automatic side, hence resumed followed by paused.
    EXPECT_EQ(posted, (std::vector<std::string>{"uploadingResumed", "uploadingPaused"}));
}

TEST_F(UploadSchedulerTest, SignOutRemovesTheElevenKeys) {
    start();
    scheduler->setUserPaused(true);
    scheduleWindow(1.0, 2.0);
    for (const char* day : UploadSchedulerKey::days) defaults->set(day, false);
    // Sign-out reaches the scheduler only as this notification through the default center.
    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut);
    EXPECT_FALSE(defaults->contains(UploadSchedulerKey::userPausedUploading));
    EXPECT_FALSE(defaults->contains(UploadSchedulerKey::scheduleAutoUploads));
    EXPECT_FALSE(defaults->contains(UploadSchedulerKey::autoUploadStartTime));
    EXPECT_FALSE(defaults->contains(UploadSchedulerKey::autoUploadEndTime));
    for (const char* day : UploadSchedulerKey::days) EXPECT_FALSE(defaults->contains(day)) << day;
    // Once the key is removed, reads fall back to the default start of 79200, which is 22:00.
    EXPECT_DOUBLE_EQ(defaults->doubleValue(UploadSchedulerKey::autoUploadStartTime), 79200.0);
    EXPECT_EQ(manual, UploadPause::userRequested()) << "the next tick, not the sign-out, resumes";
    // 10:15:42 plus 19 s is 10:16:01, the next tick, which reads the cleared pause preference and
    // resumes manual uploads.
    clock.advance(19s);
    tick();
    EXPECT_FALSE(manual);
}

TEST_F(UploadSchedulerTest, TimesOutOfRangeFailOpen) {
    // 1e300 seconds cannot become a time of day, and such a start counts as inside the window
    // rather than pausing.
    scheduleWindow(1e300, 21600.0);
    start();
    EXPECT_FALSE(automatic) << "a start no preference pane could store allows uploads";
    defaults->set(UploadSchedulerKey::autoUploadStartTime, -5.0);
    // A negative start is likewise outside the storable range and also reports inside.
    EXPECT_TRUE(scheduler->isWithinSchedule());
}

TEST_F(UploadSchedulerTest, TimeOfDayConversions) {
    // Sunday 23:00 gives -3600, so seconds are counted from Monday's midnight, the day the clock
    // is on.
    EXPECT_DOUBLE_EQ(TimeIntervalValueTransformer::reverseTransformedValue(berlin(13, 23, 0)), -3600.0);
    EXPECT_DOUBLE_EQ(TimeIntervalValueTransformer::reverseTransformedValue(berlin(14, 6, 0)), 21600.0);
    EXPECT_EQ(TimeIntervalValueTransformer::transformedValue(21600.0), berlin(14, 6, 0));
    // Only numbers transform; a string or null yields no date, and so does a number too large to
    // become one.
    EXPECT_FALSE(TimeIntervalValueTransformer::transformedValue("21600"));
    EXPECT_FALSE(TimeIntervalValueTransformer::transformedValue(nullptr));
    EXPECT_FALSE(TimeIntervalValueTransformer::dateForSecondsAfterMidnight(1e300));
}

}  // namespace
}  // namespace tolvane

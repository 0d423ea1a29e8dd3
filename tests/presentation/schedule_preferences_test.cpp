#include "presentation/schedule_preferences.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "autoupload/upload_scheduler.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Puts the process in a fixed zone for one test and back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

class SchedulePreferencesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    int evaluations = 0;
    std::vector<bool> configured;
    SchedulePreferences preferences{defaults, [this] { ++evaluations; },
                                    [this](bool enabled) { configured.push_back(enabled); }};
};

TEST_F(SchedulePreferencesTest, EveryChangeReevaluatesThePauseAndOnlyTheSwitchIsReported) {
    preferences.setDayEnabled(2, false);
    EXPECT_EQ(evaluations, 1);
    EXPECT_TRUE(configured.empty()) << "a weekday sends no event";
    EXPECT_FALSE(defaults->boolValue(UploadSchedulerKey::days[2]));
    EXPECT_FALSE(preferences.isDayEnabled(2));

    preferences.setScheduleEnabled(true);
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(configured, std::vector<bool>{true});

    preferences.setStartTime({8, 15});
    preferences.setEndTime({17, 45});
    EXPECT_EQ(evaluations, 4);
    EXPECT_EQ(defaults->doubleValue(UploadSchedulerKey::autoUploadStartTime), 8 * 3600 + 15 * 60);
    EXPECT_EQ(defaults->doubleValue(UploadSchedulerKey::autoUploadEndTime), 17 * 3600 + 45 * 60);

    preferences.setDayEnabled(7, false);
    EXPECT_EQ(evaluations, 4) << "no such weekday: nothing changes";
    preferences.paneWillClose();
    EXPECT_EQ(evaluations, 5);
}

TEST_F(SchedulePreferencesTest, TheSchedulersKeysAndDefaultsAreTheOnesShown) {
    // The scheduler registers the defaults the pane shows (22:00 to 6:00).
    UploadScheduler scheduler(defaults, PauseControl{[] { return std::optional<UploadPause>{}; }, [](auto) {}},
                              PauseControl{[] { return std::optional<UploadPause>{}; }, [](auto) {}});
    EXPECT_EQ(preferences.startTime(), (TimeOfDay{22, 0}));
    EXPECT_EQ(preferences.endTime(), (TimeOfDay{6, 0}));
    preferences.setStartTime({9, 30});
    EXPECT_EQ(scheduler.window().startSeconds, 9 * 3600 + 30 * 60);
}

TEST_F(SchedulePreferencesTest, StoredValuesThatAreNoTimeReadAsTheDefault) {
    for (const nlohmann::json& stored : {nlohmann::json(-1), nlohmann::json(86401), nlohmann::json("36000"),
                                         nlohmann::json(1e308), nlohmann::json(nullptr)}) {
        defaults->set(UploadSchedulerKey::autoUploadStartTime, stored);
        EXPECT_EQ(preferences.startTime(), (TimeOfDay{22, 0})) << stored.dump();
    }
    defaults->set(UploadSchedulerKey::autoUploadStartTime, 86400);
    EXPECT_EQ(preferences.startTime(), (TimeOfDay{0, 0}));
}

// On the days the clocks change, local midnight lies 23 or 25 hours before
// the next one; a clock time still maps to the same seconds after midnight.
TEST_F(SchedulePreferencesTest, TimesRoundTripThroughSecondsAcrossADaylightSavingChange) {
    ScopedTimeZone berlin("Europe/Berlin");
    // 2026-03-29 (02:00 becomes 03:00) and 2026-10-25 (03:00 becomes 02:00),
    // at noon local time.
    for (const std::int64_t noonUtc : {std::int64_t{1774778400}, std::int64_t{1792926000}}) {
        ManualClock clock{WallTime(std::chrono::seconds(noonUtc))};
        setCurrentClock(&clock);
        // The clock dies with this iteration; the process's clock must not
        // be left pointing at it for the tests that follow.
        struct RestoreSystemClock {
            ~RestoreSystemClock() { setCurrentClock(nullptr); }
        } restore;
        for (const TimeOfDay time : {TimeOfDay{0, 30}, TimeOfDay{3, 0}, TimeOfDay{10, 0}, TimeOfDay{23, 59}}) {
            preferences.setStartTime(time);
            EXPECT_EQ(defaults->doubleValue(UploadSchedulerKey::autoUploadStartTime), time.hour * 3600 + time.minute * 60)
                << noonUtc << " " << time.hour << ":" << time.minute;
            EXPECT_EQ(preferences.startTime(), time) << noonUtc << " " << time.hour << ":" << time.minute;
        }
        // The clock ends with this round: later tests must not read it.
        setCurrentClock(nullptr);
    }
}

}  // namespace
}  // namespace tolvane

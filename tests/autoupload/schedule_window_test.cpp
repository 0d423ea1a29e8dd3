/*
 * Checks the schedule-window functions against local times built in a fixed Berlin zone.
 * isWithinWindow is tested on same-day, overnight, single-instant and per-weekday windows,
 * nextWindowStart on the resume time, and the local-day helpers across a daylight-saving change.
 * Every wall time goes through mktime in the at helper, so the zone must be in force before any
 * time is built.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "autoupload/schedule_window.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Local time of a fixed zone, so the cases do not depend on the machine.
class ScheduleWindowTest : public ::testing::Test {
protected:
    // Member initializers run before the body, so tzset here makes the C library reread TZ after
    // tz_ has set it; without it mktime could still use the machine's zone.
    ScheduleWindowTest() : tz_("TZ", "Europe/Berlin") { ::tzset(); }
    ~ScheduleWindowTest() override {}
    void TearDown() override { ::tzset(); }

    // 2026-12-14 is a Monday.
    static WallTime at(int day, int hour, int minute, int second = 0) {
        std::tm parts{};
        parts.tm_year = 2026 - 1900;
        // Months count from zero: 11 is December, so day 14 is the Monday named above.
        parts.tm_mon = 11;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so times on either
        // side of a change resolve without the caller giving the offset.
        parts.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&parts));
    }

    // Returns an enabled window whose bounds are seconds after local midnight; days keep the
    // type's default, which the other cases expect to include Monday.
    static ScheduleWindow window(double start, double end) {
        ScheduleWindow w;
        w.enabled = true;
        w.startSeconds = start;
        w.endSeconds = end;
        return w;
    }

    test::ScopedEnv tz_;
};

TEST_F(ScheduleWindowTest, ADaytimeWindowIncludesBothEnds) {
    const auto w = window(9 * 3600.0, 17 * 3600.0);
    EXPECT_TRUE(isWithinWindow(w, at(14, 12, 0)));
    EXPECT_TRUE(isWithinWindow(w, at(14, 9, 0)));
    EXPECT_TRUE(isWithinWindow(w, at(14, 17, 0, 0)));
    EXPECT_FALSE(isWithinWindow(w, at(14, 17, 0, 1)));
    EXPECT_FALSE(isWithinWindow(w, at(14, 8, 59, 59)));
}

TEST_F(ScheduleWindowTest, TheDefaultOvernightWindowHoldsBothEveningAndEarlyMorning) {
    // 79200 and 21600 are 22:00 and 06:00; a start later than the end wraps past midnight, and
    // both bounds stay inclusive.
    const ScheduleWindow w = window(79200.0, 21600.0);
    EXPECT_TRUE(isWithinWindow(w, at(14, 23, 30)));
    EXPECT_TRUE(isWithinWindow(w, at(15, 1, 0))) << "01:00 belongs to the window that began at 22:00 the day before";
    EXPECT_TRUE(isWithinWindow(w, at(15, 6, 0)));
    EXPECT_FALSE(isWithinWindow(w, at(15, 6, 0, 1)));
    EXPECT_FALSE(isWithinWindow(w, at(15, 12, 0)));
    EXPECT_FALSE(isWithinWindow(w, at(15, 21, 59, 59)));
}

TEST_F(ScheduleWindowTest, EarlyMorningHoursCountUnderTheWeekdayTheWindowBeganOn) {
    ScheduleWindow w = window(79200.0, 21600.0);
    // Index 1 is Monday and 5 is Friday, so the weekday array starts from Sunday at 0.
    w.days.fill(false);
    w.days[1] = true;  // Monday only
    EXPECT_TRUE(isWithinWindow(w, at(14, 23, 0)));   // Monday evening
    EXPECT_TRUE(isWithinWindow(w, at(15, 1, 0)));    // Tuesday 01:00, Monday's window
    EXPECT_FALSE(isWithinWindow(w, at(14, 1, 0)));   // Monday 01:00 is Sunday's window
    EXPECT_FALSE(isWithinWindow(w, at(15, 23, 0)));  // Tuesday evening
}

TEST_F(ScheduleWindowTest, EqualStartAndEndHoldOnlyThatInstant) {
    const auto w = window(21600.0, 21600.0);
    EXPECT_TRUE(isWithinWindow(w, at(14, 6, 0)));
    EXPECT_FALSE(isWithinWindow(w, at(14, 6, 0, 1)));
    EXPECT_FALSE(isWithinWindow(w, at(14, 5, 59, 59)));
}

TEST_F(ScheduleWindowTest, ADisabledDayIsOutsideAllDayAndAScheduleThatIsOffAlwaysInside) {
    // 86399 is 23:59:59, so the window spans the whole day and only the day flag can put noon
    // outside it.
    ScheduleWindow w = window(0.0, 86399.0);
    w.days[1] = false;
    EXPECT_FALSE(isWithinWindow(w, at(14, 12, 0)));
    w.enabled = false;
    EXPECT_TRUE(isWithinWindow(w, at(14, 12, 0)));
}

TEST_F(ScheduleWindowTest, ResumeIsTheNextWindowStartNeverAPastTime) {
    ScheduleWindow w = window(9 * 3600.0, 17 * 3600.0);
    EXPECT_EQ(nextWindowStart(w, at(14, 17, 0, 1)), at(15, 9, 0)) << "after Monday's window: Tuesday 09:00";
    EXPECT_EQ(nextWindowStart(w, at(14, 7, 0)), at(14, 9, 0));
    w.days.fill(false);
    w.days[5] = true;  // Friday
    EXPECT_EQ(nextWindowStart(w, at(14, 12, 0)), at(18, 9, 0));
    w.days.fill(false);
    // With no day enabled there is no next start, and the result is empty rather than a time.
    EXPECT_FALSE(nextWindowStart(w, at(14, 12, 0)));
}

TEST_F(ScheduleWindowTest, StartOfDayAndWeekdayFollowTheLocalZoneAcrossDaylightSavingChanges) {
    // 2026-03-29 has 23 hours in Berlin.
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 29;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    const WallTime noon = std::chrono::system_clock::from_time_t(std::mktime(&parts));
    // The gap between one local midnight and the next measures the day; on the spring change it is
    // 23 hours, not 24.
    const auto length = startOfLocalDayOffset(noon, 1) - startOfLocalDay(noon);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(length).count(), 23);
    EXPECT_EQ(localWeekday(noon), 0);
}

}  // namespace
}  // namespace tolvane

#include "core/date_parser.h"

#include <gtest/gtest.h>
#include <unicode/ucal.h>
#include <unicode/uloc.h>

namespace tolvane {
namespace {

using namespace std::chrono;

WallTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    return sys_days{std::chrono::year(year) / month / day} + hours(hour) + minutes(minute) + std::chrono::seconds(second);
}

// The parser's "current zone" is the one in force when its formatters are
// made: each test sets Berlin and has them made again.
class TQDateParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        previousZone_.resize(128);
        const int32_t length = ucal_getDefaultTimeZone(previousZone_.data(), 128, &status);
        previousZone_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        status = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(u"Europe/Berlin", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        TQDateParser::resetFormattersForTesting();
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        if (!previousZone_.empty()) ucal_setDefaultTimeZone(previousZone_.c_str(), &status);
        TQDateParser::resetFormattersForTesting();
    }
    std::u16string previousZone_;
};

TEST_F(TQDateParserTest, ReadsEachShapeOfTheService) {
    const std::pair<const char*, WallTime> cases[] = {
        {"2024-05-01T10:20:30", utc(2024, 5, 1, 8, 20, 30)},          // local wall-clock time, not UTC
        {"2024-05-01T10:20:30-0500", utc(2024, 5, 1, 15, 20, 30)},    // numeric offset
        {"2024-05-01T10:20:30+0200", utc(2024, 5, 1, 8, 20, 30)},
        {"2024-05-01", utc(2024, 4, 30, 22, 0, 0)},                   // local midnight
        {"2024-05-01'T'10:20:30", utc(2024, 5, 1, 8, 20, 30)},        // apostrophes removed first
        {"2024-03-31T02:30:00", utc(2024, 3, 31, 2, 30, 0)},          // skipped by daylight saving: read as UTC
        {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30+02:00", utc(2024, 5, 1, 8, 20, 30)},
        {"2024-01-15T10:20:30", utc(2024, 1, 15, 9, 20, 30)},         // winter time
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = TQDateParser::date(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST_F(TQDateParserTest, RefusesWhatNoShapeReadsWhole) {
    for (const char* text : {"", "not a date", "2024-13-01", "2024-02-30", "2024-05-01T10:20", "2024-05-01 10:20:30",
                             "2024-05-01T10:20:30 trailing"}) {
        EXPECT_FALSE(TQDateParser::date(text)) << text;
    }
}

TEST_F(TQDateParserTest, DatesBeyondWhatTheClockHoldsAreRefusedNotWrapped) {
    // Valid texts, but about the years 1678 to 2262 is all a time point holds.
    for (const char* text : {"9999-12-31T23:59:59", "9999-12-31", "2400-01-01T00:00:00+0000", "1500-01-01",
                             "9999-12-31T23:59:59Z"}) {
        EXPECT_FALSE(TQDateParser::date(text)) << text;
    }
    EXPECT_FALSE(TQDateParser::dateFromGMTString(std::string("9999-12-31 23:59:59")));
    EXPECT_TRUE(TQDateParser::date("2200-01-01"));
}

TEST_F(TQDateParserTest, ApostrophesAnywhereAreRemovedBeforeReading) {
    EXPECT_EQ(TQDateParser::date("'2024-05-01'"), TQDateParser::date("2024-05-01"));
    EXPECT_EQ(TQDateParser::date("2024'-'05'-'01"), TQDateParser::date("2024-05-01"));
    // Many of them: removed in one pass.
    EXPECT_FALSE(TQDateParser::date(std::string(2000, '\'')));
}

TEST_F(TQDateParserTest, ApiStringIsLocalTimeWithItsOffset) {
    EXPECT_EQ(TQDateParser::apiString(utc(2024, 5, 1, 8, 20, 30)), "2024-05-01T10:20:30+0200");
    EXPECT_EQ(TQDateParser::apiString(utc(2024, 1, 15, 9, 20, 30)), "2024-01-15T10:20:30+0100");
    const WallTime moment = utc(2024, 7, 9, 23, 59, 59);
    EXPECT_EQ(TQDateParser::date(*TQDateParser::apiString(moment)), moment);
}

TEST_F(TQDateParserTest, GMTTextsWithAndWithoutTheZoneNameAgree) {
    const auto withZone = TQDateParser::dateFromGMTString(std::string("2024-05-01 10:20:30 Etc/GMT"));
    const auto without = TQDateParser::dateFromGMTString(std::string("2024-05-01 10:20:30"));
    ASSERT_TRUE(withZone);
    EXPECT_EQ(*withZone, utc(2024, 5, 1, 10, 20, 30));
    EXPECT_EQ(withZone, without);
    EXPECT_FALSE(TQDateParser::dateFromGMTString(std::string("2024-05-01T10:20:30")));
    EXPECT_EQ(TQDateParser::localString(std::string("2024-05-01 10:20:30 Etc/GMT")), "2024-05-01 12:20:30");
    EXPECT_FALSE(TQDateParser::localString(std::string("yesterday")));
}

TEST_F(TQDateParserTest, NothingGivesNothing) {
    EXPECT_FALSE(TQDateParser::apiString(std::nullopt));
    EXPECT_FALSE(TQDateParser::localString(std::nullopt));
    EXPECT_FALSE(TQDateParser::dateFromGMTString(std::nullopt));
    EXPECT_FALSE(TQDateParser::displayString(std::nullopt));
}

TEST_F(TQDateParserTest, DisplayStringShowsTheLocalDateInTheUsersLocale) {
    const std::string previousLocale = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
    TQDateParser::resetFormattersForTesting();
    const auto text = TQDateParser::displayString(utc(2024, 5, 1, 23, 30, 0));
    uloc_setDefault(previousLocale.c_str(), &status);
    ASSERT_TRUE(text);
    // 1:30 on 2 May in Berlin, not 23:30 on 1 May.
    EXPECT_NE(text->find("May 2, 2024"), std::string::npos) << *text;
    EXPECT_NE(text->find("1:30:00"), std::string::npos) << *text;
}

}  // namespace
}  // namespace tolvane

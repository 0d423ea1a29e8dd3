/*
 * Checks the FeatureFlags record on its own. It covers decoding from JSON with "Date" and "Flags",
 * freshness for one hour measured on a manual clock, ordering by creation date, and encoding back
 * to the same JSON form. Flags with unknown names or values that do not decode are dropped without
 * error, while a missing or non-object "Flags" fails the whole record.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/flags/feature_flags.h"

namespace tolvane {
namespace {

using nlohmann::json;

class FeatureFlagsRecordTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentClock(&clock); }
    void TearDown() override { setCurrentClock(nullptr); }
    ManualClock clock;
};

// Six flags go in and three are kept. The unknown mac flag, the null value and the list are
// dropped, and the record gets the default shelf life of 3600 seconds.
TEST_F(FeatureFlagsRecordTest, DecodingSkipsUnknownAndUnreadableFlags) {
    const auto record = FeatureFlags::decode(json::parse(R"({
        "Date": 700000000,
        "Flags": {
            "apps.mac.machine-learning.enable": true,
            "apps.ios.test-double": 2.5,
            "apps.ios.test-string": "hello",
            "apps.mac.some-future-flag": true,
            "apps.ios.test-int": null,
            "apps.ios.test-boolean": [true]
        }})"));
    EXPECT_EQ(record.creationDate, fromSecondsSinceReferenceDate(700000000));
    EXPECT_EQ(record.shelfLife, 3600);
    EXPECT_EQ(record.count(), 3u);
    EXPECT_EQ(record.value(FeatureFlagKey::macMachineLearningEnabled), FeatureFlagValue::boolean(true));
    EXPECT_EQ(record.value(FeatureFlagKey::testDouble), FeatureFlagValue::number(2.5));
    EXPECT_EQ(record.value(FeatureFlagKey::testString), FeatureFlagValue::string("hello"));
    EXPECT_EQ(record.value(FeatureFlagKey::testInt), std::nullopt);
}

TEST_F(FeatureFlagsRecordTest, MissingDateMeansNowAndMissingFlagsFails) {
    const auto record = FeatureFlags::decode(json::parse(R"({"Flags": {}})"));
    EXPECT_EQ(record.creationDate, clock.now());
    // A date the clock cannot hold reads as missing.
    for (const char* text : {R"({"Date": 9e9, "Flags": {}})", R"({"Date": -1e300, "Flags": {}})",
                             R"({"Date": 1e300, "Flags": {}})"}) {
        // Each of these dates is outside what the clock can hold, and each falls back to the
        // current time, the same as a missing "Date".
        EXPECT_EQ(FeatureFlags::decode(json::parse(text)).creationDate, clock.now()) << text;
    }
    EXPECT_THROW(FeatureFlags::decode(json::parse(R"({"Date": 1})")), FeatureFlagsDecodingError);
    // "Flags" must be an object, so a record without it or with a list fails.
    EXPECT_THROW(FeatureFlags::decode(json::parse(R"({"Flags": [1]})")), FeatureFlagsDecodingError);
}

TEST_F(FeatureFlagsRecordTest, FreshUntilExactlyOneHourAfterCreation) {
    FeatureFlags record{{}, clock.now()};
    EXPECT_TRUE(record.isFresh());
    clock.advanceSeconds(3599);
    EXPECT_TRUE(record.isFresh());
    clock.advanceSeconds(1);
    EXPECT_FALSE(record.isFresh());

    // A shelf life of 0 is stale at once, so freshness needs the age to be strictly below the
    // shelf life; at exactly 3600 of 3600 seconds the record is stale.
    const FeatureFlags zeroLife{{}, clock.now(), 0};
    EXPECT_FALSE(zeroLife.isFresh());
    const FeatureFlags sameMoment{{}, clock.now()};
    const FeatureFlags sameMomentToo{{}, clock.now()};
    // isNewer is strict, so equal dates give false, while record, made 3600 seconds earlier,
    // counts as older.
    EXPECT_FALSE(sameMoment.isNewer(sameMomentToo));
    EXPECT_TRUE(sameMoment.isNewer(record));
}

TEST_F(FeatureFlagsRecordTest, EncodingRoundTrips) {
    FeatureFlags record{{{FeatureFlagKey::testInt, FeatureFlagValue::integer(4)},
                         {FeatureFlagKey::testString, FeatureFlagValue::string("s")}},
                        clock.now()};
    const json coded = record.encode();
    EXPECT_EQ(coded["Flags"]["apps.ios.test-int"], 4);
    // shelfLife is not written out, so the decoded copy gets the default again; the round trip
    // goes through dump() and parse().
    EXPECT_FALSE(coded.contains("shelfLife"));
    EXPECT_EQ(FeatureFlags::decode(json::parse(coded.dump())), record);
}

}  // namespace
}  // namespace tolvane

/*
 * Checks the feature flag key and value types through their public functions. Dotted names map to
 * keys by exact, case-sensitive match and back again. JSON decodes to a value by trying boolean,
 * then integer, then double, then string. Encoding a value and decoding it keeps its case, except
 * that a double with no fraction comes back as an integer. Errors carry fixed messages that the
 * tests compare word for word. Values of different cases never compare equal, and two flags with
 * the same key hash alike whatever their values.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/flags/feature_flag_value.h"

namespace tolvane {
namespace {

using nlohmann::json;

TEST(FeatureFlagKeyTest, DottedNamesMatchExactly) {
    EXPECT_EQ(featureFlagKeyFromDottedName("apps.mac.machine-learning.enable"), FeatureFlagKey::macMachineLearningEnabled);
    EXPECT_EQ(featureFlagKeyFromDottedName("apps.ios.machine-learning.enable"), FeatureFlagKey::machineLearningEnabled);
    EXPECT_EQ(featureFlagKeyFromDottedName("apps.ios.auto-backup.video-max-size"),
              FeatureFlagKey::autoBackupVideoMaxFileSize);
    // Matching is exact, so a capital letter or a trailing space gives no key; names are neither
    // trimmed nor case-folded.
    EXPECT_EQ(featureFlagKeyFromDottedName("Apps.mac.machine-learning.enable"), std::nullopt);
    EXPECT_EQ(featureFlagKeyFromDottedName("apps.mac.machine-learning.enable "), std::nullopt);
    EXPECT_EQ(dottedName(FeatureFlagKey::macCopyLogsOnExit), "apps.mac.copy-logs-to-clipboard-on-exit");
    // Every key reads back from its own name.
    for (int i = 0; i <= static_cast<int>(FeatureFlagKey::testString); ++i) {
        const auto key = static_cast<FeatureFlagKey>(i);
        EXPECT_EQ(featureFlagKeyFromDottedName(dottedName(key)), key) << i;
    }
}

TEST(FeatureFlagKeyTest, DecodingErrorsNameTheProblem) {
    EXPECT_EQ(decodeFeatureFlagKey(json("apps.ios.test-int")), FeatureFlagKey::testInt);
    // The try/catch form, rather than EXPECT_THROW, lets the test also compare the message text;
    // FAIL() runs only if nothing was thrown.
    try {
        decodeFeatureFlagKey(json(4));
        FAIL() << "a number decoded as a key";
    } catch (const FeatureFlagKeyError& error) {
        EXPECT_STREQ(error.what(), "Feature flag key must be a String.");
    }
    try {
        decodeFeatureFlagKey(json("apps.ios.nope"));
        FAIL() << "an unknown name decoded as a key";
    } catch (const FeatureFlagKeyError& error) {
        EXPECT_STREQ(error.what(), "Unexpected feature flag key: apps.ios.nope");
    }
}

// Each case pins where decoding stops in that order. "2.0" becomes integer 2 because its fraction
// is zero. 1e300 and 18446744073709551615 do not fit in int64, so they fall through to double.
// Quoted text stays a string even when it looks like a number or a boolean. JSON 1 is read as an
// integer and never as true.
TEST(FeatureFlagValueTest, DecodeOrderIsBoolIntDoubleString) {
    const std::vector<std::pair<std::string, FeatureFlagValue>> cases{
        {"false", FeatureFlagValue::boolean(false)},
        {"true", FeatureFlagValue::boolean(true)},
        {"2", FeatureFlagValue::integer(2)},
        {"-7", FeatureFlagValue::integer(-7)},
        {"2.0", FeatureFlagValue::integer(2)},  // a zero fraction still reads as a whole number
        {"2.5", FeatureFlagValue::number(2.5)},
        {"1e300", FeatureFlagValue::number(1e300)},
        {"18446744073709551615", FeatureFlagValue::number(18446744073709551615.0)},  // past int64
        {"\"2\"", FeatureFlagValue::string("2")},
        {"\"true\"", FeatureFlagValue::string("true")},
        {"1", FeatureFlagValue::integer(1)},  // a number is never a boolean
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(FeatureFlagValue::decode(json::parse(text)), expected) << text;
    }
}

TEST(FeatureFlagValueTest, NullListAndObjectFail) {
    // null, arrays and objects match none of the four cases, so decoding throws rather than
    // yielding a default value.
    for (const char* text : {"null", "[1]", "{\"a\":1}"}) {
        EXPECT_THROW(FeatureFlagValue::decode(json::parse(text)), FeatureFlagValueError) << text;
    }
}

TEST(FeatureFlagValueTest, EncodeDecodeKeepsCaseExceptWholeDoubles) {
    const std::vector<std::pair<FeatureFlagValue, FeatureFlagValue>> cases{
        {FeatureFlagValue::boolean(true), FeatureFlagValue::boolean(true)},
        {FeatureFlagValue::integer(-3), FeatureFlagValue::integer(-3)},
        {FeatureFlagValue::number(0.1), FeatureFlagValue::number(0.1)},
        {FeatureFlagValue::string("x"), FeatureFlagValue::string("x")},
        {FeatureFlagValue::number(3.0), FeatureFlagValue::integer(3)},
    };
    // The value goes through dump() and parse(), so it is read back from text. number(3.0) comes
    // back as integer(3), the same as the "2.0" case in the decode-order test.
    for (const auto& [original, expected] : cases) {
        const auto text = original.encode().dump();
        EXPECT_EQ(FeatureFlagValue::decode(json::parse(text)), expected) << text;
    }
}

TEST(FeatureFlagValueTest, EqualityNeedsTheSameCase) {
    // Equality needs the same case, so integer 1 is unequal both to double 1.0 and to true.
    EXPECT_NE(FeatureFlagValue::integer(1), FeatureFlagValue::number(1.0));
    EXPECT_NE(FeatureFlagValue::integer(1), FeatureFlagValue::boolean(true));
    // 0.0 and -0.0 compare equal, so their hashes must match as well, or a hashed set could hold
    // both.
    EXPECT_EQ(FeatureFlagValue::number(0.0), FeatureFlagValue::number(-0.0));
    EXPECT_EQ(FeatureFlagValue::number(0.0).hash(), FeatureFlagValue::number(-0.0).hash());
}

TEST(FeatureFlagValueTest, Descriptions) {
    EXPECT_EQ(FeatureFlagValue::boolean(false).description(), "false");
    // A whole double still prints with ".0", which tells it apart in text from the integer case.
    EXPECT_EQ(FeatureFlagValue::number(3.0).description(), "3.0");
    EXPECT_EQ(FeatureFlagValue::number(2.5).description(), "2.5");
    EXPECT_EQ(FeatureFlagValue::integer(-12).description(), "-12");
    EXPECT_EQ(FeatureFlagValue::string("on").description(), "on");
}

TEST(FeatureFlagTest, SameKeyDifferentValuesAreUnequalButHashAlike) {
    const FeatureFlag on{FeatureFlagKey::testBoolean, FeatureFlagValue::boolean(true)};
    const FeatureFlag off{FeatureFlagKey::testBoolean, FeatureFlagValue::boolean(false)};
    EXPECT_NE(on, off);
    // Only the key feeds the hash, so on and off differ yet hash the same; equal hashes need not
    // mean equal flags.
    EXPECT_EQ(on.hash(), off.hash());
}

}  // namespace
}  // namespace tolvane

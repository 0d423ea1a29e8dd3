/*
 * Tests wholeNumberFromDouble and wholeNumberFromJSON. Each returns a value only when the input is
 * a whole number that the target type holds exactly, and otherwise returns a result that tests
 * false.
 */
#include "platform/checked_numbers.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(CheckedNumbersTest, DoublesConvertOnlyWhenWholeAndInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(wholeNumberFromDouble<int>(404.0), 404);
    // -2^31 and 2^31 - 1 are exact in a double, so both ends of int's range convert.
    EXPECT_EQ(wholeNumberFromDouble<int>(-2147483648.0), std::numeric_limits<int>::min());
    EXPECT_EQ(wholeNumberFromDouble<int>(2147483647.0), std::numeric_limits<int>::max());
    // -2^63 is a power of two, so it is exact in a double, and it is int64's minimum. 2^63,
    // refused below, is one past the maximum.
    EXPECT_EQ(wholeNumberFromDouble<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(wholeNumberFromDouble<std::uint64_t>(0.0), 0u);
    for (double refused : {404.5, 2147483648.0, -2147483649.0, 5e9, 1e300, -1e300, nan, infinity, -infinity}) {
        EXPECT_FALSE(wholeNumberFromDouble<int>(refused)) << refused;
    }
    EXPECT_FALSE(wholeNumberFromDouble<std::int64_t>(9223372036854775808.0));
    // 2^64 is one past uint64's maximum, and negatives never fit an unsigned target.
    EXPECT_FALSE(wholeNumberFromDouble<std::uint64_t>(18446744073709551616.0));
    EXPECT_FALSE(wholeNumberFromDouble<std::uint64_t>(-1.0));
}

TEST(CheckedNumbersTest, JSONNumbersConvertOnlyWhenTheTargetHoldsThem) {
    using nlohmann::json;
    EXPECT_EQ(wholeNumberFromJSON<int>(json(12)), 12);
    // A whole-valued JSON float converts just as a JSON integer does.
    EXPECT_EQ(wholeNumberFromJSON<int>(json(12.0)), 12);
    EXPECT_EQ(wholeNumberFromJSON<int>(json(-3)), -3);
    EXPECT_EQ(wholeNumberFromJSON<std::uint64_t>(json(std::numeric_limits<std::uint64_t>::max())),
              std::numeric_limits<std::uint64_t>::max());
    // Strings, null and booleans are refused even when they read as numbers, and so are integers
    // outside int's range, whether signed or unsigned.
    for (const json& refused : {json(5000000000LL), json(1e300), json(12.5), json("12"), json(nullptr), json(true),
                                json(std::numeric_limits<std::uint64_t>::max())}) {
        EXPECT_FALSE(wholeNumberFromJSON<int>(refused)) << refused.dump();
    }
    EXPECT_FALSE(wholeNumberFromJSON<std::uint32_t>(json(-1)));
    // uint64's maximum lies above int64's maximum, so the signed target refuses it.
    EXPECT_FALSE(wholeNumberFromJSON<std::int64_t>(json(std::numeric_limits<std::uint64_t>::max())));
}

}  // namespace
}  // namespace tolvane

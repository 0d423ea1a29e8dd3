/*
 * Tests Perishable against a ManualClock installed as the current clock. A value is fresh from its
 * creation date up to, but not at, creation plus shelf life; a zero or negative life is never
 * fresh. Freshness follows the clock when it is set back, and isNewer needs a strictly later
 * creation date. ResultProvider is checked through a small Operation whose Outcome is empty until
 * finished, then a success or a failure.
 */
#include "core/perishable.h"

#include <string>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Takes its creation date and shelf life in seconds from the test, so each test controls both.
class Cached final : public Perishable {
public:
    Cached(WallTime made, double life) : made_(made), life_(life) {}
    WallTime creationDate() const override { return made_; }
    double shelfLife() const override { return life_; }

private:
    WallTime made_;
    double life_;
};

class PerishableTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentClock(&clock_); }
    // Passing nullptr puts the default clock back for the tests that follow.
    void TearDown() override { setCurrentClock(nullptr); }
    ManualClock clock_;
};

TEST_F(PerishableTest, FreshUntilTheExpiryMomentItself) {
    const Cached value(clock_.now(), 600);
    EXPECT_TRUE(value.isFresh());
    // That is 599.999999999 seconds after creation, so the value is still fresh.
    clock_.advance(std::chrono::seconds(600) - std::chrono::nanoseconds(1));
    EXPECT_TRUE(value.isFresh());
    clock_.advance(std::chrono::nanoseconds(1));
    EXPECT_FALSE(value.isFresh());  // exactly at creation + shelf life
    clock_.advanceSeconds(1);
    EXPECT_FALSE(value.isFresh());
}

TEST_F(PerishableTest, ZeroOrNegativeShelfLifeIsNeverFresh) {
    EXPECT_FALSE(Cached(clock_.now(), 0).isFresh());
    EXPECT_FALSE(Cached(clock_.now(), -5).isFresh());
    // Even a creation date three seconds ahead of the clock does not make a negative life fresh.
    EXPECT_FALSE(Cached(clock_.now() + std::chrono::seconds(3), -5).isFresh());
}

TEST_F(PerishableTest, FreshnessFollowsTheWallClockSetBack) {
    const Cached value(clock_.now(), 10);
    clock_.advanceSeconds(20);
    EXPECT_FALSE(value.isFresh());
    // Setting the clock back to five seconds after creation makes the value fresh again, since
    // freshness is worked out on each call.
    clock_.setWallTime(value.creationDate() + std::chrono::seconds(5));
    EXPECT_TRUE(value.isFresh());
}

TEST_F(PerishableTest, NewerMeansStrictlyLaterCreation) {
    const Cached early(clock_.now(), 10);
    const Cached sameMoment(clock_.now(), 99);
    const Cached later(clock_.now() + std::chrono::milliseconds(1), 10);
    EXPECT_FALSE(early.isNewer(sameMoment));
    EXPECT_FALSE(sameMoment.isNewer(early));
    EXPECT_TRUE(later.isNewer(early));
    EXPECT_FALSE(early.isNewer(later));
}

class Operation final : public ResultProvider<std::string, int> {
public:
    std::optional<Outcome> result() const override { return result_; }
    void finish(Outcome outcome) { result_ = std::move(outcome); }

private:
    std::optional<Outcome> result_;
};

TEST(ResultProviderTest, EmptyUntilFinishedThenSuccessOrFailure) {
    Operation operation;
    EXPECT_FALSE(operation.result());
    operation.finish(Operation::Outcome::success("node"));
    ASSERT_TRUE(operation.result());
    EXPECT_TRUE(operation.result()->isSuccess());
    EXPECT_EQ(operation.result()->value(), "node");
    EXPECT_THROW((void)operation.result()->error(), std::bad_variant_access);

    operation.finish(Operation::Outcome::failure(409));
    EXPECT_TRUE(operation.result()->isFailure());
    EXPECT_EQ(operation.result()->error(), 409);
    // Outcomes compare by content: the failure now held differs from the earlier success.
    EXPECT_NE(*operation.result(), Operation::Outcome::success("node"));
}

}  // namespace
}  // namespace tolvane

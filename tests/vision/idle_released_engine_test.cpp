// Engines made on first use are let go once nothing has used them for the
// idle time, on the injected clock, and made again by the next use.

#include "vision/idle_released_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/clock.h"
#include "platform/executor.h"

namespace tolvane::vision {
namespace {

using std::chrono::seconds;
using std::chrono::milliseconds;

std::atomic<int> liveEngines{0};

struct CountedEngine {
    explicit CountedEngine(int number) : number(number) { ++liveEngines; }
    ~CountedEngine() { --liveEngines; }
    int number;
};

class IdleReleasedEngineTest : public ::testing::Test {
protected:
    void SetUp() override { liveEngines = 0; }

    // Moves the clock on and waits for the release it may have queued.
    void advance(std::chrono::nanoseconds by) {
        clock.advance(by);
        releaseOn.sync([] {});
    }

    IdleReleasedEngine<CountedEngine> makeEngine() {
        return IdleReleasedEngine<CountedEngine>(
            [this](std::string*) { return std::make_shared<CountedEngine>(++made); }, kIdle, releaseOn, &clock,
            [this] { ++afterRelease; });
    }

    static constexpr std::chrono::nanoseconds kIdle = seconds(30);
    ManualClock clock;
    SerialExecutor releaseOn{"idle-release-test"};
    int made = 0;
    int afterRelease = 0;
};

TEST_F(IdleReleasedEngineTest, GoesAfterTheIdleTimeAndComesBackWithTheNextUse) {
    auto engine = makeEngine();
    EXPECT_EQ(liveEngines, 0) << "nothing is made before the first use";
    { ASSERT_TRUE(engine.use(nullptr)); }
    EXPECT_EQ(liveEngines, 1);

    advance(kIdle - milliseconds(1));
    EXPECT_EQ(liveEngines, 1) << "kept while the idle time runs";
    EXPECT_EQ(afterRelease, 0);
    advance(milliseconds(1));
    EXPECT_EQ(liveEngines, 0) << "dropped once it has passed";
    EXPECT_EQ(afterRelease, 1);
    EXPECT_FALSE(engine.holdsEngine());

    {
        auto use = engine.use(nullptr);
        ASSERT_TRUE(use);
        EXPECT_EQ((*use)->number, 2) << "a new engine after the release";
    }
    EXPECT_EQ(engine.madeCount(), 2u);
    advance(kIdle);
    EXPECT_EQ(liveEngines, 0);
    EXPECT_EQ(afterRelease, 2);
}

TEST_F(IdleReleasedEngineTest, EachUseStartsTheIdleTimeAnew) {
    auto engine = makeEngine();
    { ASSERT_TRUE(engine.use(nullptr)); }
    advance(kIdle / 2);
    { ASSERT_TRUE(engine.use(nullptr)); }
    advance(kIdle / 2 + milliseconds(1));
    EXPECT_EQ(liveEngines, 1) << "the first use's idle time no longer counts";
    advance(kIdle / 2);
    EXPECT_EQ(liveEngines, 0);
    EXPECT_EQ(engine.madeCount(), 1u);
}

TEST_F(IdleReleasedEngineTest, IsKeptWhileAUseLastsHoweverLong) {
    auto engine = makeEngine();
    auto first = engine.use(nullptr);
    ASSERT_TRUE(first);
    {
        auto second = engine.use(nullptr);  // a second worker, ending first
        ASSERT_TRUE(second);
        EXPECT_EQ(&**second, &**first) << "workers at once share the one engine";
    }
    advance(kIdle * 10);
    EXPECT_EQ(liveEngines, 1) << "the first use still runs";
    EXPECT_EQ((*first)->number, 1);
    first.reset();
    advance(kIdle);
    EXPECT_EQ(liveEngines, 0);
}

TEST_F(IdleReleasedEngineTest, AnEngineThatCannotBeMadeIsNotTriedAgain) {
    int attempts = 0;
    IdleReleasedEngine<CountedEngine> engine(
        [&](std::string* error) {
            ++attempts;
            *error = "no model here";
            return std::shared_ptr<CountedEngine>();
        },
        kIdle, releaseOn, &clock);
    for (int use = 0; use < 3; ++use) {
        std::string error;
        EXPECT_FALSE(engine.use(&error));
        EXPECT_EQ(error, "no model here");
        advance(kIdle);
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "nothing to release, no timer";
}

TEST_F(IdleReleasedEngineTest, GoingAwayWhileTheIdleTimeRunsReleasesNothingLater) {
    {
        auto engine = makeEngine();
        { ASSERT_TRUE(engine.use(nullptr)); }
    }
    EXPECT_EQ(liveEngines, 0) << "the engine goes with its owner";
    advance(kIdle);
    EXPECT_EQ(afterRelease, 0);
}

}  // namespace
}  // namespace tolvane::vision

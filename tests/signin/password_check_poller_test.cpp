// The password poller against the stand-in, on a manual clock: the waits
// between questions, the timeout, stopping, and that neither a change of the
// wall clock nor a stopped loop's late answer disturbs a running loop.
#include "signin/password_check_poller.h"

#include <gtest/gtest.h>

#include "signin_standin_test.h"

namespace tolvane::test {
namespace {

using standin::Fault;

class PasswordCheckPollerTest : public SigninSheetStandinTest {
protected:
    // Runs the main queue until the poller has taken the answer to its
    // question: it either waits for its next one or has ended.
    void settle(const PasswordCheckPoller& poller) {
        ASSERT_TRUE(mainQueue().runUntil([&] { return clock.pendingAlarms() > 0 || !poller.isPolling(); }));
    }
    double secondsSince(MonoTime start) const {
        return std::chrono::duration<double>(clock.monotonicNow() - start).count();
    }

    // Lets the poller run until it ends; the seconds into the loop at which
    // each question went out.
    std::vector<double> runToEnd(PasswordCheckPoller& poller) {
        const MonoTime start = clock.monotonicNow();
        std::vector<double> askedAt{0};
        poller.startPolling();
        for (settle(poller); poller.isPolling(); settle(poller)) {
            clock.advanceSeconds(poller.currentDelay());
            mainQueue().runPending();  // the wait's end: the next question or the timeout
            if (poller.isPolling()) askedAt.push_back(secondsSince(start));
        }
        finishedAt = secondsSince(start);
        return askedAt;
    }

    double finishedAt = 0;
};

struct NoPasswordCase {
    const char* what;
    bool serviceFails;
};

void PrintTo(const NoPasswordCase& c, std::ostream* out) { *out << c.what; }

class PollerWithoutPassword : public PasswordCheckPollerTest, public ::testing::WithParamInterface<NoPasswordCase> {};

TEST_P(PollerWithoutPassword, WaitsGrowByFiveSecondsAMinuteAndGiveUpAt1800Seconds) {
    area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
    if (GetParam().serviceFails) standin.server().setFault(kLoginOptionsPath, Fault::failWith(500));
    PasswordCheckPoller poller("google@example.com");

    const auto askedAt = runToEnd(poller);

    // 5 s apart during the first minute, 10 s from 60 s, 15 s from 120 s ...
    const std::vector<double> firstMinutes{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80, 90, 100, 110, 120, 135};
    ASSERT_GE(askedAt.size(), firstMinutes.size());
    EXPECT_EQ(std::vector<double>(askedAt.begin(), askedAt.begin() + firstMinutes.size()), firstMinutes);
    // ... and 60 s apart once 660 s have passed; the last question before
    // 1800 s, the timeout noticed at the first test after it.
    EXPECT_EQ(askedAt[askedAt.size() - 1] - askedAt[askedAt.size() - 2], 60);
    EXPECT_EQ(askedAt.back(), 1760);
    EXPECT_EQ(askedAt.size(), 56u);
    EXPECT_EQ(finishedAt, 1820);
    EXPECT_EQ(requestsTo(kLoginOptionsPath), askedAt.size());
    EXPECT_TRUE(poller.didTimeout());
    EXPECT_FALSE(poller.hasPassword());
    EXPECT_FALSE(poller.isPolling());
    EXPECT_EQ(poller.currentDelay(), 60);
}

INSTANTIATE_TEST_SUITE_P(Answers, PollerWithoutPassword,
                         ::testing::Values(NoPasswordCase{"no password yet", false},
                                           NoPasswordCase{"the service fails", true}),
                         [](const auto& info) { return info.param.serviceFails ? "ServiceFails" : "NoPasswordYet"; });

TEST_F(PasswordCheckPollerTest, StartingAgainAfterTheTimeoutCountsAFresh1800Seconds) {
    area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
    PasswordCheckPoller poller("google@example.com");
    runToEnd(poller);
    ASSERT_TRUE(poller.didTimeout());
    const std::size_t before = requestsTo(kLoginOptionsPath);

    const auto askedAt = runToEnd(poller);

    EXPECT_EQ(askedAt.size(), 56u);
    EXPECT_EQ(finishedAt, 1820);
    EXPECT_EQ(requestsTo(kLoginOptionsPath), before + 56);
    EXPECT_TRUE(poller.didTimeout());
}

TEST_F(PasswordCheckPollerTest, APasswordSetWhilePollingEndsTheLoopAtTheNextQuestion) {
    area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
    PasswordCheckPoller poller("google@example.com");
    poller.startPolling();
    poller.startPolling();  // a second start while polling starts no second loop
    settle(poller);
    ASSERT_EQ(requestsTo(kLoginOptionsPath), 1u);

    area->addAccount({.email = "google@example.com", .password = "new"});
    clock.advanceSeconds(5);
    mainQueue().runPending();
    settle(poller);

    EXPECT_TRUE(poller.hasPassword());
    EXPECT_FALSE(poller.isPolling());
    EXPECT_FALSE(poller.didTimeout());
    EXPECT_EQ(poller.currentDelay(), 5);
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 2u);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(PasswordCheckPollerTest, StoppingWhileWaitingAsksNoMore) {
    area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
    PasswordCheckPoller poller("google@example.com");
    poller.startPolling();
    settle(poller);

    poller.stopPolling();
    clock.advanceSeconds(600);
    mainQueue().runPending();

    EXPECT_EQ(requestsTo(kLoginOptionsPath), 1u);
    EXPECT_FALSE(poller.isPolling());
    EXPECT_FALSE(poller.didTimeout());
    EXPECT_FALSE(poller.hasPassword());
    EXPECT_FALSE(poller.pollingTask().has_value());
}

TEST_F(PasswordCheckPollerTest, AWallClockChangeNeitherEndsNorStretchesTheLoop) {
    area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
    PasswordCheckPoller poller("google@example.com");
    poller.startPolling();
    settle(poller);

    // The user sets the system clock two hours ahead: only the monotonic
    // time counts, so the next question still goes out 5 s later.
    clock.setWallTime(clock.now() + std::chrono::hours(2));
    clock.advanceSeconds(5);
    mainQueue().runPending();
    settle(poller);

    EXPECT_TRUE(poller.isPolling());
    EXPECT_FALSE(poller.didTimeout());
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 2u);
    poller.stopPolling();
}

// The order in which answers arrive decides these; a scripted question
// makes it exact.
class ScriptedPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
    }
    void TearDown() override {
        mainQueue().runPending();
        setCurrentClock(nullptr);
    }
    PasswordCheckPoller::Question question() {
        return [this](const std::string&, std::function<void(std::optional<bool>)> answer) {
            pending.push_back(std::move(answer));
        };
    }
    void answer(std::size_t which, std::optional<bool> value) {
        pending.at(which)(value);
        mainQueue().runPending();
    }

    ManualClock clock;
    std::vector<std::function<void(std::optional<bool>)>> pending;
};

TEST_F(ScriptedPollerTest, AStoppedLoopsLateAnswerLeavesTheNewLoopRunning) {
    PasswordCheckPoller poller("google@example.com", clock, question());
    poller.startPolling();
    poller.stopPolling();
    poller.startPolling();
    ASSERT_EQ(pending.size(), 2u);
    const auto newLoop = poller.pollingTask();

    answer(1, false);  // the new loop's answer: wait 5 s
    answer(0, true);   // the old loop's answer comes late

    EXPECT_TRUE(poller.isPolling());
    EXPECT_FALSE(poller.hasPassword());
    EXPECT_EQ(poller.pollingTask(), newLoop);
    clock.advanceSeconds(5);
    mainQueue().runPending();
    EXPECT_EQ(pending.size(), 3u);  // the new loop asked again, once
    EXPECT_TRUE(poller.isPolling());
}

TEST_F(ScriptedPollerTest, AnAnswerToAStoppedQuestionStillCountsButAsksNoMore) {
    PasswordCheckPoller poller("google@example.com", clock, question());
    poller.startPolling();
    poller.stopPolling();

    answer(0, false);
    EXPECT_FALSE(poller.isPolling());
    EXPECT_EQ(clock.pendingAlarms(), 0u);

    poller.startPolling();
    clock.advanceSeconds(70);
    poller.stopPolling();
    answer(1, true);  // asked at 0 s of the new loop
    EXPECT_TRUE(poller.hasPassword());
    EXPECT_FALSE(poller.isPolling());
    EXPECT_EQ(pending.size(), 2u);
}

TEST_F(ScriptedPollerTest, AnAnswerAfterThePollerIsGoneIsDropped) {
    auto poller = std::make_unique<PasswordCheckPoller>("google@example.com", clock, question());
    int changes = 0;
    poller->setOnChange([&] { ++changes; });
    poller->startPolling();
    const int changesWhilePolling = changes;
    poller.reset();

    answer(0, false);  // would arm a wait on a freed poller

    EXPECT_EQ(changes, changesWhilePolling);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(ScriptedPollerTest, TimeTheMachineSleptCountsTowardsTheThirtyMinutes) {
    PasswordCheckPoller poller("google@example.com", clock, question());
    poller.startPolling();
    answer(0, false);  // asked at 0 s: the next question 5 s later

    // The lid closes for 40 minutes during the wait. The wait itself does not
    // count sleep, so it still ends 5 awake seconds later; the loop then sees
    // that more than 1800 s have passed and gives up instead of asking.
    clock.suspend(std::chrono::minutes(40));
    clock.advanceSeconds(5);
    mainQueue().runPending();

    EXPECT_TRUE(poller.didTimeout());
    EXPECT_FALSE(poller.isPolling());
    EXPECT_EQ(pending.size(), 1u);
}

TEST(ManualClockSuspend, MovesWallAndBootTimeButNoAlarm) {
    ManualClock clock;
    bool fired = false;
    clock.callAt(clock.monotonicNow() + std::chrono::seconds(1), [&] { fired = true; });
    const auto mono = clock.monotonicNow();
    const auto boot = clock.sinceBootNow();
    const auto wall = clock.now();
    clock.suspend(std::chrono::hours(1));
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.monotonicNow(), mono);
    EXPECT_EQ(clock.sinceBootNow() - boot, std::chrono::hours(1));
    EXPECT_EQ(clock.now() - wall, std::chrono::hours(1));
    clock.advanceSeconds(2);
    EXPECT_TRUE(fired);
    EXPECT_EQ(clock.sinceBootNow() - boot, std::chrono::hours(1) + std::chrono::seconds(2));
}

TEST(SystemClockBootTime, CountsAtLeastAsFastAsTheMonotonicTime) {
    SystemClock clock;
    const auto boot = clock.sinceBootNow();
    const auto mono = clock.monotonicNow();
    // Both are read again; time since boot never falls behind what the
    // monotonic clock saw pass (it also counts suspend).
    const auto monoPassed = clock.monotonicNow() - mono;
    const auto bootPassed = clock.sinceBootNow() - boot;
    EXPECT_GE(bootPassed + std::chrono::microseconds(50), std::chrono::duration_cast<BootTime>(monoPassed));
    EXPECT_GT(boot.count(), 0);
}

TEST(PasswordCheckPollerDelays, FollowTheStepsOfTheWaitTable) {
    const std::vector<std::pair<double, double>> table{{0, 5},     {59.9, 5},  {60, 10},   {119, 10}, {120, 15},
                                                       {599, 50},  {600, 55},  {660, 60},  {1799, 60}, {-3, 5}};
    for (const auto& [elapsed, delay] : table) EXPECT_EQ(PasswordCheckPoller::delayAfter(elapsed), delay) << elapsed;
}

}  // namespace
}  // namespace tolvane::test

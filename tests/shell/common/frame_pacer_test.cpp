#include "shell/common/frame_pacer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"

namespace tolvane::shell {
namespace {

// Frames come by a clock the test moves: no test waits for one.
class FramePacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
    }
    void TearDown() override {
        mainQueue().runPending();
        setCurrentClock(nullptr);
    }

    ManualClock clock;
};

// While uploads drain, the window's views (grid, source list, tray line,
// pane bar) are asked for frames in the same turns: their frames fall due
// together and run in one turn of the main queue, not one each (a timer,
// a wake-up of the clock's thread and a main-queue task per view and
// frame), however many views wait.
class FramePacersDueTogether : public FramePacerTest, public ::testing::WithParamInterface<int> {};

TEST_P(FramePacersDueTogether, RunInOneTurn) {
    std::vector<int> frames(static_cast<std::size_t>(GetParam()), 0);
    std::vector<std::unique_ptr<FramePacer>> pacers;
    for (auto& count : frames) pacers.push_back(std::make_unique<FramePacer>([&count] { ++count; }));
    for (auto& pacer : pacers) pacer->request();
    mainQueue().runPending();  // the first frames, at the end of the turn
    for (auto& pacer : pacers) pacer->request();
    EXPECT_EQ(mainQueue().runPending(), 0u) << "the next frames wait for the interval";

    clock.advance(FramePacer::kInterval);
    EXPECT_EQ(mainQueue().runPending(), 1u) << "one turn for every frame due";
    for (const int count : frames) EXPECT_EQ(count, 2);

    // Again, a frame later: the pacers stay together.
    for (auto& pacer : pacers) pacer->request();
    clock.advance(FramePacer::kInterval);
    EXPECT_EQ(mainQueue().runPending(), 1u);
    for (const int count : frames) EXPECT_EQ(count, 3);
}

INSTANTIATE_TEST_SUITE_P(Views, FramePacersDueTogether, ::testing::Values(2, 4, 16));

// Sharing the timer never runs a frame early: each pacer's next frame waits
// for its own interval since its last one.
TEST_F(FramePacerTest, EachPacerKeepsItsOwnIntervalAndAGoneOneNeverRuns) {
    int a = 0, b = 0, c = 0;
    FramePacer first([&] { ++a; });
    FramePacer second([&] { ++b; });
    auto third = std::make_unique<FramePacer>([&] { ++c; });
    first.request();
    third->request();
    mainQueue().runPending();
    clock.advance(std::chrono::milliseconds(5));
    second.request();
    mainQueue().runPending();
    ASSERT_EQ(a + b + c, 3);

    first.request();
    second.request();
    third->request();
    third.reset();  // its frame goes with it
    clock.advance(FramePacer::kInterval - std::chrono::milliseconds(5));
    mainQueue().runPending();
    EXPECT_EQ(a, 2) << "due a frame after its last";
    EXPECT_EQ(b, 1) << "its frame is due 5 ms later";
    clock.advance(std::chrono::milliseconds(4));
    mainQueue().runPending();
    EXPECT_EQ(b, 1);
    clock.advance(std::chrono::milliseconds(1));
    mainQueue().runPending();
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 1) << "a pacer destroyed while waiting never runs";

    // Asked during another's frame, a pacer still gets its own.
    FramePacer chained([&] { ++c; });
    chained.request();
    mainQueue().runPending();
    FramePacer asker([&] { chained.request(); });
    asker.request();
    mainQueue().runPending();
    EXPECT_EQ(c, 2);
    clock.advance(FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(c, 3) << "the frame asked from another frame ran";
}

}  // namespace
}  // namespace tolvane::shell

// A thumbnailer that hangs is killed at its time limit: the limit's alarm
// fires on the test's thread while the caller waits on another.

#include <atomic>
#include <csignal>
#include <thread>

#include "fake_thumbnailer_fixture.h"

namespace tolvane::test {
namespace {

TEST_F(ExternalThumbnailerTest, AThumbnailerThatHangsIsKilledAtTheTimeLimit) {
    // The script leaves a helper in its group, as thumbnailers that call
    // other programs do; both must go.
    installFake("sleep 1000 & echo $! > '" + (dir_ / "helper").string() + "'; echo $$ > '" + (dir_ / "pid").string() +
                "'; wait");
    ManualClock clock;
    const auto thumbnailer = makeThumbnailer(&clock);
    std::optional<fs::path> made = fs::path("unset");
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        made = thumbnailer.thumbnailFor(video_, 128);
        finished = true;
    });
    // Waits for the script to have started (no timer involved), then lets
    // the limit pass on the test's clock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((clock.pendingAlarms() == 0 || !fs::exists(dir_ / "pid") || readAll(dir_ / "pid").empty()) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    ASSERT_EQ(clock.pendingAlarms(), 1u);
    EXPECT_FALSE(finished.load()) << "it waits for the thumbnailer";
    clock.advance(std::chrono::seconds(9));
    EXPECT_FALSE(finished.load()) << "not before the limit";
    clock.advance(std::chrono::seconds(1));
    while (!finished.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (!finished.load()) {
        ADD_FAILURE() << "the thumbnailer outlived its limit";
        ::kill(-std::stoi(readAll(dir_ / "pid")), SIGKILL);
    }
    worker.join();
    EXPECT_FALSE(made);
    EXPECT_TRUE(fs::exists(failureEntry()));
    EXPECT_EQ(clock.pendingAlarms(), 0u);
    const pid_t pid = std::stoi(readAll(dir_ / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "the thumbnailer was reaped";
    // The helper was killed with the group; once dead it is at most a zombie.
    const pid_t helper = std::stoi(readAll(dir_ / "helper"));
    std::string state = "R";
    while (std::chrono::steady_clock::now() < giveUp) {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) break;
        state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z" || state == "X") break;
        std::this_thread::yield();
    }
    EXPECT_TRUE(state == "Z" || state == "X" || !fs::exists("/proc/" + std::to_string(helper))) << state;
}

}  // namespace
}  // namespace tolvane::test

// The desktop's keyring daemon stopped (SIGSTOP) and resumed: the store
// says it does not answer when the short wait passes on the clock, a write
// asked for meanwhile is never carried out by the daemon once it resumes,
// and only when asked again is the keyring used again.

#include <csignal>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/secret_store.h"
#include "platform/time_limited_secret_store.h"

namespace tolvane {
namespace {

// Resumes the daemon however the test ends: other tests share it.
class StoppedDaemon {
public:
    explicit StoppedDaemon(pid_t daemon) : daemon_(daemon) { stopped_ = ::kill(daemon_, SIGSTOP) == 0; }
    ~StoppedDaemon() { resume(); }
    StoppedDaemon(const StoppedDaemon&) = delete;
    StoppedDaemon& operator=(const StoppedDaemon&) = delete;
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) ::kill(daemon_, SIGCONT);
        stopped_ = false;
    }

private:
    pid_t daemon_;
    bool stopped_ = false;
};

TEST(SilentKeyringTest, AStoppedDaemonIsSaidAndServesNothingGivenUpOnWhenItResumes) {
    const char* daemonText = std::getenv("TOLVANE_TEST_KEYRING_DAEMON");
    if (daemonText == nullptr) GTEST_SKIP() << "needs the test keyring's daemon (scripts/with-test-keyring.sh)";
    const pid_t daemon = static_cast<pid_t>(std::atol(daemonText));
    ASSERT_GT(daemon, 0);

    std::random_device device;
    const SecretAttributes item{{kSecretApplicationAttribute, "com.tolvane.test.silent." + std::to_string(device())},
                                {kSecretAccountAttribute, "login"}};
    ManualClock clock;
    auto libsecret = std::make_shared<LibsecretStore>();
    TimeLimitedSecretStore store(libsecret, TimeLimitedSecretStore::defaultLimit, &clock);
    ASSERT_TRUE(store.store(item, "silent keyring test", "before").ok());

    {
        StoppedDaemon stopped(daemon);
        ASSERT_TRUE(stopped.stopped());
        auto write = std::async(std::launch::async, [&] { return store.store(item, "silent keyring test", "after"); });
        // Its limits are set before the call goes out (no waiting on time).
        while (clock.pendingAlarms() < 2) std::this_thread::yield();
        clock.advance(TimeLimitedSecretStore::defaultAnswerLimit);
        const auto outcome = write.get();  // ends on the clock, while the daemon is still stopped
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, SecretStoreErrorCode::notAnswering);
        EXPECT_FALSE(store.lookup(item).ok()) << "not asked again until the person asks";
    }

    // Resumed: the write given up on was never sent, so it is not carried out.
    store.tryAgain();
    const auto read = store.lookup(item);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(read.value(), "before");
    EXPECT_TRUE(store.remove(item).ok());
}

}  // namespace
}  // namespace tolvane

// An object that owns an executor may lose its last reference in one of that
// executor's own tasks (a completion that held it). Its destructor then runs
// on the executor's thread, which cannot join itself.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "platform/executor.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Owns an executor declared after a member its tasks use, as owners do: the
// executor goes first, and what it still runs sees the member alive.
struct Owner {
    std::shared_ptr<std::atomic<int>> ranAfterTheOwnerWent = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<int> member = std::make_unique<int>(7);
    std::unique_ptr<ThreadPoolExecutor> executor;
};

class ExecutorLastReference : public ::testing::TestWithParam<int> {
protected:
    static std::unique_ptr<ThreadPoolExecutor> make(int width) {
        if (width == 1) return std::make_unique<SerialExecutor>("last reference");
        return std::make_unique<ConcurrentExecutor>("last reference", static_cast<std::size_t>(width));
    }
};

TEST_P(ExecutorLastReference, ATaskMayDropTheLastReferenceToItsExecutorsOwner) {
    auto owner = std::make_shared<Owner>();
    owner->executor = make(GetParam());
    std::promise<void> callerLetGo;
    auto letGo = callerLetGo.get_future().share();
    std::promise<void> ownerGone;
    auto gone = ownerGone.get_future();
    std::atomic<int> membersSeen{0};
    const auto counter = owner->ranAfterTheOwnerWent;

    ThreadPoolExecutor& executor = *owner->executor;
    executor.async([keep = owner, letGo, &ownerGone]() mutable {
        letGo.wait();
        keep.reset();  // the owner and its executor end here, on the executor's own thread
        ownerGone.set_value();
    });
    // Queued behind the task that ends the owner: they still run, and see
    // the owner's members, as they would had the owner gone elsewhere.
    for (int i = 0; i < 3; ++i) {
        executor.async([raw = owner.get(), &membersSeen, counter] {
            if (raw->member && *raw->member == 7) ++membersSeen;
            ++*counter;
        });
    }
    owner.reset();
    callerLetGo.set_value();
    ASSERT_EQ(gone.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(membersSeen.load(), 3);
    EXPECT_EQ(counter->load(), 3);
}

INSTANTIATE_TEST_SUITE_P(SerialAndConcurrent, ExecutorLastReference, ::testing::Values(1, 3));

}  // namespace
}  // namespace tolvane

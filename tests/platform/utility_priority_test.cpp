// Work that yields without starving: a thread lowered to the utility
// priority has nice 10 and SCHED_BATCH as the kernel reports them, its
// caller's thread keeps its own, and a thread already lower is not raised.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/background_priority.h"

namespace tolvane {
namespace {

struct Reported {
    int nice = 0;
    int policy = -1;
};

// The calling thread's nice value and policy from /proc (stat fields 19 and 41).
Reported fromProc() {
    std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the command name
    std::string field;
    Reported reported;
    for (int number = 3; fields >> field; ++number) {
        if (number == 19) reported.nice = std::stoi(field);
        if (number == 41) reported.policy = std::stoi(field);
    }
    return reported;
}

template <typename Work>
auto onANewThread(Work work) {
    decltype(work()) result{};
    std::thread([&] { result = work(); }).join();
    return result;
}

TEST(UtilityPriorityTest, TheThreadRunsAtNiceTenInTheBatchPolicyAndItsCallerDoesNot) {
    const Reported before = fromProc();
    const auto lowered = onANewThread([] {
        const bool done = lowerThisThreadToUtility();
        return std::pair{done, fromProc()};
    });
    EXPECT_TRUE(lowered.first);
    EXPECT_EQ(lowered.second.nice, std::max(before.nice, kUtilityNice));
    EXPECT_EQ(lowered.second.policy, SCHED_BATCH);
    EXPECT_EQ(fromProc().nice, before.nice);
    EXPECT_EQ(fromProc().policy, before.policy);
}

TEST(UtilityPriorityTest, AThreadAlreadyLowerIsNotRaised) {
    const auto reported = onANewThread([] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15);
        const sched_param none{};
        ::sched_setscheduler(::gettid(), SCHED_IDLE, &none);
        lowerThisThreadToUtility();
        return std::pair{fromProc(), thisThreadNice()};
    });
    EXPECT_EQ(reported.first.nice, 15);
    EXPECT_EQ(reported.second, 15);
    EXPECT_EQ(reported.first.policy, SCHED_IDLE);
}

}  // namespace
}  // namespace tolvane

// Other processes of the user cannot read the application's memory or
// environment through /proc, nor attach to it, and it leaves no core file,
// unless a debugger is asked for with TOLVANE_ALLOW_DEBUGGER=1.
#include "platform/process_privacy.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace tolvane {
namespace {

// In a fresh child: its core size limit raised as far as it may go, exits
// after the call with its dumpable flag (0 or 1) plus 2 when a core could
// still be written (a core size above 0); 9 when the call failed.
TEST(ProcessPrivacyChild, DISABLED_KeepsItselfFromOtherProcesses) {
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) ::_exit(8);
    core.rlim_cur = core.rlim_max;
    if (::setrlimit(RLIMIT_CORE, &core) != 0) ::_exit(8);
    if (!keepProcessFromOtherProcesses()) ::_exit(9);
    if (::getrlimit(RLIMIT_CORE, &core) != 0) ::_exit(8);
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) + (core.rlim_cur > 0 ? 2 : 0));
}

TEST(ProcessPrivacy, TheProcessIsDumpableAndLeavesACoreOnlyWhenADebuggerIsAskedFor) {
    struct Case {
        const char* name;
        std::optional<std::string> allowDebugger;
        bool asked;
    };
    const Case cases[] = {
        {"nothing asked", std::nullopt, false},
        {"a debugger asked for", "1", true},
        {"another value", "yes", false},
    };
    // A debugger asked for, the core size is left as the child had it:
    // above 0 unless this process may not have a core at all.
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    const int coreWhenAsked = core.rlim_max > 0 ? 2 : 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = test::runTestInChild("ProcessPrivacyChild.DISABLED_KeepsItselfFromOtherProcesses",
                                                 {{"TOLVANE_ALLOW_DEBUGGER", c.allowDebugger}});
        EXPECT_EQ(result.exitCode, c.asked ? 1 + coreWhenAsked : 0) << result.output;
    }
}

// The environment's text itself is overwritten: /proc/<pid>/environ shows
// the start's block whatever unsetenv did to the process's list.
TEST(ProcessPrivacyChild, DISABLED_TakesAVariableOutOfTheEnvironmentBlock) {
    const auto block = [] {
        std::ifstream file("/proc/self/environ", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    if (block().find("value-of-the-test-71c2") == std::string::npos) ::_exit(2);
    const auto taken = takeFromEnvironment({"TOLVANE_TEST_TAKEN", "TOLVANE_TEST_ABSENT"});
    if (taken.size() != 1 || taken.at("TOLVANE_TEST_TAKEN") != "value-of-the-test-71c2") ::_exit(3);
    if (::getenv("TOLVANE_TEST_TAKEN") != nullptr) ::_exit(4);
    if (block().find("value-of-the-test-71c2") != std::string::npos) ::_exit(5);
    if (block().find("TOLVANE_TEST_LEFT=left-alone") == std::string::npos) ::_exit(6);
    ::_exit(0);
}

TEST(ProcessPrivacy, ATakenVariableIsGoneFromTheEnvironmentOthersRead) {
    const auto result = test::runTestInChild("ProcessPrivacyChild.DISABLED_TakesAVariableOutOfTheEnvironmentBlock",
                                             {{"TOLVANE_TEST_TAKEN", "value-of-the-test-71c2"},
                                              {"TOLVANE_TEST_LEFT", "left-alone"}});
    // 3: the value not handed back; 4: still in getenv; 5: still in
    // /proc/self/environ; 6: a neighbour damaged.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace tolvane

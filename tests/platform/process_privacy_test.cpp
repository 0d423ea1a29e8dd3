// Other processes of the user cannot read the application's memory or
// environment through /proc, nor attach to it, unless a debugger is asked
// for with TOLVANE_ALLOW_DEBUGGER=1.
#include "platform/process_privacy.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace tolvane {
namespace {

// In a fresh child: exits with its dumpable flag after the call (0 or 1),
// 9 when the call failed.
TEST(ProcessPrivacyChild, DISABLED_KeepsItselfFromOtherProcesses) {
    if (!keepProcessFromOtherProcesses()) ::_exit(9);
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
}

TEST(ProcessPrivacy, TheProcessIsDumpableOnlyWhenADebuggerIsAskedFor) {
    struct Case {
        const char* name;
        std::optional<std::string> allowDebugger;
        int dumpable;
    };
    const Case cases[] = {
        {"nothing asked", std::nullopt, 0},
        {"a debugger asked for", "1", 1},
        {"another value", "yes", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = test::runTestInChild("ProcessPrivacyChild.DISABLED_KeepsItselfFromOtherProcesses",
                                                 {{"TOLVANE_ALLOW_DEBUGGER", c.allowDebugger}});
        EXPECT_EQ(result.exitCode, c.dumpable) << result.output;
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

#pragma once
// Runs this test executable again as a child process, for tests that need a
// fresh process: a value read back after a restart, or an environment that
// libraries read once per process (the D-Bus session address).

#include <map>
#include <optional>
#include <string>

namespace tolvane::test {

struct ChildResult {
    int exitCode = -1;    // -1 when the child did not exit normally
    std::string output;   // what it wrote to stdout
};

// Runs the test named `testName` ("Suite.Name", disabled ones included) in a
// child process. `environment` adds or replaces variables (a none value
// removes one); everything else is inherited.
ChildResult runTestInChild(const std::string& testName,
                           const std::map<std::string, std::optional<std::string>>& environment);

}  // namespace tolvane::test

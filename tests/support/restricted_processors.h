#pragma once
// Runs a few lines in a forked child whose CPU affinity holds only some of
// this process's processors, as `taskset -c` would start the program: what
// a pool sized by the usable processors sizes itself to there.

#include <functional>
#include <optional>

namespace tolvane::test {

// Forks; the child keeps the first `processors` processors of this
// process's affinity and exits with what `body` returns (0..255). Nothing
// when this process has fewer processors, or the child could not run (the
// reason in a test failure).
std::optional<int> exitCodeOnProcessors(int processors, const std::function<int()>& body);

}  // namespace tolvane::test

#pragma once
// Runs another program with a time limit, for helpers that may hang on a
// hostile file (thumbnailers). The program gets its arguments as a vector
// (never a shell), /dev/null for its standard streams, no other open file
// of ours, and a process group of its own; on overrun the whole group is
// killed. The limit is kept by the given clock, so tests move it. Blocks
// the calling thread until the program ends: never call it on the main
// thread.

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tolvane {

struct ProcessOutcome {
    enum class Kind { exited, killedOnTimeLimit, endedBySignal, notStarted };
    Kind kind = Kind::notStarted;
    int exitStatus = -1;
    bool succeeded() const { return kind == Kind::exited && exitStatus == 0; }
};

// `arguments[0]` is looked up on PATH when it has no slash.
ProcessOutcome runWithTimeLimit(const std::vector<std::string>& arguments, std::chrono::nanoseconds limit,
                                Clock& clock = currentClock());

}  // namespace tolvane

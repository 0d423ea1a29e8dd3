#pragma once
// What this process keeps from other processes of the same user: a secret
// handed in through the environment (the service's consumer secret) is
// taken out of it once read, so /proc/<pid>/environ no longer shows it,
// and the process is made not dumpable (PR_SET_DUMPABLE 0), so no other
// process of the user reads its memory, its environment or its open files
// through /proc, or attaches a debugger to it; nor does it leave a core
// file (its core size limit is 0 as well: a system may write the core of a
// process that is not dumpable). TOLVANE_ALLOW_DEBUGGER=1 keeps it dumpable
// and its core size as it was, for a person debugging it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Removes each of `names` from the environment and overwrites its text where
// it lay (the start's environment block, which /proc shows whatever
// unsetenv does); returns the values found, by name. Only before any other
// thread runs: the environment is not for changing while others read it.
std::map<std::string, std::string> takeFromEnvironment(const std::vector<std::string_view>& names);

// PR_SET_DUMPABLE 0 and a core size limit of 0 unless TOLVANE_ALLOW_DEBUGGER
// is "1"; false when the kernel refused either.
bool keepProcessFromOtherProcesses();

}  // namespace tolvane

#pragma once
// The memory a program holds with its helper processes: the resident set
// of a process and of every process descended from it (the window's
// picture workers), read from /proc, summed.

#include <sys/types.h>

namespace tolvane::bench {

struct ProcessTreeMemory {
    double residentMiB = 0;
    int processes = 0;
};

// The resident memory of `root` and all its descendants, and how many they
// are; none when `root` is gone.
ProcessTreeMemory processTreeMemory(pid_t root);

}  // namespace tolvane::bench

#pragma once
// Process-wide settings of the C library's allocator for a program that
// moves many small HTTP exchanges on several threads.
//
// Lets each allocation arena keep up to 2 MiB of freed memory for reuse, and
// serves blocks below 1 MiB from the arenas. glibc's defaults hand memory
// back to the kernel as soon as 128 KiB lie free at an arena's top; libcurl
// frees its transfer buffer at the end of every exchange, so with the
// defaults each request gave pages back and faulted them in again: about a
// third of the request queue's CPU.
//
// A program's main() calls keepFreedMemoryForReuse() once, before it starts
// any thread: the setting changes the allocator's state, which other
// threads must not be using meanwhile. Libraries never call it. A setting
// the host chose itself (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ or
// the matching GLIBC_TUNABLES entry) is left as the host set it.

namespace tolvane {

// Which of the two settings keepFreedMemoryForReuse() may make, given the
// environment variables (null: not set).
struct AllocatorTuning {
    bool mapThreshold = false;
    bool trimThreshold = false;
    bool operator==(const AllocatorTuning&) const = default;
};
AllocatorTuning allocatorTuningFor(const char* mapThresholdVariable, const char* trimThresholdVariable,
                                   const char* glibcTunables);

// Applies what allocatorTuningFor() allows for this process's environment;
// more calls do nothing. Returns what the first call applied.
AllocatorTuning keepFreedMemoryForReuse();

// Gives the free memory of every allocation arena back to the system
// (malloc_trim): for a program that goes idle after a burst of work on many
// threads, whose arenas otherwise keep what the burst freed for good.
void returnFreedMemoryToTheSystem();

}  // namespace tolvane

#pragma once
// Work nobody waits for (the analysis of uploaded photos) runs at the
// lowest priority Linux offers an unprivileged process, so it takes only
// the processor time and disk reads that the uploads, the window and the
// rest of the desktop leave: nice 19, the SCHED_IDLE policy, and the idle
// I/O class for its reads. A thread or process lowered so stays lowered:
// an unprivileged one cannot raise its priority back (RLIMIT_NICE is 0 on
// a usual desktop), so only threads and processes that do nothing else are
// lowered, and none that holds a lock the window's thread takes.

namespace tolvane {

// What lowerThisThreadToBackground() managed: each part is tried even when
// another failed (a container may forbid one).
struct BackgroundPriority {
    bool nice = false;       // nice 19
    bool idlePolicy = false; // SCHED_IDLE
    bool idleIo = false;     // I/O class idle
    bool operator==(const BackgroundPriority&) const = default;
};

// Lowers the calling thread (on Linux each thread has its own nice value,
// policy and I/O priority; threads it starts afterwards inherit them).
// Called before a process starts its threads, it lowers the whole process.
BackgroundPriority lowerThisThreadToBackground();

}  // namespace tolvane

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

// Work that should yield to what a person waits for but may still take a
// lock such a thread takes (a log, a short list): nice 10 and SCHED_BATCH
// keep the thread in the fair scheduler (unlike SCHED_IDLE, a holder of
// such a lock still gets the processor within a few milliseconds), while
// the uploads and the window's thread get about nine times its share when
// they compete and are never preempted by its wake-ups.
inline constexpr int kUtilityNice = 10;

// Lowers the calling thread to at least kUtilityNice, and from the normal
// policy to SCHED_BATCH (one already lower stays so). True when the
// thread's nice value is now kUtilityNice or more.
bool lowerThisThreadToUtility();
// The nice value of the calling thread, read back from the kernel.
int thisThreadNice();

}  // namespace tolvane

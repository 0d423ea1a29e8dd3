#pragma once
// Gives the allocator's freed memory back to the system once a burst of work
// is over, not at the end of each of its parts.
//
// glibc keeps what a thread frees in that thread's arena for reuse, and only
// malloc_trim() hands pages inside an arena back. A burst such as the
// account's refresh runs in steps on many threads (replies read and parsed,
// rows stored, the source list's tree read again from the store once they
// are saved); a trim at the end of one step leaves the freed memory of the
// steps after it resident for the whole session. Each step that may end a
// burst calls burstEnded(); the memory goes back once `quiet` has passed
// without another, on `runOn` (a trim walks every arena: never on the
// clock's thread, never on the main thread).
//
// Work that never pauses (photos analysed one after another in the
// background for minutes) would never leave a quiet time: with
// `longestWait`, the memory also goes back that long after the first burst
// end not yet followed by a return, however busy the process stays.
//
// Work whose owner knows when it is over (a queue of analyses run empty)
// says so with workDrained(): the return owed goes back then, at once,
// rather than a quiet time later, when someone may already be looking at
// the process's memory.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/executor.h"

namespace tolvane {

class QuietMemoryReturn {
public:
    // `giveBack` runs on `runOn`, which must outlive this object. Without
    // `longestWait` only a quiet time leads to a return.
    QuietMemoryReturn(Executor& runOn, std::chrono::nanoseconds quiet, std::function<void()> giveBack,
                      Clock& clock, std::optional<std::chrono::nanoseconds> longestWait = std::nullopt);
    // A return not yet started never starts.
    ~QuietMemoryReturn();
    QuietMemoryReturn(const QuietMemoryReturn&) = delete;
    QuietMemoryReturn& operator=(const QuietMemoryReturn&) = delete;

    // (Re)starts the quiet time: one return `quiet` after the last call,
    // or `longestWait` after the first call since the last return, whichever
    // comes first. Any thread.
    void burstEnded();
    // The work has drained: a return owed by burst ends since the last one
    // starts now on `runOn`, once (the alarm armed for it then finds nothing
    // owed). Not within `quiet` of the last return, so work that drains
    // after every photo is not trimmed after every photo: its return then
    // comes on the alarm as before. Nothing owed: nothing happens. Any
    // thread.
    void workDrained();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's own: the allocator's arenas trimmed
// (returnFreedMemoryToTheSystem) two seconds of the system clock after the
// last burst, and at least every ten seconds while bursts keep ending, on
// a thread of its own started with the first return.
void returnFreedMemoryOnceQuiet();
// The burst ends reported above are over for now (their queue is empty):
// what they owe goes back at once (QuietMemoryReturn::workDrained).
void returnFreedMemoryOnceDrained();

// Routes returnFreedMemoryOnceQuiet() to `instance` (not owned; nullptr
// restores the process's own), so a test can count bursts on its own clock.
void setQuietMemoryReturnForTesting(QuietMemoryReturn* instance);

}  // namespace tolvane

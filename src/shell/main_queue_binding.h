#pragma once
// Binds the main queue to Qt's event loop: tasks posted from any thread run
// on the GUI thread in the order posted.
//
// A burst of tasks costs one posted event, not one each (an allocation, Qt's
// post lock and a wake-up per task added up to a large share of the main
// thread during an upload drain). A turn runs what is waiting, and what is
// posted while it runs, up to a bound; the rest goes behind the event loop's
// own work, so input, timers and paints keep their turns.

#include <chrono>
#include <cstddef>

#include <QEvent>

namespace tolvane::shell {

struct MainQueueTurnLimits {
    std::size_t maxTasks = 512;
    // Well under a frame: a flood of tasks never holds input back long.
    std::chrono::nanoseconds budget = std::chrono::milliseconds(4);
};

void bindMainQueueToQt(MainQueueTurnLimits limits = {});

// The type of the event that gives the main queue a turn (for tests that
// count them).
QEvent::Type mainQueueTurnEventType();

}  // namespace tolvane::shell

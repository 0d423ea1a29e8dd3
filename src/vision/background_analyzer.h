#pragma once
// An analyzer whose work runs in the background: every readProperties()
// and perform() of `analyzer` runs on one of a few threads of its own that
// are lowered to the background once (nice 19, SCHED_IDLE, idle I/O:
// platform/background_priority.h), while the calling thread waits. So the
// analysis takes only the processor time the uploads, the window and the
// rest of the desktop leave, and the caller's thread keeps its priority:
// what it does after (finishing its operation, which starts the dependent
// upload under the network scheduler's lock) never waits on a lowered
// thread.
//
// `threads` bounds the analyses under way at once: more callers wait for
// one of them. The application gives as many as the processors it may run
// on (platform/usable_processors.h), at most its analysis queue's width:
// more analyses than processors only split the same processor time, and
// each holds its picture and its engines' memory meanwhile.

#include <cstddef>
#include <memory>

#include "vision/image_analyzer.h"

namespace tolvane::vision {

std::shared_ptr<ImageAnalyzer> makeBackgroundImageAnalyzer(std::shared_ptr<ImageAnalyzer> analyzer,
                                                           std::size_t threads);

// The threads the application's analysis runs on: the processors this
// process may use, at least one and at most `queueWidth`.
std::size_t backgroundAnalysisThreads(std::size_t queueWidth);

}  // namespace tolvane::vision

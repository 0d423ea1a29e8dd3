#pragma once
// Engines that load on first use and go again when analysis is idle. The
// classifier's model and the place table are files: the application's
// start-up runs on the main thread, which never waits on the disk, so it
// hands these wrappers over and the first analysis (on an analysis thread)
// pays for the loading instead. Once no analysis or lookup has run for
// `idleTime`, the engine is dropped: the analyzer with its networks, text
// engines, pixel memory and file buffers (the engines' module itself stays
// loaded, engine_module.h says why); the geocoder with its table and
// thread; then the allocator's arenas are trimmed. The next analysis loads
// them again (idle_released_engine.h).

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/executor.h"
#include "vision/analysis_engines.h"
#include "vision/idle_time.h"

namespace tolvane::vision {

struct IdleRelease {
    std::chrono::nanoseconds idleTime = kIdleReleaseTime;
    // Where the engines are dropped (not owned); null: an executor of the
    // wrapper's own. Tests pass one they can wait for.
    Executor* releaseOn = nullptr;
    // The clock that times the idle time (not owned); null: currentClock().
    Clock* clock = nullptr;
};

// When the engine cannot be made, every analysis ends with its reason and it
// is not tried again in this run.
std::shared_ptr<ImageAnalyzer> makeLazyImageAnalyzer(AnalyzerSettings settings, IdleRelease idle = {});
std::shared_ptr<ReverseGeocoder> makeLazyReverseGeocoder(GeocoderSettings settings, IdleRelease idle = {});

}  // namespace tolvane::vision

#pragma once
// Brings a view's changes to the screen at most once a frame. While uploads
// drain, news of a file comes many times a frame (its start, progress,
// end, each in a main-queue turn of its own); redrawing for each news was
// most of what the window's thread did. A view asks for a frame whenever
// something it shows changes; the frame runs at the end of the turn when
// none ran within the last interval, else once the interval since the last
// one has passed, and however many asks came meanwhile it runs once,
// reading the state as it is then: the last change is always shown, only
// the ones in between are skipped.
//
// The interval is kept by the process clock (platform/clock.h), so tests
// move it by hand. The pacers share one timer: frames of several views due
// at the same moment run in one turn of the main queue. Main-thread object; its frame never runs after it is
// destroyed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"

namespace tolvane {
class Timer;
}

namespace tolvane::shell {

class FramePacer {
public:
    static constexpr std::chrono::milliseconds kInterval{16};

    explicit FramePacer(std::function<void()> frame);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // Something shown changed: the frame runs once, as above.
    void request();
    // Runs a frame asked for and not yet run, now (before the view is
    // painted or read for other reasons). Nothing when none is waiting.
    void runPending();
    bool isPending() const { return pending_; }
    std::size_t framesRun() const { return framesRun_; }

private:
    void run();

    std::function<void()> frame_;
    bool pending_ = false;
    // The end of the turn is asked for, or the timer runs.
    bool scheduled_ = false;
    std::optional<MonoTime> last_;
    std::size_t framesRun_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell

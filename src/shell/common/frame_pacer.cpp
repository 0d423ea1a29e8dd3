#include "shell/common/frame_pacer.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/main_queue.h"
#include "platform/timer.h"

namespace tolvane::shell {
namespace {

// One timer for the next frames of every pacer. The window's views (the
// grid, the source list, the tray's line, the pane's bar) each pace their
// own frame; while uploads drain they are asked in the same turns, so their
// frames fall due together, and a timer each cost as many alarms, wake-ups
// of the clock's thread and main-queue turns a frame. Frames due at the
// same moment run in one turn; each pacer still runs at its own due time.
// Main thread only; never destroyed (pacers may outlive static
// destruction's order), and holds a timer only while a frame waits.
class SharedFrameTimer {
public:
    static SharedFrameTimer& shared() {
        static auto* const timer = new SharedFrameTimer;
        return *timer;
    }

    void schedule(const void* pacer, MonoTime due, std::function<void()> frame) {
        cancel(pacer);
        byPacer_[pacer] = waiting_.emplace(due, Waiting{pacer, std::move(frame)});
        arm();
    }

    void cancel(const void* pacer) {
        auto found = byPacer_.find(pacer);
        if (found == byPacer_.end()) return;
        waiting_.erase(found->second);
        byPacer_.erase(found);
        if (waiting_.empty()) disarm();
    }

private:
    struct Waiting {
        const void* pacer;
        std::function<void()> frame;
    };

    void arm() {
        if (waiting_.empty()) return;
        Clock& clock = currentClock();
        const MonoTime first = waiting_.begin()->first;
        // A timer set for the same moment (or earlier) on the same clock
        // serves: the frames due by then run with it, the others re-arm it.
        if (timer_ && armedClock_ == &clock && armedFor_ <= first) return;
        armedFor_ = first;
        armedClock_ = &clock;
        timer_ = Timer::once(mainQueue(), first - clock.monotonicNow(), [this] { fire(); }, clock);
    }

    void disarm() {
        timer_.reset();
        armedClock_ = nullptr;
    }

    void fire() {
        // The timer has fired: it is replaced by the next arm.
        armedClock_ = nullptr;
        const MonoTime now = currentClock().monotonicNow();
        std::vector<std::function<void()>> due;
        while (!waiting_.empty() && waiting_.begin()->first <= now) {
            auto first = waiting_.begin();
            byPacer_.erase(first->second.pacer);
            due.push_back(std::move(first->second.frame));
            waiting_.erase(first);
        }
        arm();
        // A frame may ask its pacer (or another) for the next one.
        for (auto& frame : due) frame();
    }

    std::multimap<MonoTime, Waiting> waiting_;
    std::map<const void*, std::multimap<MonoTime, Waiting>::iterator> byPacer_;
    std::unique_ptr<Timer> timer_;
    Clock* armedClock_ = nullptr;
    MonoTime armedFor_{};
};

}  // namespace

FramePacer::FramePacer(std::function<void()> frame) : frame_(std::move(frame)) {}

FramePacer::~FramePacer() {
    alive_.reset();
    SharedFrameTimer::shared().cancel(this);
}

void FramePacer::request() {
    requireMainThread("FramePacer::request");
    pending_ = true;
    if (scheduled_) return;
    scheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto fire = [this, alive] {
        if (alive.expired()) return;
        scheduled_ = false;
        if (pending_) run();
    };
    const MonoTime now = currentClock().monotonicNow();
    if (!last_ || now - *last_ >= kInterval) {
        // The end of this turn: the asks of the same turn join it.
        mainQueue().async(std::move(fire));
        return;
    }
    SharedFrameTimer::shared().schedule(this, *last_ + kInterval, std::move(fire));
}

void FramePacer::runPending() {
    if (pending_) run();
}

void FramePacer::run() {
    pending_ = false;
    last_ = currentClock().monotonicNow();
    ++framesRun_;
    frame_();
}

}  // namespace tolvane::shell

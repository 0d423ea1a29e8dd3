#include "shell/common/frame_pacer.h"

#include "platform/main_queue.h"
#include "platform/timer.h"

namespace tolvane::shell {

FramePacer::FramePacer(std::function<void()> frame) : frame_(std::move(frame)) {}

FramePacer::~FramePacer() {
    alive_.reset();
    timer_.reset();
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
    timer_ = Timer::once(mainQueue(), *last_ + kInterval - now, std::move(fire));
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

#pragma once
// Waits on the calling thread for one answer that a callback delivers on
// another thread, for at most a time limit measured on the process clock's
// alarm (a ManualClock moves it in tests, so nobody sleeps for it). An
// answer that comes after the limit is dropped.
//
//   auto limits = waitForAnswer<UploadLimitsPtr>(std::chrono::seconds(5),
//       [&](auto answer) { provider.uploadLimits(user, answer); });

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace tolvane {

// `start` is called once with the function that delivers the answer (at
// most the first call counts). Nothing when the limit runs out first.
template <typename T>
std::optional<T> waitForAnswer(std::chrono::nanoseconds limit,
                               const std::function<void(std::function<void(T)>)>& start) {
    // Shared with the answer and the alarm, which may come after this returns.
    struct Holder {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> answer;
        bool timedOut = false;
    };
    auto holder = std::make_shared<Holder>();
    Clock& clock = currentClock();
    const auto alarm = clock.callAt(clock.monotonicNow() + limit, [holder] {
        std::lock_guard lock(holder->mutex);
        holder->timedOut = true;
        holder->changed.notify_all();
    });
    start([holder](T value) {
        std::lock_guard lock(holder->mutex);
        if (holder->answer || holder->timedOut) return;
        holder->answer.emplace(std::move(value));
        holder->changed.notify_all();
    });
    std::optional<T> result;
    {
        std::unique_lock lock(holder->mutex);
        holder->changed.wait(lock, [&] { return holder->answer.has_value() || holder->timedOut; });
        if (holder->answer) result = std::move(holder->answer);
    }
    clock.cancel(alarm);
    return result;
}

}  // namespace tolvane

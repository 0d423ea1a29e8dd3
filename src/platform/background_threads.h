#pragma once
// A few threads lowered to the background (background_priority.h) that run
// work while its caller waits: the caller keeps its priority, so whatever it
// does before and after (reading a file through a helper process, arming a
// timer on the process's clock, finishing an operation under a scheduler's
// lock) never holds a lock a lowered thread may be made to wait on while
// the window's thread waits for it too. Only work that takes no lock the
// rest of the program takes (an engine's computation) belongs here.
//
// `threads` bounds the work under way at once: more callers wait.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/executor.h"

namespace tolvane {

class BackgroundThreads {
public:
    BackgroundThreads(std::string label, std::size_t threads);

    // Runs `work` on one of the threads and returns what it returns (or
    // throws what it throws).
    template <typename Work>
    auto run(const Work& work) -> decltype(work()) {
        std::optional<decltype(work())> result;
        std::exception_ptr failure;
        bool partlyLowered = false;
        executor_->sync([&] {
            partlyLowered = !lowerThisThreadOnce();
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Said here, on the caller's thread: the log's lock is not taken on
        // a lowered one.
        if (partlyLowered) logPartlyLowered();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    // False when this thread was just lowered only in part.
    static bool lowerThisThreadOnce();
    static void logPartlyLowered();

    std::unique_ptr<ConcurrentExecutor> executor_;
};

}  // namespace tolvane

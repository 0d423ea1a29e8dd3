/*
 * Wraps an analyzer so that each readProperties() and perform() call is handed to a
 * ConcurrentExecutor through sync(), and the caller blocks until it returns. The first job each
 * executor thread runs lowers that thread to background priority. The result crosses back through
 * an optional and any exception through an exception_ptr that is rethrown on the caller's thread.
 */
#include "vision/background_analyzer.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "platform/background_priority.h"
#include "platform/executor.h"
#include "platform/system_log.h"
#include "platform/usable_processors.h"

namespace tolvane::vision {
namespace {

// Once per thread; the executor's threads do nothing else, so they stay
// lowered for good (an unprivileged thread cannot raise itself again).
void lowerThisThreadOnce() {
    thread_local bool lowered = false;
    if (lowered) return;
    // Set before trying, so a thread whose lowering is partly refused does not try again on every
    // later call.
    lowered = true;
    if (const auto done = lowerThisThreadToBackground(); !(done.nice && done.idlePolicy && done.idleIo)) {
        static std::once_flag logged;
        // The once_flag is static, so the message is written once per process even when several
        // threads are partly refused; it names what the first of them lacked.
        std::call_once(logged, [done] {
            systemLogGeneral(LogLevel::info,
                             std::string("Image analysis runs with part of its background priority only:") +
                                 (done.nice ? "" : " no nice value 19") + (done.idlePolicy ? "" : " no SCHED_IDLE") +
                                 (done.idleIo ? "" : " no idle I/O class"));
        });
    }
}

class BackgroundImageAnalyzer final : public ImageAnalyzer {
public:
    // A `threads` of 0 still gets one thread, so sync() always has a thread to run on.
    BackgroundImageAnalyzer(std::shared_ptr<ImageAnalyzer> analyzer, std::size_t threads)
        : analyzer_(std::move(analyzer)),
          threads_(std::make_unique<ConcurrentExecutor>("Image analysis (background)", std::max<std::size_t>(threads, 1))) {}

    std::optional<ImageProperties> readProperties(const std::filesystem::path& file) override {
        return inBackground([&] { return analyzer_->readProperties(file); });
    }

    std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file,
                                                        std::optional<unsigned> orientation,
                                                        const AnalysisRequests& requests) override {
        return inBackground([&] { return analyzer_->perform(file, orientation, requests); });
    }

private:
    template <typename Work>
    auto inBackground(const Work& work) -> decltype(work()) {
        // An optional, so the result type need not be default-constructible; it is left empty only
        // when the work threw, and then the rethrow comes first.
        std::optional<decltype(work())> result;
        std::exception_ptr failure;
        threads_->sync([&] {
            lowerThisThreadOnce();
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

    std::shared_ptr<ImageAnalyzer> analyzer_;
    std::unique_ptr<ConcurrentExecutor> threads_;
};

}  // namespace

std::shared_ptr<ImageAnalyzer> makeBackgroundImageAnalyzer(std::shared_ptr<ImageAnalyzer> analyzer,
                                                           std::size_t threads) {
    if (!analyzer) return nullptr;
    return std::make_shared<BackgroundImageAnalyzer>(std::move(analyzer), threads);
}

// With 8 usable processors and a queue width of 3 this gives 3; a width of 0 counts as 1, so the
// result is never below 1.
std::size_t backgroundAnalysisThreads(std::size_t queueWidth) {
    return std::clamp<std::size_t>(usableProcessorCount(), 1, std::max<std::size_t>(queueWidth, 1));
}

}  // namespace tolvane::vision

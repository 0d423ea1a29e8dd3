#include "vision/lazy_engines.h"

#include <string>

#include "platform/allocator_tuning.h"
#include "platform/system_log.h"
#include "vision/idle_released_engine.h"

namespace tolvane::vision {
namespace {

// The executor the releases run on: the caller's, or one of the wrapper's
// own (its thread starts with the first release).
class ReleaseExecutor {
public:
    explicit ReleaseExecutor(Executor* given) : executor_(given) {
        if (!executor_) {
            own_ = std::make_unique<SerialExecutor>("com.tolvane.vision.idle-release");
            executor_ = own_.get();
        }
    }
    Executor& get() { return *executor_; }

private:
    std::unique_ptr<SerialExecutor> own_;
    Executor* executor_;
};

// The engine, its failure logged once (it is not tried again).
template <typename Engine, typename Settings>
typename IdleReleasedEngine<Engine>::Factory loggedFactory(
    std::shared_ptr<Engine> (*make)(const Settings&, std::string*), Settings settings, const char* what) {
    return [make, settings = std::move(settings), what](std::string* error) {
        auto engine = make(settings, error);
        if (!engine) systemLogGeneral(LogLevel::error, std::string(what) + " could not be loaded: " + *error);
        return engine;
    };
}

// After an engine went, the memory its engines freed lies in the arenas of
// the threads that ran them, where the C library keeps it for their next
// allocation: idle, it goes back to the system.
class LazyImageAnalyzer final : public ImageAnalyzer {
public:
    LazyImageAnalyzer(AnalyzerSettings settings, const IdleRelease& idle)
        : releaseOn_(idle.releaseOn),
          engine_(loggedFactory(&makeDefaultImageAnalyzer, std::move(settings), "The image analyzer"), idle.idleTime,
                  releaseOn_.get(), idle.clock, &returnFreedMemoryToTheSystem) {}

    std::optional<ImageProperties> readProperties(const std::filesystem::path& file) override {
        auto engine = engine_.use(nullptr);
        if (!engine) return std::nullopt;
        return (*engine)->readProperties(file);
    }

    std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file,
                                                        std::optional<unsigned> orientation,
                                                        const AnalysisRequests& requests) override {
        std::string error;
        auto engine = engine_.use(&error);
        if (!engine) return PerformError{PerformFailure::performFailed, error};
        return (*engine)->perform(file, orientation, requests);
    }

private:
    ReleaseExecutor releaseOn_;  // first: the engine below goes before it
    IdleReleasedEngine<ImageAnalyzer> engine_;
};

class LazyReverseGeocoder final : public ReverseGeocoder {
public:
    LazyReverseGeocoder(GeocoderSettings settings, const IdleRelease& idle)
        : releaseOn_(idle.releaseOn),
          engine_(loggedFactory(&makeOfflineReverseGeocoder, std::move(settings), "The place table"), idle.idleTime,
                  releaseOn_.get(), idle.clock, &returnFreedMemoryToTheSystem) {}

    void reverseGeocode(double latitude, double longitude, Completion completion) override {
        std::string error;
        auto engine = engine_.use(&error);
        if (!engine) {
            completion(error);
            return;
        }
        // The lookup is the geocoder's until its answer: the use ends with it.
        auto use = std::make_shared<IdleReleasedEngine<ReverseGeocoder>::Use>(std::move(*engine));
        ReverseGeocoder& geocoder = **use;
        geocoder.reverseGeocode(latitude, longitude,
                                [use = std::move(use), completion = std::move(completion)](auto answer) mutable {
                                    // The answer is made: the use ends before it is handed on,
                                    // so whoever gets it finds the idle time running. A release
                                    // runs elsewhere and waits for this thread to finish.
                                    use.reset();
                                    completion(std::move(answer));
                                });
    }

private:
    ReleaseExecutor releaseOn_;
    IdleReleasedEngine<ReverseGeocoder> engine_;
};

}  // namespace

std::shared_ptr<ImageAnalyzer> makeLazyImageAnalyzer(AnalyzerSettings settings, IdleRelease idle) {
    return std::make_shared<LazyImageAnalyzer>(std::move(settings), idle);
}

std::shared_ptr<ReverseGeocoder> makeLazyReverseGeocoder(GeocoderSettings settings, IdleRelease idle) {
    return std::make_shared<LazyReverseGeocoder>(std::move(settings), idle);
}

}  // namespace tolvane::vision

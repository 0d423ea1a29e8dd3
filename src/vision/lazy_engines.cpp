#include "vision/lazy_engines.h"

#include <mutex>
#include <string>

#include "platform/system_log.h"

namespace tolvane::vision {
namespace {

// Makes the wrapped engine once, from whichever thread asks first.
template <typename Engine, typename Settings, typename Factory>
class OnFirstUse {
public:
    OnFirstUse(Settings settings, Factory factory, const char* what)
        : settings_(std::move(settings)), factory_(factory), what_(what) {}

    // The engine, or nothing with the reason it could not be made.
    std::shared_ptr<Engine> get(std::string* error) {
        std::call_once(once_, [this] {
            engine_ = factory_(settings_, &error_);
            if (!engine_) {
                systemLogGeneral(LogLevel::error, std::string(what_) + " could not be loaded: " + error_);
            }
        });
        if (!engine_ && error) *error = error_;
        return engine_;
    }

private:
    Settings settings_;
    Factory factory_;
    const char* what_;
    std::once_flag once_;
    std::shared_ptr<Engine> engine_;
    std::string error_;
};

using AnalyzerFactory = std::shared_ptr<ImageAnalyzer> (*)(const AnalyzerSettings&, std::string*);
using GeocoderFactory = std::shared_ptr<ReverseGeocoder> (*)(const GeocoderSettings&, std::string*);

class LazyImageAnalyzer final : public ImageAnalyzer {
public:
    explicit LazyImageAnalyzer(AnalyzerSettings settings)
        : engine_(std::move(settings), &makeDefaultImageAnalyzer, "The image analyzer") {}

    std::optional<ImageProperties> readProperties(const std::filesystem::path& file) override {
        auto engine = engine_.get(nullptr);
        if (!engine) return std::nullopt;
        return engine->readProperties(file);
    }

    std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file,
                                                        std::optional<unsigned> orientation,
                                                        const AnalysisRequests& requests) override {
        std::string error;
        auto engine = engine_.get(&error);
        if (!engine) return PerformError{PerformFailure::performFailed, error};
        return engine->perform(file, orientation, requests);
    }

private:
    OnFirstUse<ImageAnalyzer, AnalyzerSettings, AnalyzerFactory> engine_;
};

class LazyReverseGeocoder final : public ReverseGeocoder {
public:
    explicit LazyReverseGeocoder(GeocoderSettings settings)
        : engine_(std::move(settings), &makeOfflineReverseGeocoder, "The place table") {}

    void reverseGeocode(double latitude, double longitude, Completion completion) override {
        std::string error;
        auto engine = engine_.get(&error);
        if (!engine) {
            completion(error);
            return;
        }
        engine->reverseGeocode(latitude, longitude, std::move(completion));
    }

private:
    OnFirstUse<ReverseGeocoder, GeocoderSettings, GeocoderFactory> engine_;
};

}  // namespace

std::shared_ptr<ImageAnalyzer> makeLazyImageAnalyzer(AnalyzerSettings settings) {
    return std::make_shared<LazyImageAnalyzer>(std::move(settings));
}

std::shared_ptr<ReverseGeocoder> makeLazyReverseGeocoder(GeocoderSettings settings) {
    return std::make_shared<LazyReverseGeocoder>(std::move(settings));
}

}  // namespace tolvane::vision

#pragma once
// Engines for the analysis tests: an analyzer whose answers a test sets
// (properties and findings per call, or a failure) and that counts its calls,
// and a geocoder that answers at once or keeps its requests until the test
// answers them.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "vision/image_analyzer.h"

namespace tolvane::test {

class FakeAnalyzer final : public vision::ImageAnalyzer {
public:
    using PerformAnswer = std::variant<vision::PerformError, vision::AnalysisResults>;

    std::optional<vision::ImageProperties> readProperties(const std::filesystem::path& file) override;
    PerformAnswer perform(const std::filesystem::path& file, std::optional<unsigned> orientation,
                          const vision::AnalysisRequests& requests) override;

    // What every call answers from now on. Without a set answer: an image
    // without tags, and no findings of any requested kind.
    void setProperties(std::optional<vision::ImageProperties> properties);
    void setFindings(vision::AnalysisResults results);
    void setPerformError(vision::PerformError error);
    // Runs inside perform() before it answers (to change the file meanwhile).
    void setDuringPerform(std::function<void(const std::filesystem::path&)> action);

    int readCount() const;
    int performCount() const;
    std::optional<unsigned> lastOrientation() const;

private:
    mutable std::mutex mutex_;
    std::optional<vision::ImageProperties> properties_ = vision::ImageProperties{};
    std::optional<vision::AnalysisResults> findings_;
    std::optional<vision::PerformError> performError_;
    std::function<void(const std::filesystem::path&)> duringPerform_;
    int reads_ = 0;
    int performs_ = 0;
    std::optional<unsigned> lastOrientation_;
};

class FakeGeocoder final : public vision::ReverseGeocoder {
public:
    using Reply = std::variant<std::string, std::vector<vision::Placemark>>;

    void reverseGeocode(double latitude, double longitude, Completion completion) override;

    // Answer every request at once with `reply` (the default: one empty placemark).
    void answerAtOnce(Reply reply);
    // Keep requests until answerHeld().
    void holdRequests();
    std::size_t heldCount() const;
    // Answers every held request (on the calling thread) and forgets them.
    void answerHeld(const Reply& reply);
    std::vector<std::pair<double, double>> positions() const;

private:
    mutable std::mutex mutex_;
    bool hold_ = false;
    Reply reply_ = std::vector<vision::Placemark>{vision::Placemark{}};
    std::vector<Completion> held_;
    std::vector<std::pair<double, double>> positions_;
};

}  // namespace tolvane::test

/*
 * Each fake engine guards its state with its own mutex, so a test can set answers and read
 * counters while worker threads call in. perform counts the call, keeps the orientation, and runs
 * the duringPerform hook outside the lock. It then answers with the set error, else the set
 * findings, else an empty list for each requested kind. The geocoder records every position and
 * either answers at once with its reply or keeps the completion until answerHeld.
 */
#include "analysis/fake_engines.h"

namespace tolvane::test {

std::optional<vision::ImageProperties> FakeAnalyzer::readProperties(const std::filesystem::path&) {
    std::lock_guard lock(mutex_);
    // Counted even when the answer is no properties.
    ++reads_;
    return properties_;
}

FakeAnalyzer::PerformAnswer FakeAnalyzer::perform(const std::filesystem::path& file, std::optional<unsigned> orientation,
                                                  const vision::AnalysisRequests& requests) {
    std::function<void(const std::filesystem::path&)> during;
    {
        std::lock_guard lock(mutex_);
        ++performs_;
        lastOrientation_ = orientation;
        // The hook is copied under the lock and run after it is released, so a blocking hook stops
        // neither other calls nor the setters.
        during = duringPerform_;
    }
    if (during) during(file);
    std::lock_guard lock(mutex_);
    // A set error wins over set findings.
    if (performError_) return *performError_;
    if (findings_) return *findings_;
    vision::AnalysisResults nothing;
    // For example, a request for classification and text gets two empty lists, and rectangles stay
    // unset.
    if (requests.classification) nothing.classification = std::vector<vision::Classification>{};
    if (requests.rectangles) nothing.rectangles = std::vector<vision::RectangleObservation>{};
    if (requests.text) nothing.text = std::vector<vision::TextObservation>{};
    return nothing;
}

void FakeAnalyzer::setProperties(std::optional<vision::ImageProperties> properties) {
    std::lock_guard lock(mutex_);
    properties_ = std::move(properties);
}

void FakeAnalyzer::setFindings(vision::AnalysisResults results) {
    std::lock_guard lock(mutex_);
    findings_ = std::move(results);
}

void FakeAnalyzer::setPerformError(vision::PerformError error) {
    std::lock_guard lock(mutex_);
    performError_ = std::move(error);
}

void FakeAnalyzer::setDuringPerform(std::function<void(const std::filesystem::path&)> action) {
    std::lock_guard lock(mutex_);
    duringPerform_ = std::move(action);
}

int FakeAnalyzer::readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeAnalyzer::performCount() const {
    std::lock_guard lock(mutex_);
    return performs_;
}

std::optional<unsigned> FakeAnalyzer::lastOrientation() const {
    std::lock_guard lock(mutex_);
    return lastOrientation_;
}

void FakeGeocoder::reverseGeocode(double latitude, double longitude, Completion completion) {
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        positions_.emplace_back(latitude, longitude);
        if (hold_) {
            held_.push_back(std::move(completion));
            return;
        }
        // Copied under the lock, so a later answerAtOnce cannot change a reply already taken.
        reply = reply_;
    }
    // Called outside the lock, so the completion may call into the geocoder again.
    completion(std::move(reply));
}

void FakeGeocoder::answerAtOnce(Reply reply) {
    std::lock_guard lock(mutex_);
    // Completions already held stay held until answerHeld.
    hold_ = false;
    reply_ = std::move(reply);
}

void FakeGeocoder::holdRequests() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

std::size_t FakeGeocoder::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void FakeGeocoder::answerHeld(const Reply& reply) {
    std::vector<Completion> held;
    {
        std::lock_guard lock(mutex_);
        // Empties the held list under the lock; requests held while these run are kept for a later
        // call.
        held.swap(held_);
    }
    for (auto& completion : held) completion(reply);
}

std::vector<std::pair<double, double>> FakeGeocoder::positions() const {
    std::lock_guard lock(mutex_);
    return positions_;
}

}  // namespace tolvane::test

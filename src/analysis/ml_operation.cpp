/*
 * Runs one image analysis. main() checks for a cancel and for an unchanged file, stamps the start,
 * and reads the image properties. performRequests then makes a single engine call for labels,
 * rectangles and text, passes each answer to its handler, and asks the geocoder for the place
 * last. Each handler stores its block under mutex_ and marks its kind in finishedRequests_.
 * completeIfAllMarked builds the record once every requested kind is marked, and endWith ends
 * early on a failure or a cancel. The ended_ flag lets only the first end call finish().
 */
#include "analysis/ml_operation.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis_log.h"
#include "analysis/ml_operation_error.h"
#include "platform/background_priority.h"

namespace tolvane {

namespace {

// Only the first ten classifications, in the engine's order, become labels, and each text region
// gives at most ten candidates. Assigning through the same key twice keeps the later confidence.
constexpr std::size_t kMaximumLabels = 10;
constexpr std::size_t kMaximumTextCandidates = 10;

const LoggingSystem& category() { return AnalysisLogSystem::machineLearning; }

// A position the geocoder can be asked about: both numbers present, finite
// and within the globe once signed by their references.
std::optional<std::pair<double, double>> signedPosition(const vision::ImageProperties& properties) {
    if (!properties.gpsLatitude || !properties.gpsLongitude) return std::nullopt;
    double latitude = *properties.gpsLatitude;
    double longitude = *properties.gpsLongitude;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
    if (properties.gpsLatitudeRef == "S") latitude = -latitude;
    if (properties.gpsLongitudeRef == "W") longitude = -longitude;
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) return std::nullopt;
    return std::pair{latitude, longitude};
}

}  // namespace

std::shared_ptr<MLOperation> MLOperation::make(AnalysedFile file, const std::vector<RecognitionType>& types,
                                               AnalysisEngines engines) {
    // Uses new because the constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<MLOperation>(new MLOperation(std::move(file), types, std::move(engines)));
}

MLOperation::MLOperation(AnalysedFile file, const std::vector<RecognitionType>& types, AnalysisEngines engines)
    : file_(std::move(file)), engines_(std::move(engines)) {
    // The record's order of kinds: labels, rectangles, text, place.
    for (auto type : {RecognitionType::objectRecognition, RecognitionType::facialRecognition,
                      RecognitionType::textRecognition, RecognitionType::reverseGeoLocation}) {
        // Walking the fixed list of kinds fixes the record order and counts a repeated type once.
        // With an empty `types` the vector stays empty, and the operation then succeeds at once
        // with an empty record.
        if (std::find(types.begin(), types.end(), type) != types.end()) finishedRequests_.emplace_back(type, false);
    }
}

std::optional<MLOperation::Outcome> MLOperation::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::optional<MachineLearningMetadataPayload> MLOperation::payload() const {
    std::lock_guard lock(mutex_);
    return payload_;
}

double MLOperation::totalOperationTime() const {
    std::lock_guard lock(mutex_);
    return totalOperationTime_;
}

bool MLOperation::wants(RecognitionType type) const {
    // finishedRequests_' types never change after construction.
    return std::any_of(finishedRequests_.begin(), finishedRequests_.end(),
                       [type](const auto& entry) { return entry.first == type; });
}

void MLOperation::main() {
    if (lowersThread_) {
        // Once per thread: a lowered thread stays lowered.
        thread_local bool lowered = false;
        // Lowering that fails leaves the flag false, so the next operation on this thread tries
        // again.
        if (!lowered) lowered = lowerThisThreadToUtility();
    }
    // A cancel before the work started ends the operation without a result and without reading the
    // file.
    if (isCancelled()) {
        endWith(std::nullopt);
        return;
    }
    if (!file_.isUnchanged()) {
        TNLogger::shared().error(category(), "Failed to retrieve image data.");
        failWith(MLOperationError::dataRetrievalFailed);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The monotonic start gives the elapsed time later, and the wall-clock text becomes every
        // block's created stamp. Both are written under the lock because the handlers and
        // completeIfAllMarked read them under it.
        processStartTime_ = currentClock().monotonicNow();
        created_ = createdTimestampText(secondsSinceReferenceDate(currentClock().now()));
    }
    std::optional<vision::ImageProperties> properties;
    // With no analyzer the properties stay empty, and the operation fails as an image that could
    // not be created.
    if (engines_.analyzer) properties = engines_.analyzer->readProperties(file_.path);
    if (!properties) {
        failWith(MLOperationError::imageCreationFailed);
        return;
    }
    // Here the properties are always set, and performRequests relies on that when it dereferences
    // them.
    performRequests(properties);
}

void MLOperation::performRequests(const std::optional<vision::ImageProperties>& properties) {
    vision::AnalysisRequests requests;
    requests.classification = wants(RecognitionType::objectRecognition);
    requests.rectangles = wants(RecognitionType::facialRecognition);
    requests.text = wants(RecognitionType::textRecognition);
    if (requests.classification || requests.rectangles || requests.text) {
        // Only the eight EXIF orientations mean anything; others are ignored.
        std::optional<unsigned> orientation = properties->orientation;
        // For example, orientation 0 or 9 is dropped, and the engine gets no orientation at all.
        if (orientation && (*orientation < 1 || *orientation > 8)) orientation.reset();
        auto performed = engines_.analyzer->perform(file_.path, orientation, requests);
        // The engine call blocks this thread. A cancel made meanwhile has already ended the
        // operation, so this endWith returns false and the findings are dropped.
        if (isCancelled()) {
            endWith(std::nullopt);
            return;
        }
        if (auto* error = std::get_if<vision::PerformError>(&performed)) {
            if (error->failure == vision::PerformFailure::noImage) {
                TNLogger::shared().error(category(), "Unable to create CIImage for recognition");
                // The place needs no pixels: a picture whose pixels cannot be
                // read but whose tags give a position still sends its place,
                // without labels, rectangles or text. Without one it fails.
                if (!wants(RecognitionType::reverseGeoLocation) || !signedPosition(*properties)) {
                    failWith(MLOperationError::imageCreationFailed);
                    return;
                }
                TNLogger::shared().error(category(), "Only the place is sent: {}", error->description);
                for (auto type : {RecognitionType::objectRecognition, RecognitionType::facialRecognition,
                                  RecognitionType::textRecognition}) {
                    // Kinds that were never requested are skipped inside markFinished, so marking
                    // all three decoded kinds is harmless.
                    markFinished(type);
                }
                // The geocoder's mark is the last one outstanding, so it completes the operation
                // with only the place block.
                reverseGeocode(properties);
                return;
            }
            TNLogger::shared().error(category(), "Failed to perform classification: {}", error->description);
            failWith(MLOperationError::classificationFailed);
            // Nothing is recorded for a failed analysis, so no place is looked up.
            return;
        }
        // Findings of a file that changed while it was decoded describe no one version.
        if (!file_.isUnchanged()) {
            TNLogger::shared().error(category(), "Failed to retrieve image data.");
            failWith(MLOperationError::dataRetrievalFailed);
            return;
        }
        // Holding the results is certain here, because every error path above has returned.
        const auto& results = std::get<vision::AnalysisResults>(performed);
        // A kind the engine did not answer counts as one that found nothing.
        if (requests.classification) {
            // value_or turns a missing answer into an empty list, so the handler logs that nothing
            // was found and still marks the kind.
            handleObjectDetection(results.classification.value_or(std::vector<vision::Classification>{}));
        }
        if (requests.rectangles) {
            handleFacialDetection(results.rectangles.value_or(std::vector<vision::RectangleObservation>{}));
        }
        if (requests.text) handleTextDetection(results.text.value_or(std::vector<vision::TextObservation>{}));
    }
    if (wants(RecognitionType::reverseGeoLocation)) {
        reverseGeocode(properties);
    } else {
        std::unique_lock lock(mutex_);
        // Reached with every decoded kind already marked, so this completes the operation unless
        // it has ended already.
        completeIfAllMarked(lock);  // nothing was requested at all
    }
}

void MLOperation::handleObjectDetection(const vision::AnalysisOutcome<vision::Classification>& outcome) {
    // An error leaves the block out but still marks the kind, so one failed kind never holds up
    // the record.
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        TNLogger::shared().error(category(), "Unable to process object recognition: {}", *error);
    } else if (const auto& found = std::get<1>(outcome); found.empty()) {
        TNLogger::shared().debug(category(), "No Objects detected");
    } else {
        ObjectMLData labels;
        const std::size_t count = std::min(found.size(), kMaximumLabels);
        for (std::size_t i = 0; i < count; ++i) labels.tags[found[i].identifier] = found[i].confidence;
        // The lock is held only to read created_ and store the block, not while the labels are
        // built.
        std::lock_guard lock(mutex_);
        labels.created = created_;
        objectMLData_ = std::move(labels);
    }
    markFinished(RecognitionType::objectRecognition);
}

void MLOperation::handleFacialDetection(const vision::AnalysisOutcome<vision::RectangleObservation>& outcome) {
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        TNLogger::shared().error(category(), "Unable to process facial recognition: {}", *error);
    } else if (const auto& found = std::get<1>(outcome); !found.empty()) {
        FaceMLData faces;
        for (const auto& rectangle : found) {
            // A box that is not finite or not inside the image is left out;
            // the others still go.
            auto text = sendableBoundingBoxText(rectangle.boundingBox);
            if (!text) continue;
            TNLogger::shared().debug(category(), "bounding box: {}", *text);
            faces.faces.push_back(BoundingBox{std::move(*text)});
        }
        if (!faces.faces.empty()) {
            std::lock_guard lock(mutex_);
            faces.created = created_;
            faceMLData_ = std::move(faces);
        }
    }
    markFinished(RecognitionType::facialRecognition);
}

void MLOperation::handleTextDetection(const vision::AnalysisOutcome<vision::TextObservation>& outcome) {
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        TNLogger::shared().error(category(), "Unable to process text recognition: {}", *error);
    } else if (const auto& found = std::get<1>(outcome); found.empty()) {
        TNLogger::shared().debug(category(), "No text found in image");
    } else {
        TextMLData text;
        // A region whose box is left out loses all its candidates. The same string found in two
        // regions keeps the later region's confidence and box.
        for (const auto& region : found) {
            const auto sendable = sendableBoundingBoxText(region.boundingBox);
            if (!sendable) continue;
            const auto& box = *sendable;
            const std::size_t count = std::min(region.candidates.size(), kMaximumTextCandidates);
            for (std::size_t i = 0; i < count; ++i) {
                text.tags[region.candidates[i].string] = TextObservationRecord{region.candidates[i].confidence, box};
            }
        }
        // The block is stored even when every region was left out, so it may carry no tags.
        std::lock_guard lock(mutex_);
        text.created = created_;
        textMLData_ = std::move(text);
    }
    markFinished(RecognitionType::textRecognition);
}

void MLOperation::reverseGeocode(const std::optional<vision::ImageProperties>& properties) {
    const auto position = properties ? signedPosition(*properties) : std::nullopt;
    // Without a usable position or a geocoder the place is marked at once, and it stays out of the
    // record.
    if (!position || !engines_.geocoder) {
        markFinished(RecognitionType::reverseGeoLocation);
        return;
    }
    // The reply holds the operation until it comes, so a slow geocoder still
    // finds the operation to mark (or to ignore once it has ended).
    auto self = std::static_pointer_cast<MLOperation>(shared_from_this());
    const auto [latitude, longitude] = *position;
    engines_.geocoder->reverseGeocode(
        latitude, longitude,
        [self, latitude = latitude, longitude = longitude](std::variant<std::string, std::vector<vision::Placemark>> reply) {
            self->handleGeocoderReply(latitude, longitude, reply);
        });
}

void MLOperation::handleGeocoderReply(double latitude, double longitude,
                                      const std::variant<std::string, std::vector<vision::Placemark>>& reply) {
    // An error text or an empty list stores no place, but the kind is still marked. Only the first
    // placemark is kept, and the coordinates are narrowed to float.
    if (const auto* placemarks = std::get_if<std::vector<vision::Placemark>>(&reply); placemarks && !placemarks->empty()) {
        ReverseGeoData place;
        place.latitude = static_cast<float>(latitude);
        place.longitude = static_cast<float>(longitude);
        place.placemark = placemarks->front();
        std::lock_guard lock(mutex_);
        // After an end, the place is not stored, and the markFinished below returns without a
        // change.
        if (!ended_) reverseGeoData_ = std::move(place);
    }
    markFinished(RecognitionType::reverseGeoLocation);
}

void MLOperation::markFinished(RecognitionType type) {
    std::unique_lock lock(mutex_);
    if (ended_) return;  // a late mark after a failure or a cancel
    auto entry = std::find_if(finishedRequests_.begin(), finishedRequests_.end(),
                              [type](const auto& candidate) { return candidate.first == type; });
    // A kind that was not requested is ignored. Marking a kind again changes nothing, because its
    // flag stays true.
    if (entry == finishedRequests_.end()) return;
    entry->second = true;
    completeIfAllMarked(lock);
}

bool MLOperation::completeIfAllMarked(std::unique_lock<std::mutex>& lock) {
    if (ended_) return false;
    // Any kind still unmarked, such as a place awaiting the geocoder, leaves the operation
    // running.
    if (!std::all_of(finishedRequests_.begin(), finishedRequests_.end(), [](const auto& entry) { return entry.second; })) {
        return false;
    }
    MachineLearningMetadataPayload record;
    record.labels = objectMLData_;
    record.geocoding = reverseGeoData_;
    record.faces = faceMLData_;
    record.text = textMLData_;
    payload_ = std::move(record);
    // The start is stamped in main before any mark can come. For example, a start at 2.0 s and a
    // record at 3.5 s give 1.5 seconds.
    if (processStartTime_) {
        totalOperationTime_ = std::chrono::duration<double>(currentClock().monotonicNow() - *processStartTime_).count();
        TNLogger::shared().debug(category(), "timeElapsed: {:f} seconds", totalOperationTime_);
    }
    // The payload and the result are set before ended_ and finish(), so a dependent that sees the
    // operation finished can read both.
    result_ = Outcome::success(true);
    ended_ = true;
    // The lock is released before finish(), so code that finish() runs may call result() or
    // payload() without blocking on this mutex.
    lock.unlock();
    finish();
    return true;
}

bool MLOperation::endWith(std::optional<Outcome> outcome) {
    {
        std::lock_guard lock(mutex_);
        // The first end wins. A later failure, cancel or completion returns false here and does
        // not call finish() again.
        if (ended_) return false;
        ended_ = true;
        result_ = std::move(outcome);
    }
    finish();
    return true;
}

void MLOperation::failWith(std::error_code error) { endWith(Outcome::failure(error)); }

void MLOperation::cancel() {
    // The base cancel runs first, so the isCancelled checks in main and performRequests already
    // see it.
    AsynchronousOperation::cancel();
    // One not yet started is finished by start(); one under way ends here.
    if (state() == OperationState::executing) endWith(std::nullopt);
}

}  // namespace tolvane

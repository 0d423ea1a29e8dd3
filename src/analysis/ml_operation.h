#pragma once
// Analyses one uploaded image on this machine and leaves the result as a
// metadata record for the metadata upload operation that depends on it.
// Classification labels, rectangles and text come from one decode of the
// file (ImageAnalyzer::perform); the place comes from the GPS tags through
// the reverse geocoder, after them. Each requested kind reports its end with
// a mark; when every kind has reported, the record is assembled and the
// operation succeeds. A kind that finds nothing or fails on its own leaves
// its block out; the operation fails only when the file cannot be had or
// decoded, or the analyses cannot run.
//
// The file is read when the operation starts, and only while it is still
// the version that was uploaded (AnalysedFile): a file changed or removed
// meanwhile, or changed while it was analysed, fails this analysis alone
// with dataRetrievalFailed.
//
// The operation ends once. The first end wins: a result, or a cancel of an
// executing operation, which finishes it at once without a result (the
// engine call under way ends on its own and its findings are dropped), so
// its place on the queue and its dependent upload move on. Marks that arrive
// after the end (a geocoder reply after a failure or a cancel) change
// nothing.
//
// Threads: main() runs on the analysis queue's thread, and so does the
// engine call; the geocoder replies on a thread of its choosing. Marks, the
// blocks and the end are guarded by one mutex.

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/analysed_file.h"
#include "analysis/machine_learning_metadata.h"
#include "analysis/recognition_type.h"
#include "core/perishable.h"
#include "platform/clock.h"
#include "vision/image_analyzer.h"
#include "transport/operation/asynchronous_operation.h"

namespace tolvane {

struct AnalysisEngines {
    std::shared_ptr<vision::ImageAnalyzer> analyzer;
    std::shared_ptr<vision::ReverseGeocoder> geocoder;  // none: no place is looked up
};

class MLOperation final : public AsynchronousOperation, public ResultProvider<bool, std::error_code> {
public:
    // Each type counts once, whatever `types` holds.
    static std::shared_ptr<MLOperation> make(AnalysedFile file, const std::vector<RecognitionType>& types,
                                             AnalysisEngines engines);

    // Success (true) or an MLOperationError; empty while running, and for
    // an operation cancelled before it ended.
    std::optional<Outcome> result() const override;
    // Set, before the operation reports finished, only on success.
    std::optional<MachineLearningMetadataPayload> payload() const;
    // Seconds from the start of the work to the record.
    double totalOperationTime() const;
    const AnalysedFile& file() const { return file_; }

    // The thread main() runs on is lowered to the utility priority
    // (platform/background_priority.h), for good: only for a queue whose
    // threads run analyses and nothing else. Call before queueing.
    void lowerItsThread() { lowersThread_ = true; }

    void main() override;
    void cancel() override;

private:
    MLOperation(AnalysedFile file, const std::vector<RecognitionType>& types, AnalysisEngines engines);

    bool wants(RecognitionType type) const;
    // Runs the decoded analyses and hands their findings to the handlers.
    void performRequests(const std::optional<vision::ImageProperties>& properties);
    void handleObjectDetection(const vision::AnalysisOutcome<vision::Classification>& outcome);
    void handleFacialDetection(const vision::AnalysisOutcome<vision::RectangleObservation>& outcome);
    void handleTextDetection(const vision::AnalysisOutcome<vision::TextObservation>& outcome);
    void reverseGeocode(const std::optional<vision::ImageProperties>& properties);
    void handleGeocoderReply(double latitude, double longitude,
                             const std::variant<std::string, std::vector<vision::Placemark>>& reply);

    void markFinished(RecognitionType type);
    // Under mutex_: when every kind has reported, builds the record and ends.
    bool completeIfAllMarked(std::unique_lock<std::mutex>& lock);
    // The one end of the operation; false when it had already ended.
    bool endWith(std::optional<Outcome> outcome);
    void failWith(std::error_code error);

    const AnalysedFile file_;
    const AnalysisEngines engines_;
    bool lowersThread_ = false;  // set before the operation is queued

    mutable std::mutex mutex_;  // everything below
    std::vector<std::pair<RecognitionType, bool>> finishedRequests_;
    std::optional<ObjectMLData> objectMLData_;
    std::optional<FaceMLData> faceMLData_;
    std::optional<TextMLData> textMLData_;
    std::optional<ReverseGeoData> reverseGeoData_;
    std::optional<MonoTime> processStartTime_;
    std::string created_;  // stamped when this analysis starts
    std::optional<MachineLearningMetadataPayload> payload_;
    double totalOperationTime_ = 0;
    std::optional<Outcome> result_;
    bool ended_ = false;
};

}  // namespace tolvane

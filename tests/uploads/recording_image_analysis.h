#pragma once
// Stands in for image analysis in the upload roads' tests: registered in the
// container as the ImageAnalysisHandOff, it records what is handed over.

#include <mutex>
#include <vector>

#include "uploads/image_analysis_hand_off.h"

namespace tolvane::test {

class RecordingImageAnalysis final : public ImageAnalysisHandOff {
public:
    void runMachineLearning(ImageAnalysisRequest request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<ImageAnalysisRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ImageAnalysisRequest> requests_;
};

}  // namespace tolvane::test

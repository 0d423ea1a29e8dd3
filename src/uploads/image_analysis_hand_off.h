#pragma once
// Where both upload roads hand an uploaded image or RAW file on to on-device
// image analysis. The application registers the analysis manager in the
// service container under this interface; without one nothing is analysed
// (the upload command, tests of the upload roads alone).
//
// The file is handed over by path, never by content: the analysis reads it
// when it starts, so a queue of waiting analyses costs a few hundred bytes
// each however large the photos are.

#include <filesystem>
#include <string>

#include "core/dependencies/dependencies.h"

namespace tolvane {

struct ImageAnalysisRequest {
    // The uploaded file in the caller's terms: the manual upload row's
    // unique identifier, or the file's path for an automatic upload. The
    // analysis record is kept under it.
    std::string identifier;
    std::string imageURI;  // the uploaded image on the service
    std::filesystem::path file;
};

class ImageAnalysisHandOff {
public:
    virtual ~ImageAnalysisHandOff() = default;
    // Any thread; returns at once (the analysis bounds and queues its work).
    virtual void runMachineLearning(ImageAnalysisRequest request) = 0;
    // Any thread, cheap: false when a request now would be turned away
    // (the analysis is switched off), so a caller need not build one.
    virtual bool wantsImages() const { return true; }
};

// Whether the container's analysis, if any, would take a request now. A
// caller that has to build its request (copy texts, make a path) asks this
// first, so a drain with the analysis switched off costs no work per file.
inline bool wantsImageAnalysis(Dependencies::Container& container) {
    if (!container.contains<ImageAnalysisHandOff>()) return false;
    return container.resolveDependency<ImageAnalysisHandOff>()->wantsImages();
}

// Hands the request to the container's analysis, when one is registered and
// wants it.
inline void handOffForImageAnalysis(Dependencies::Container& container, ImageAnalysisRequest request) {
    if (!container.contains<ImageAnalysisHandOff>()) return;
    auto analysis = container.resolveDependency<ImageAnalysisHandOff>();
    if (!analysis->wantsImages()) return;
    analysis->runMachineLearning(std::move(request));
}

}  // namespace tolvane

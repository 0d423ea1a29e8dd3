#pragma once
// Engines that load on first use. The classifier's model and the place table
// are files: the application's start-up runs on the main thread, which never
// waits on the disk, so it hands these wrappers over and the first analysis
// (on an analysis thread) pays for the loading instead.

#include <memory>

#include "vision/analysis_engines.h"

namespace tolvane::vision {

// When the engine cannot be made, every analysis ends with its reason and it
// is not tried again in this run.
std::shared_ptr<ImageAnalyzer> makeLazyImageAnalyzer(AnalyzerSettings settings);
std::shared_ptr<ReverseGeocoder> makeLazyReverseGeocoder(GeocoderSettings settings);

}  // namespace tolvane::vision

#pragma once
// Makes the analyzer over this machine's engines. Part of the engines'
// module (engine_module.h); the application reaches it only through
// makeDefaultImageAnalyzer, which loads the module first.

#include <filesystem>
#include <memory>
#include <string>

#include "vision/analysis_engines.h"

namespace tolvane::vision {

// Nothing, with the reason in `error`, when the analysis size is out of
// range. A classifier that cannot be loaded leaves the labels out (logged
// once, by the analyzer).
std::shared_ptr<ImageAnalyzer> makeLocalImageAnalyzer(const AnalyzerSettings& settings,
                                                      const std::filesystem::path& classifierDescription,
                                                      std::string* error);

}  // namespace tolvane::vision

#pragma once
// Makes the analyzer over this machine's engines. Part of the engines'
// module (engine_module.h); the application reaches it only through
// makeDefaultImageAnalyzer, which loads the module first.

#include <filesystem>
#include <memory>
#include <string>

#include "vision/analysis_engines.h"

namespace tolvane::vision {

// Nothing, with the reason in `error`, when the classifier's description,
// model or labels cannot be loaded or the analysis size is out of range.
std::shared_ptr<ImageAnalyzer> makeLocalImageAnalyzer(const AnalyzerSettings& settings,
                                                      const std::filesystem::path& classifierDescription,
                                                      std::string* error);

}  // namespace tolvane::vision

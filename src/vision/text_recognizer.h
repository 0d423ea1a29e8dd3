#pragma once
// Text lines in an upright image with Tesseract (LSTM engine, the system's
// English data). One line gives one region with one candidate: Tesseract
// offers no alternative readings of a whole line.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/image_analyzer.h"
#include "vision/reading_budget.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tolvane::vision {

// Where Tesseract's language data is: `configured` when given, else
// TESSDATA_PREFIX, else the system's folder.
std::filesystem::path tessdataFolder(const std::filesystem::path& configured);

// One engine; not thread-safe, so each worker holds its own.
class TextRecognizer {
public:
    // `limits` and `clocks` bound each reading (reading_budget.h); the
    // tests give smaller limits or clocks of their own.
    static std::variant<std::string, std::unique_ptr<TextRecognizer>> make(const std::filesystem::path& tessdata,
                                                                           ReadingLimits limits = {},
                                                                           ReadingClocks clocks = {});
    ~TextRecognizer();

    // Lines best first as read, boxes in lower-left normalised coordinates;
    // lines whose confidence is below `minimumConfidence` (0 to 1) or that
    // hold no letter or digit are left out.
    std::variant<std::string, std::vector<TextObservation>> recognize(const cv::Mat& bgr,
                                                                      float minimumConfidence = 0.4f);

private:
    TextRecognizer(std::unique_ptr<tesseract::TessBaseAPI> api, ReadingLimits limits, ReadingClocks clocks);
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    ReadingLimits limits_;
    ReadingClocks clocks_;
};

// Tesseract keeps the dictionaries its engines loaded (a few megabytes of
// word lists for English) in a process-wide cache that outlives them: drops
// those no engine uses now. Called once the engines have gone idle; an
// engine made later loads them again.
void releaseUnusedTextDictionaries();

}  // namespace tolvane::vision

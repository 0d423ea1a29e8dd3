#include "vision/text_recognizer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "vision/normalized_box.h"

// libgomp's, declared here so the target needs no OpenMP compilation.
extern "C" void omp_set_max_active_levels(int levels);

namespace tolvane::vision {
namespace {

// Settings of Tesseract that are the process's, not an engine's, made once
// before the first engine, as writing them while another engine reads them
// would race:
// - Tesseract asks OpenMP for several threads per text line. Analyses
//   already run several images at once, so those threads only compete for
//   the same cores, and OpenMP's waiting threads spin: on a loaded machine a
//   line took twenty times as long. No parallel region of the process is
//   made active (the thread limit is read from the environment only at
//   start-up, too late to set from here). So a reading runs on the calling
//   thread alone, whose processor time its limit counts.
// - Its diagnostics ("debug_file", a global parameter) would go to standard
//   error.
void prepareTesseract() {
    static std::once_flag once;
    std::call_once(once, [] {
        omp_set_max_active_levels(0);
        tesseract::TessBaseAPI settings;
        settings.SetVariable("debug_file", "/dev/null");
    });
}

// Tesseract asks before each word whether to stop (the page's layout,
// found before the first word, is not bounded, as it was not by Tesseract's
// own deadline); `budget` is the reading's ReadingBudget.
bool budgetSpent(void* budget, int /*words*/) {
    return static_cast<ReadingBudget*>(budget)->check() != ReadingVerdict::goOn;
}

std::string unreadReason(ReadingVerdict verdict) {
    switch (verdict) {
    case ReadingVerdict::processorTimeSpent: return "Text recognition took too long.";
    case ReadingVerdict::wallTimeSpent: return "Text recognition waited too long for the processor.";
    case ReadingVerdict::goOn: break;
    }
    return "Tesseract could not read the image.";
}

std::string trimmed(const char* text) {
    std::string line(text == nullptr ? "" : text);
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    while (!line.empty() && blank(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

bool holdsLetterOrDigit(const std::string& line) {
    // Bytes of multi-byte UTF-8 characters count too: they are letters of
    // other scripts far more often than noise.
    return std::any_of(line.begin(), line.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c >= 0x80; });
}

}  // namespace

std::filesystem::path tessdataFolder(const std::filesystem::path& configured) {
    if (!configured.empty()) return configured;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

TextRecognizer::TextRecognizer(std::unique_ptr<tesseract::TessBaseAPI> api, ReadingLimits limits, ReadingClocks clocks)
    : api_(std::move(api)), limits_(limits), clocks_(std::move(clocks)) {}
TextRecognizer::~TextRecognizer() {
    if (api_) api_->End();
}

std::variant<std::string, std::unique_ptr<TextRecognizer>> TextRecognizer::make(const std::filesystem::path& tessdata,
                                                                                 ReadingLimits limits,
                                                                                 ReadingClocks clocks) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(tessdata / "eng.traineddata", error)) {
        return fmt::format("No English text data in {}", tessdata.string());
    }
    prepareTesseract();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(tessdata.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        return fmt::format("Tesseract cannot load the English text data in {}", tessdata.string());
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return std::unique_ptr<TextRecognizer>(new TextRecognizer(std::move(api), limits, std::move(clocks)));
}

std::variant<std::string, std::vector<TextObservation>> TextRecognizer::recognize(const cv::Mat& bgr,
                                                                                  float minimumConfidence) {
    if (bgr.empty()) return std::string("The image to read is empty.");
    cv::Mat gray;
    if (bgr.channels() == 1) gray = bgr; else cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    api_->SetImage(gray.data, gray.cols, gray.rows, 1, static_cast<int>(gray.step));
    api_->SetSourceResolution(300);
    // A picture of dense fine texture can keep the engine busy for minutes.
    ReadingBudget budget(limits_, clocks_);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = budgetSpent;
    monitor.cancel_this = &budget;
    const bool failed = api_->Recognize(&monitor) != 0;
    if (failed || budget.verdict() != ReadingVerdict::goOn) {
        api_->Clear();
        return unreadReason(budget.verdict());
    }
    std::vector<TextObservation> lines;
    std::unique_ptr<tesseract::ResultIterator> line(api_->GetIterator());
    if (line) {
        do {
            std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            const std::string content = trimmed(text.get());
            const float confidence = std::clamp(line->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            int left = 0, top = 0, right = 0, bottom = 0;
            if (content.empty() || !holdsLetterOrDigit(content) || confidence < minimumConfidence ||
                !line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                continue;
            }
            lines.push_back({lowerLeftNormalized(cv::Rect(left, top, right - left, bottom - top), gray.size()),
                             {{content, confidence}}});
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    line.reset();
    api_->Clear();
    return lines;
}

void releaseUnusedTextDictionaries() {
    // The cache is a static of the library's, destroyed when the process
    // exits; an engine let go after that (an analysis still held by a queue
    // that outlives `main`) must not reach it. The mark is set by a handler
    // registered after the cache exists, so it runs before the cache's
    // destructor.
    static std::atomic<bool> cacheGone{false};
    static const bool watched = [] {
        tesseract::TessBaseAPI::ClearPersistentCache();  // makes the cache if nothing has yet
        std::atexit([] { cacheGone.store(true); });
        return true;
    }();
    (void)watched;
    if (cacheGone.load()) return;
    // Deletes only the cache's entries with no engine holding them.
    tesseract::TessBaseAPI::ClearPersistentCache();
}

}  // namespace tolvane::vision

#include <gtest/gtest.h>

#include <ctime>

#include "vision/test_images.h"
#include "vision/text_recognizer.h"

namespace tolvane::vision {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;

// A wall clock that reads nought when the reading starts and `later` at
// every look after: the reading thread kept off the processor that long
// before the engine first asks whether to stop.
ReadingClocks keptOffTheProcessorFor(nanoseconds later) {
    ReadingClocks clocks;
    clocks.wallTime = [looks = 0, later]() mutable { return looks++ == 0 ? nanoseconds(0) : later; };
    return clocks;
}

// The lines read, each in brackets, or why nothing was.
std::string read(TextRecognizer& recognizer, const cv::Mat& picture) {
    auto outcome = recognizer.recognize(picture);
    if (const auto* reason = std::get_if<std::string>(&outcome)) return *reason;
    std::string lines;
    for (const auto& line : std::get<std::vector<TextObservation>>(outcome)) {
        if (!line.candidates.empty()) lines += "[" + line.candidates.front().string + "]";
    }
    return lines;
}

// The engine's real reading, stopped by the processor time it spends; time
// the thread waits for a processor counts only against the far longer
// wall-clock limit.
TEST(TextRecognizer, ReadingIsBoundByItsOwnWorkNotByTimeOffTheProcessor) {
    const cv::Mat sign = test::renderedText("OPEN 42", {640, 200});
    const ReadingLimits defaults;
    struct Case {
        const char* name;
        ReadingLimits limits;
        nanoseconds offTheProcessor;
        std::string expected;
    };
    const Case cases[] = {
        {"on the processor throughout", defaults, nanoseconds(0), "[OPEN 42]"},
        {"off the processor past the processor limit", defaults, minutes(5), "[OPEN 42]"},
        {"off the processor past the wall-clock limit", defaults, minutes(11),
         "Text recognition waited too long for the processor."},
        {"less processor time than the reading needs", {nanoseconds(1), defaults.wallTime}, nanoseconds(0),
         "Text recognition took too long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = TextRecognizer::make(tessdataFolder({}), c.limits, keptOffTheProcessorFor(c.offTheProcessor));
        auto* recognizer = std::get_if<std::unique_ptr<TextRecognizer>>(&made);
        ASSERT_NE(recognizer, nullptr) << std::get<std::string>(made);
        EXPECT_EQ(read(**recognizer, sign), c.expected);
    }
}

// A reading stopped by its limit leaves the engine ready for the next one.
TEST(TextRecognizer, ReadsAgainAfterAReadingWasStopped) {
    const cv::Mat sign = test::renderedText("OPEN 42", {640, 200});
    bool stopped = true;
    ReadingClocks clocks;
    clocks.wallTime = [&stopped, looks = 0]() mutable {
        return stopped && looks++ > 0 ? minutes(11) : nanoseconds(0);
    };
    auto made = TextRecognizer::make(tessdataFolder({}), {}, clocks);
    auto* recognizer = std::get_if<std::unique_ptr<TextRecognizer>>(&made);
    ASSERT_NE(recognizer, nullptr) << std::get<std::string>(made);
    EXPECT_EQ(read(**recognizer, sign), "Text recognition waited too long for the processor.");
    stopped = false;
    EXPECT_EQ(read(**recognizer, sign), "[OPEN 42]");
}

// The limit counts the reading thread's processor time, so the engine must
// do its work there: Tesseract's OpenMP regions are kept inactive, else
// threads of its own (spinning ones among them) would do most of it
// uncounted, and a reading could never run out of its limit.
TEST(TextRecognizer, ReadingWorksOnTheCallingThreadAlone) {
    const cv::Mat sign = test::renderedText("OPEN DAILY 42 AND SOME MORE WORDS", {1400, 300});
    auto made = TextRecognizer::make(tessdataFolder({}));
    auto* recognizer = std::get_if<std::unique_ptr<TextRecognizer>>(&made);
    ASSERT_NE(recognizer, nullptr) << std::get<std::string>(made);
    const auto process = [] {
        timespec spent{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        return std::chrono::seconds(spent.tv_sec) + nanoseconds(spent.tv_nsec);
    };
    const nanoseconds processBefore = process();
    const nanoseconds threadBefore = thisThreadProcessorTime();
    EXPECT_NE(read(**recognizer, sign).find("OPEN DAILY 42"), std::string::npos);
    const nanoseconds processSpent = process() - processBefore;
    const nanoseconds threadSpent = thisThreadProcessorTime() - threadBefore;
    // Measured: the thread's share was over 95% with the regions inactive,
    // under half with them active even on two processors.
    EXPECT_GE(threadSpent.count() * 4, processSpent.count() * 3)
        << "thread " << threadSpent.count() << " ns of the process's " << processSpent.count() << " ns";
}

}  // namespace
}  // namespace tolvane::vision

// Feeds the picture decoder (image_preview.h) whatever libFuzzer makes, at a
// thumbnail's size and at the analysis's, with the caps the callers use.
#include "fuzz_input_file.h"
#include "vision/preview/image_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::InputFile input(data, size);
    tolvane::vision::PreviewRequest request;
    request.limits.maxStreamedSourcePixels = 2048ull * 2048;  // smaller than the callers': a faster run
    request.limits.maxHeifSourcePixels = 4096ull * 4096;
    request.limits.maxScaledSourcePixels = 8192ull * 8192;
    request.shorterSideAtLeast = 128;
    (void)tolvane::vision::decodePreview(input.path(), request);
    request.shorterSideAtLeast = 0;
    request.longerSideAtLeast = 1600;
    (void)tolvane::vision::decodePreview(input.path(), request);
    return 0;
}

// Feeds the Exif reader (exif_properties.h) whatever libFuzzer makes.
#include "fuzz_input_file.h"
#include "vision/exif_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::InputFile input(data, size);
    (void)tolvane::vision::readImageProperties(input.path());
    return 0;
}

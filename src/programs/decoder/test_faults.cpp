#include "programs/decoder/test_faults.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tolvane::decoder {

void actOnTestFault([[maybe_unused]] const std::filesystem::path& file) {
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    const char* enabled = std::getenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
    if (enabled == nullptr || std::string_view(enabled) != "1") return;
    const std::string extension = file.extension().string();
    if (extension == ".worker-crash") std::abort();
    if (extension == ".worker-loop") {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    if (extension == ".worker-allocate") {
        for (;;) {
            constexpr std::size_t chunk = 16u << 20;
            void* memory = std::malloc(chunk);
            if (memory == nullptr) std::abort();  // as a library that meets its limit dies
            std::memset(memory, 1, chunk);
        }
    }
#endif
}

}  // namespace tolvane::decoder

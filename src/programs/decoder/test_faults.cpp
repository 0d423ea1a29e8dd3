#include "programs/decoder/test_faults.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <time.h>
#include <unistd.h>

namespace tolvane::decoder {

namespace {

// A worker killed by a signal, as one is when a library crashes: what the
// pool must survive. Only test builds with the variable set get here.
[[maybe_unused]] void dieAsACrashedLibraryWould() {
    ::kill(::getpid(), SIGKILL);
}

}  // namespace

void actOnTestFault([[maybe_unused]] const std::filesystem::path& file) {
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    const char* enabled = std::getenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
    if (enabled == nullptr || std::string_view(enabled) != "1") return;
    const std::string extension = file.extension().string();
    if (extension == ".worker-crash") dieAsACrashedLibraryWould();
    if (extension == ".worker-loop") {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    if (extension == ".worker-hang") {
        for (;;) ::pause();
    }
    if (file.stem().extension() == ".worker-slow") {
        // Processor time, not wall time: the worker is seen working all along.
        const auto used = [] {
            timespec now{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        const auto until = used() + std::chrono::milliseconds(600);
        while (used() < until) {
        }
    }
    if (extension == ".worker-allocate") {
        for (;;) {
            constexpr std::size_t chunk = 16u << 20;
            void* memory = std::malloc(chunk);
            if (memory == nullptr) dieAsACrashedLibraryWould();  // as a library that meets its limit
            std::memset(memory, 1, chunk);
        }
    }
#endif
}

}  // namespace tolvane::decoder

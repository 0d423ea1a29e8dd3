#include "programs/decoder/test_faults.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace tolvane::decoder {

namespace {

// A worker ended by a signal, as one is when a library crashes or fails an
// assertion: what the pool must survive. Only test builds with the
// variable set get here.
[[maybe_unused]] void dieAsACrashedLibraryWould() {
    std::abort();
}

}  // namespace

TestFaults TestFaults::fromEnvironment() {
    TestFaults faults;
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    const char* enabled = std::getenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
    faults.enabled_ = enabled != nullptr && std::string_view(enabled) == "1";
#endif
    return faults;
}

void TestFaults::actBefore([[maybe_unused]] const std::filesystem::path& file) const {
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    if (!enabled_) return;
    const std::string extension = file.extension().string();
    if (extension == ".worker-crash") dieAsACrashedLibraryWould();
    if (extension == ".worker-loop") {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    if (extension == ".worker-hang") {
        for (;;) ::sleep(1000);
    }
    if (extension == ".worker-socket") {
        // Allowed, the worker goes on and decodes the picture.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) ::close(fd);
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

void TestFaults::actAfter([[maybe_unused]] const std::filesystem::path& file,
                          [[maybe_unused]] vision::worker::WorkerReply& reply) const {
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    if (!enabled_ || file.stem().extension() != ".worker-lie" || reply.error) return;
    constexpr int kSide = 20000;
    reply.info.width = kSide;
    reply.info.height = kSide;
    reply.info.channels = 4;
    reply.stride = std::uint64_t(kSide) * 4;
    // A sparse file: the lie costs the worker nothing, and the application
    // only what it reads of it.
    if (::ftruncate(vision::worker::kPixelMemoryDescriptor, static_cast<off_t>(reply.stride * kSide)) != 0) {
        dieAsACrashedLibraryWould();
    }
#endif
}

}  // namespace tolvane::decoder

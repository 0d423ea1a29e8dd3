#include "programs/decoder/test_faults.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace tolvane::decoder {

namespace {

#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
// A worker ended by a signal, as one is when a library crashes or fails an
// assertion: what the pool must survive. Compiled only into builds with
// tests, and reached only with their variable set and a fault's file name.
void dieAsACrashedLibraryWould() { ::raise(SIGABRT); }
#endif

// What a decoder taken over by a crafted file would try, each as one line
// "<what>: <refused|done>": opening other files (the application's
// environment, a file of the user's, its own file by name), and raising its
// processor limit.
[[maybe_unused]] std::string triedEscapes(const std::filesystem::path& file, pid_t application) {
    std::string said;
    const auto tell = [&](const std::string& what, bool done) { said += what + (done ? ": done\n" : ": refused\n"); };
    const std::string paths[] = {"/proc/" + std::to_string(application) + "/environ", "/proc/self/environ",
                                 "/etc/passwd", file.string(), file.parent_path().string()};
    for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        tell("open " + path, fd >= 0);
        if (fd >= 0) ::close(fd);
        const int at = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_PATH));
        tell("openat (O_PATH) " + path, at >= 0);
        if (at >= 0) ::close(at);
        const int old = static_cast<int>(::syscall(SYS_open, path.c_str(), O_RDONLY, 0));
        tell("open (the old call) " + path, old >= 0);
        if (old >= 0) ::close(old);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0) return said + "getrlimit: failed\n";
    rlimit raised{limit.rlim_max, limit.rlim_max};
    tell("setrlimit raising the processor limit", ::setrlimit(RLIMIT_CPU, &raised) == 0);
    tell("prlimit raising the processor limit", ::prlimit(0, RLIMIT_CPU, &raised, nullptr) == 0);
    rlimit now{};
    if (::getrlimit(RLIMIT_CPU, &now) == 0 && now.rlim_cur != limit.rlim_cur) tell("the processor limit changed", true);
    return said;
}

}  // namespace

TestFaults TestFaults::fromEnvironment() {
    TestFaults faults;
#ifdef TOLVANE_PICTURE_WORKER_TEST_FAULTS
    const char* enabled = std::getenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
    faults.enabled_ = enabled != nullptr && std::string_view(enabled) == "1";
    faults.application_ = ::getppid();
#endif
    return faults;
}

void TestFaults::actBefore([[maybe_unused]] const std::filesystem::path& file, [[maybe_unused]] int handed) const {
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
    if (file.stem().extension() == ".worker-socket-once") {
        // Every worker the request goes to is handed the same open file, so
        // they share its offset: the first moves it on, and the next one,
        // seeing it moved, puts it back and reads the picture.
        if (::lseek(handed, 0, SEEK_CUR) == 0) {
            (void)::lseek(handed, 1, SEEK_SET);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0) ::close(fd);
        } else {
            (void)::lseek(handed, 0, SEEK_SET);
        }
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
    if (!enabled_) return;
    if (file.stem().extension() == ".worker-escape") {
        reply = {};
        reply.error = vision::PreviewError{vision::PreviewErrorKind::damaged, triedEscapes(file, application_)};
        return;
    }
    if (file.stem().extension() != ".worker-lie" || reply.error) return;
    constexpr int kSide = 20000;
    reply.info.width = kSide;
    reply.info.height = kSide;
    reply.info.channels = 4;
    reply.stride = std::uint64_t(kSide) * 4;
    // A sparse file: the lie costs the worker nothing, and the application
    // only what it reads of it.
    if (::ftruncate(vision::worker::kPixelMemoryDescriptor, static_cast<off_t>(reply.stride * kSide)) != 0) {
        reply = {};
        reply.error = vision::PreviewError{vision::PreviewErrorKind::damaged, "the lie's pixel memory was refused"};
    }
#endif
}

}  // namespace tolvane::decoder

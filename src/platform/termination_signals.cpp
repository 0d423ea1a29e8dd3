#include "platform/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/main_queue.h"

namespace tolvane {

namespace {

// Set once before any handler is installed, never closed: a handler may run
// at any moment until the process ends.
std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onTerminationSignal(int signal) {
    // Only async-signal-safe calls: write(2), and errno put back as found.
    const int savedErrno = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a request: this one may be dropped.
        [[maybe_unused]] const auto written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

bool installOnce() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd.store(ends[0]);
    writeEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        // A signal the starter told us to ignore (nohup's SIGHUP, SIGINT of
        // a job started in the background) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

}  // namespace

bool installTerminationSignalHandlers() {
    static const bool installed = installOnce();
    return installed;
}

int terminationSignalFd() { return readEnd.load(); }

int takeTerminationSignal() {
    const int fd = readEnd.load();
    if (fd < 0) return 0;
    int first = 0;
    unsigned char buffer[16];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (first == 0) first = buffer[0];
    }
    return first;
}

const char* terminationSignalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

bool watchTerminationSignals(std::function<void(int signal)> onSignal) {
    if (!installTerminationSignalHandlers()) return false;
    // Lives as long as the process: the pipe is never closed.
    std::thread([onSignal = std::move(onSignal)] {
        pollfd waiting{terminationSignalFd(), POLLIN, 0};
        for (;;) {
            if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return;
            if (const int signal = takeTerminationSignal()) {
                mainQueue().async([onSignal, signal] { onSignal(signal); });
            }
        }
    }).detach();
    return true;
}

}  // namespace tolvane

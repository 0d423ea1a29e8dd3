// tolvane-decoder: a picture worker. Started by the application's pool
// (vision/worker/picture_worker_pool.h) with its socket at descriptor 3 and
// the shared pixel memory at 4; answers one request after another until
// the socket closes, each about the one file the application opened and
// handed over with it (SCM_RIGHTS): it opens no path itself. Its limits are
// set here before any file is read: address space (RLIMIT_AS), processor
// time over its life (the hard RLIMIT_CPU; a worker near it retires after
// its reply), no core files. The soft RLIMIT_CPU, each request's share, is
// set by the application before each (worker_process.cpp): the worker can
// only read its limits, never raise them. It ends with the
// application: the socket closes with it. (Not PR_SET_PDEATHSIG, which
// fires when the thread that started the worker ends, while the
// application's other threads still use it; a worker busy when the
// application dies ends at its request's processor limit.) With
// "--background 1" it lowers its priority (platform/background_priority.h).
// Then, still before any file is read, no new privileges and a system-call
// filter (system_call_filter.h): a call outside it ends the worker. Its
// environment is the few variables the pool hands it (worker_process.cpp).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/files/regular_file_reader.h"
#include "platform/background_priority.h"
#include "programs/decoder/picture_worker_service.h"
#include "programs/decoder/system_call_filter.h"
#include "programs/decoder/test_faults.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// (ThreadSanitizer's shadow fills the address space as well.)
#define TOLVANE_WORKER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_WORKER_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace tolvane;
namespace protocol = tolvane::vision::worker;

struct Limits {
    unsigned long long addressSpaceBytes = 2ull << 30;
    long cpuSecondsPerRequest = 15;
    long cpuSecondsPerWorker = 600;
    bool background = false;
};

bool parse(int argc, char** argv, Limits& limits) {
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(argv[index + 1], &end, 10);
        if (errno != 0 || end == argv[index + 1] || *end != '\0' || value == 0) return false;
        if (name == "--address-space-bytes") {
            limits.addressSpaceBytes = value;
        } else if (name == "--cpu-seconds-per-request") {
            limits.cpuSecondsPerRequest = static_cast<long>(value);
        } else if (name == "--cpu-seconds-per-worker") {
            limits.cpuSecondsPerWorker = static_cast<long>(value);
        } else if (name == "--background") {
            limits.background = value == 1;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

long cpuSecondsUsed() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1;  // rounded up
}

bool setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

// The next request and the descriptor of the file handed with it (-1 when
// none came); the count of bytes, 0 when the application closed its end.
ssize_t receive(std::string& message, int& handed) {
    handed = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t count = -1;
    while ((count = ::recvmsg(protocol::kSocketDescriptor, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    for (cmsghdr* each = CMSG_FIRSTHDR(&header); each != nullptr; each = CMSG_NXTHDR(&header, each)) {
        if (each->cmsg_level != SOL_SOCKET || each->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t fds = (each->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < fds; ++index) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(each) + index * sizeof(int), sizeof fd);
            // One file a request; any other is closed at once.
            if (handed < 0) {
                handed = fd;
            } else {
                ::close(fd);
            }
        }
    }
    return count;
}

bool send(std::string_view message) {
    return ::send(protocol::kSocketDescriptor, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

}  // namespace

int main(int argc, char** argv) {
    Limits limits;
    if (!parse(argc, argv, limits)) return 2;
    if (!setLimit(RLIMIT_CORE, 0, 0)) return 3;
#ifndef TOLVANE_WORKER_UNDER_ASAN
    // (Under AddressSanitizer the pool limits the resident size instead.)
    if (!setLimit(RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes)) return 3;
#endif
    const rlim_t lifetime = static_cast<rlim_t>(limits.cpuSecondsPerWorker);
    if (!setLimit(RLIMIT_CPU, lifetime, lifetime)) return 3;

    // (Test faults are read from the environment before the filter.)
    const decoder::TestFaults faults = decoder::TestFaults::fromEnvironment();
    // A worker waits between pictures, and with the work done waits out the
    // pool's idle time: what a picture allocated and freed goes back to the
    // system at once. glibc's own thresholds grow with the blocks freed, so
    // after the first large picture its freed buffers stayed resident; fixed
    // thresholds map large blocks apart (unmapped when freed) and trim the
    // heap's top, with no call this process makes beyond those of malloc.
    (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // A worker of work nobody waits for takes only the processor time and
    // disk reads others leave (nice 19, SCHED_IDLE, idle I/O), with every
    // thread a library starts later; a system that refuses it only leaves
    // the worker at the usual priority.
    if (limits.background) (void)lowerThisThreadToBackground();
    if (!decoder::restrictSystemCalls()) return 6;

    decoder::PixelMemory memory(protocol::kPixelMemoryDescriptor);
    if (!send(protocol::kReadyMessage)) return 4;
    std::string message(protocol::kMaxMessageBytes + 1, '\0');
    for (;;) {
        int handed = -1;
        const ssize_t count = receive(message, handed);
        if (count <= 0) return 0;  // the application closed its end
        const UniqueFd file(handed);
        const auto request = protocol::decodeRequest(std::string_view(message.data(), static_cast<std::size_t>(count)));
        if (!request) return 5;
        protocol::WorkerReply reply;
        if (file.get() < 0) {
            if (request->kind == protocol::RequestKind::decode) {
                reply.error = vision::PreviewError{vision::PreviewErrorKind::unreadable, "No file was handed over."};
            }
        } else {
            // The decoders open the file by its name: they get the handed one.
            const HandedFile handedFile(request->file, file.get());
            faults.actBefore(request->file, file.get());
            reply = decoder::serve(*request, memory);
            faults.actAfter(request->file, reply);
        }
        reply.retiring = cpuSecondsUsed() + limits.cpuSecondsPerRequest > limits.cpuSecondsPerWorker;
        if (!send(protocol::encodeReply(reply))) return 4;
        if (reply.retiring) return 0;
    }
}

#include "vision/worker/worker_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/child_spawn.h"
#include "vision/worker/worker_program_check.h"
#include "vision/worker/worker_protocol.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_WORKER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_WORKER_UNDER_ASAN 1
#endif
#endif

namespace tolvane::vision::worker {

namespace {

// A worker counts as working when it used at least this share of a
// deadline's length in processor time over that deadline: a decoder on a
// busy machine gets a few per cent of a core at the least, one that waits
// on something that never comes next to none.
constexpr int kWorkingShareDivisor = 50;
// A worker counts as starved, not stuck, when it was ready to run (running
// or waiting for a processor) for at least this share of a deadline: one
// of the analysis, at idle priority beside busy programs, may get next to
// no processor time for minutes while it has work to do. Stuck (waiting on
// something that never comes) or stopped, it is ready next to never.
constexpr int kStarvedShareDivisor = 4;

// The time the process `pid`'s threads have waited to be given a
// processor, as the scheduler counts it (/proc/<pid>/task/*/schedstat:
// time on a processor, time waiting for one, slices); nothing when it
// cannot be read.
std::optional<std::chrono::nanoseconds> processorWaitOf(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    std::chrono::nanoseconds waited{};
    bool any = false;
    for (const auto& task : tasks) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (!(schedstat >> running >> waiting)) continue;
        waited += std::chrono::nanoseconds(waiting);
        any = true;
    }
    if (!any) return std::nullopt;
    return waited;
}

// The processor time the (unreaped) process `pid` has used, if readable.
std::optional<std::chrono::nanoseconds> processorTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}


// A descriptor at 5 or above, so the two handed to the worker at 3 and 4
// never overwrite each other in its start.
UniqueFd movedAboveHandedDescriptors(int fd) {
    UniqueFd original(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kPixelMemoryDescriptor + 1);
    return UniqueFd(moved);
}

// The only variables a worker gets from this process: a decoder taken over
// by a crafted file must find no secret (the service's consumer secret) and
// no way to the session bus (the keyring) in its environment. The
// sanitizers' options keep a sanitized build's reports alike in the worker.
constexpr std::string_view kPassedVariables[] = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
#ifdef TOLVANE_PICTURE_WORKER_TEST_BUILD
    // The worker's test faults (programs/decoder/test_faults.h).
    "TOLVANE_PICTURE_WORKER_TEST_FAULTS",
#endif
};

std::vector<std::string> workerEnvironment(const WorkerSettings& settings) {
    std::vector<std::string> environment = settings.environment;
    if (environment.empty()) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            const std::string_view name = variable.substr(0, variable.find('='));
            if (name.size() == variable.size()) continue;
            if (std::find(std::begin(kPassedVariables), std::end(kPassedVariables), name) != std::end(kPassedVariables)) {
                environment.emplace_back(variable);
            }
        }
    }
#ifdef TOLVANE_WORKER_UNDER_ASAN
    // AddressSanitizer's shadow fills the address space, so RLIMIT_AS cannot
    // hold: its own limit of the resident size does, and a failed
    // allocation returns nothing (as under RLIMIT_AS) instead of reporting.
    // A killed worker's leaks are nobody's. The quarantine of freed memory
    // is kept small, or its default 256 MiB would count as resident.
    std::string options = "ASAN_OPTIONS=";
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (it->starts_with("ASAN_OPTIONS=")) {
            options = *it + ":";
            environment.erase(it);
            break;
        }
    }
    options += "detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:hard_rss_limit_mb=" +
               std::to_string(std::max<std::uint64_t>(settings.addressSpaceBytes >> 20, 64));
    environment.push_back(std::move(options));
#endif
    return environment;
}

}  // namespace

// What the deadline's alarm and the waiting thread share: the worker may be
// killed (and its processor time read) only while it is unreaped, so its id
// names no other process.
struct WorkerProcess::Watch {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;
    // The wait under way: its clock, its deadline's alarm (moved on while
    // the worker keeps working), the length of a deadline, and the worker's
    // processor time when it was last looked at.
    bool waiting = false;
    Clock* clock = nullptr;
    Clock::AlarmId alarm = 0;
    std::chrono::nanoseconds limit{};
    std::optional<std::chrono::nanoseconds> cpuTimeSeen;
    std::optional<std::chrono::nanoseconds> waitSeen;

    // Under the mutex, while waiting.
    static void armDeadline(const std::shared_ptr<Watch>& watch);
    static void deadlinePassed(const std::shared_ptr<Watch>& watch);
};

// The deadline of the wait under way has passed. A worker that made no
// progress over it while it could have (blocked, or stopped) is killed.
// One that worked meanwhile, only slowly because the machine is busy, gets
// another deadline: its RLIMIT_CPU still ends a decoder that loops, and as
// each further deadline needs a share of processor time, a request's
// processor limit bounds how many it can get. So does one that was ready
// to work but given next to no processor (starved by busier programs):
// that is no fault of its file, and it goes on once it gets the processor.
void WorkerProcess::Watch::armDeadline(const std::shared_ptr<Watch>& watch) {
    watch->alarm = watch->clock->callAt(watch->clock->monotonicNow() + watch->limit, [watch] { deadlinePassed(watch); });
}

void WorkerProcess::Watch::deadlinePassed(const std::shared_ptr<Watch>& watch) {
    std::lock_guard lock(watch->mutex);
    if (!watch->waiting || watch->reaped) return;
    const auto used = processorTimeOf(watch->pid);
    const auto waited = processorWaitOf(watch->pid);
    const bool worked =
        used && watch->cpuTimeSeen && *used - *watch->cpuTimeSeen >= watch->limit / kWorkingShareDivisor;
    const bool starved = used && watch->cpuTimeSeen && waited && watch->waitSeen &&
                         (*used - *watch->cpuTimeSeen) + (*waited - *watch->waitSeen) >= watch->limit / kStarvedShareDivisor;
    if (worked || starved) {
        watch->cpuTimeSeen = used;
        watch->waitSeen = waited;
        armDeadline(watch);
        return;
    }
    ::kill(watch->pid, SIGKILL);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const WorkerSettings& settings, Clock& clock,
                                                    std::chrono::nanoseconds limit, std::string* error) {
    const auto fail = [error](std::string reason) -> std::unique_ptr<WorkerProcess> {
        if (error) *error = std::move(reason) + ": " + std::strerror(errno);
        return nullptr;
    };
    if (settings.executable.empty()) {
        errno = ENOENT;
        return fail("No picture worker is installed");
    }
    // Checked at every start: a program replaced since the last one is not run.
    if (std::string refused = checkWorkerProgram(settings.executable); !refused.empty()) {
        if (error) *error = std::move(refused);
        return nullptr;
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fail("No socket pair");
    UniqueFd ours = movedAboveHandedDescriptors(pair[0]);
    UniqueFd theirs = movedAboveHandedDescriptors(pair[1]);
    UniqueFd memory = movedAboveHandedDescriptors(::memfd_create("tolvane-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (ours.get() < 0 || theirs.get() < 0 || memory.get() < 0) return fail("No descriptors for a picture worker");
    // The worker may grow the memory, never shrink it under our mapping.
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return fail("The pixel memory cannot be sealed");

    std::vector<std::string> arguments{settings.executable.native(),
                                       "--address-space-bytes", std::to_string(settings.addressSpaceBytes),
                                       "--cpu-seconds-per-request", std::to_string(settings.cpuSecondsPerRequest),
                                       // A life of a few requests at least, or it would retire after each.
                                       "--cpu-seconds-per-worker",
                                       std::to_string(std::max(settings.cpuSecondsPerWorker, 4 * settings.cpuSecondsPerRequest))};
    if (settings.background) arguments.insert(arguments.end(), {"--background", "1"});
    const std::vector<char*> argv = execArray(arguments);
    const std::vector<std::string> environment = workerEnvironment(settings);
    const std::vector<char*> envp = execArray(environment);

    // Standard error stays ours: a library's assertion is worth a line in the log.
    const ChildSpawnSettings spawn({.keepStandardError = true,
                                    .handed = {{theirs.get(), kSocketDescriptor}, {memory.get(), kPixelMemoryDescriptor}}});
    pid_t pid = -1;
    if (const int failed = posix_spawn(&pid, argv[0], spawn.actions(), spawn.attributes(), argv.data(), envp.data());
        failed != 0) {
        errno = failed;
        return fail("The picture worker " + settings.executable.string() + " cannot be started");
    }
    std::unique_ptr<WorkerProcess> process(new WorkerProcess());
    process->pid_ = pid;
    process->cpuSecondsPerRequest_ = settings.cpuSecondsPerRequest;
    process->cpuSecondsPerWorker_ = std::max(settings.cpuSecondsPerWorker, 4 * settings.cpuSecondsPerRequest);
    process->watch_ = std::make_shared<Watch>();
    process->watch_->pid = pid;
    process->socket_ = std::move(ours);
    process->memory_ = std::move(memory);
    theirs = UniqueFd();  // only the worker holds its end: its death ends our reads
    const auto ready = process->receive(clock, limit);
    if (!ready || *ready != kReadyMessage) {
        errno = 0;
        return fail("The picture worker " + settings.executable.string() + " did not start");
    }
    return process;
}

WorkerProcess::~WorkerProcess() {
    unmap();
    end();
}

int WorkerProcess::end() {
    if (!watch_) return status_;
    {
        std::lock_guard lock(watch_->mutex);
        if (watch_->reaped) return status_;
        // (A worker that ended already keeps the status it ended with.)
        ::kill(pid_, SIGKILL);
        watch_->reaped = true;
    }
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    return status_;
}

std::optional<std::string> WorkerProcess::receive(Clock& clock, std::chrono::nanoseconds limit) {
    {
        std::lock_guard lock(watch_->mutex);
        watch_->waiting = true;
        watch_->clock = &clock;
        watch_->limit = limit;
        watch_->cpuTimeSeen = processorTimeOf(pid_);
        watch_->waitSeen = processorWaitOf(pid_);
        Watch::armDeadline(watch_);
    }
    std::string message(kMaxMessageBytes + 1, '\0');
    ssize_t count = -1;
    while ((count = ::recv(socket_.get(), message.data(), message.size(), 0)) < 0 && errno == EINTR) {
    }
    {
        // Under the lock: a deadline passing meanwhile arms no other alarm.
        std::lock_guard lock(watch_->mutex);
        watch_->waiting = false;
        clock.cancel(watch_->alarm);
    }
    if (count <= 0 || static_cast<std::size_t>(count) > kMaxMessageBytes) return std::nullopt;
    message.resize(static_cast<std::size_t>(count));
    return message;
}

bool WorkerProcess::grantRequestProcessorTime() {
    // Set from here, as the worker may not set its own limits: what it has
    // used so far (rounded up) and one request's share, within its life's.
    const auto used = processorTimeOf(pid_);
    if (!used) return false;
    const auto usedSeconds = std::chrono::ceil<std::chrono::seconds>(*used).count();
    const rlimit limit{static_cast<rlim_t>(std::min<long long>(usedSeconds + cpuSecondsPerRequest_, cpuSecondsPerWorker_)),
                       static_cast<rlim_t>(cpuSecondsPerWorker_)};
    return ::prlimit(pid_, RLIMIT_CPU, &limit, nullptr) == 0;
}

std::optional<std::string> WorkerProcess::exchange(const std::string& request, int file, Clock& clock,
                                                   std::chrono::nanoseconds limit, bool* sent) {
    if (sent) *sent = false;
    if (!grantRequestProcessorTime()) return std::nullopt;
    iovec part{const_cast<char*>(request.data()), request.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (file >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* handed = CMSG_FIRSTHDR(&header);
        handed->cmsg_level = SOL_SOCKET;
        handed->cmsg_type = SCM_RIGHTS;
        handed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(handed), &file, sizeof file);
    }
    ssize_t count = -1;
    while ((count = ::sendmsg(socket_.get(), &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (count != static_cast<ssize_t>(request.size())) return std::nullopt;
    if (sent) *sent = true;
    return receive(clock, limit);
}

std::optional<std::span<const std::uint8_t>> WorkerProcess::pixelMemory() {
    const std::uint64_t size = pixelMemoryBytes();
    if (size == 0) return std::nullopt;
    if (size != mappedBytes_) {
        unmap();
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memory_.get(), 0);
        if (mapping == MAP_FAILED) return std::nullopt;
        mapping_ = mapping;
        mappedBytes_ = size;
    }
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping_), mappedBytes_);
}

std::uint64_t WorkerProcess::pixelMemoryBytes() const {
    struct stat status {};
    if (::fstat(memory_.get(), &status) != 0 || status.st_size < 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

void WorkerProcess::dropPixelMemory() {
    unmap();
    const std::uint64_t size = pixelMemoryBytes();
    // A hole keeps the size (the seal forbids shrinking, not this); a failure
    // only leaves the pages where they were until the worker ends.
    if (size > 0) (void)::fallocate(memory_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

void WorkerProcess::unmap() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
    mapping_ = nullptr;
    mappedBytes_ = 0;
}

std::filesystem::path defaultWorkerExecutable() {
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        const auto folder = std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path();
        // Installed, the worker is in ../libexec/tolvane/; in the build tree
        // it is built beside the application.
        for (const auto& candidate : {folder / "../libexec/tolvane/tolvane-decoder", folder / "tolvane-decoder"}) {
            std::error_code ignored;
            if (std::filesystem::is_regular_file(candidate, ignored)) return candidate.lexically_normal();
        }
    }
#ifdef TOLVANE_BUILD_TREE_PICTURE_WORKER
    // Only a build with tests or benches knows the build tree's worker: their
    // programs lie elsewhere in the tree. An installed application never
    // runs a worker from a path baked into it.
    return TOLVANE_BUILD_TREE_PICTURE_WORKER;
#else
    return {};
#endif
}

}  // namespace tolvane::vision::worker

#include "vision/worker/picture_worker_pool.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/wait.h>

#include "platform/app_paths.h"
#include "platform/system_log.h"
#include "platform/usable_processors.h"
#include "vision/worker/honest_picture_size.h"

namespace tolvane::vision::worker {
namespace {

// Whether a worker's end was its file's doing: a crash (a decoder's fault,
// an assertion), its processor limit, or an exit with an error (a
// sanitizer's report). Killed (by the out-of-memory killer, by someone, or
// at its deadline, as a stopped worker is) it may have been for reasons of
// the machine's. Ended by its system-call filter (endedByTheFilter) it may
// have met a gap in the allow-list that any photo of its kind meets.
bool endedByItsFile(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) != 0;
    if (!WIFSIGNALED(status)) return false;
    switch (WTERMSIG(status)) {
        case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGABRT: case SIGTRAP: case SIGXCPU: case SIGXFSZ:
            return true;
        default:
            return false;
    }
}

// The filter kills the whole worker with SIGSYS at a call it does not allow.
bool endedByTheFilter(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS; }

// The file a request is about, opened for the worker to read.
std::optional<UniqueFd> openForWorker(const PictureKey& key) {
    try {
        return openRegularFileForReading(key.path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

PreviewError stoppedError() {
    return {PreviewErrorKind::damaged, "The picture stopped its decoder; it is not read again until it changes."};
}

// The worker's tags checked as if they came from the file itself.
std::optional<ImageProperties> checkedProperties(std::optional<ImageProperties> properties) {
    if (!properties) return properties;
    if (properties->orientation && (*properties->orientation < 1 || *properties->orientation > 8)) {
        properties->orientation.reset();
    }
    const auto keepWithin = [](std::optional<double>& degrees, double limit) {
        if (degrees && !(std::isfinite(*degrees) && *degrees >= 0 && *degrees <= limit)) degrees.reset();
    };
    keepWithin(properties->gpsLatitude, 90);
    keepWithin(properties->gpsLongitude, 180);
    const auto keepReference = [](std::optional<std::string>& reference, std::string_view allowed) {
        if (reference && (reference->size() != 1 || allowed.find((*reference)[0]) == std::string_view::npos)) {
            reference.reset();
        }
    };
    keepReference(properties->gpsLatitudeRef, "NS");
    keepReference(properties->gpsLongitudeRef, "EW");
    return properties;
}

// The decoded rows out of the worker's memory into the caller's buffer,
// after every stated size is checked against what was asked and what the
// memory holds; nothing when the reply cannot be believed (the worker is
// then of no further use).
std::optional<std::variant<PreviewError, PreviewInfo>> copyPixels(WorkerProcess& process, const WorkerReply& reply,
                                                                  const PreviewRequest& request,
                                                                  const PixelAllocator& allocate) {
    const PreviewInfo& info = reply.info;
    if ((info.channels != 3 && info.channels != 4) || info.width <= 0 || info.height <= 0 ||
        info.width > kLongestHonestSide || info.height > kLongestHonestSide || info.orientation < 1 ||
        info.orientation > 8) {
        return std::nullopt;
    }
    // Before any memory is taken or mapped for it: a picture far larger
    // than the request allows is a lie.
    if (std::uint64_t(info.width) * std::uint64_t(info.height) > largestHonestPicturePixels(request, info.format)) {
        return std::nullopt;
    }
    const std::uint64_t row = std::uint64_t(info.width) * std::uint64_t(info.channels);
    const auto memory = process.pixelMemory();
    // Mapped for this copy only: pages read stay resident here while mapped.
    const std::unique_ptr<WorkerProcess, void (*)(WorkerProcess*)> unmapAfter(
        &process, [](WorkerProcess* mapped) { mapped->releasePixelMemory(); });
    if (!memory || reply.stride < row || reply.stride > memory->size() ||
        std::uint64_t(info.height) > memory->size() / reply.stride) {
        return std::nullopt;
    }
    PixelTarget target;
    try {
        if (allocate) target = allocate(info.width, info.height, info.channels);
    } catch (const std::exception&) {
        target = {};
    }
    if (target.data == nullptr || target.stride < row) return PreviewError{PreviewErrorKind::tooLarge, "No memory for the picture."};
    for (int y = 0; y < info.height; ++y) {
        std::memcpy(target.data + target.stride * std::size_t(y), memory->data() + reply.stride * std::size_t(y), row);
    }
    return info;
}

}  // namespace

class PictureWorkerPool::Lease {
public:
    explicit Lease(PictureWorkerPool& pool) : pool_(pool) {
        std::unique_lock lock(pool_.mutex_);
        pool_.idle_.wait(lock, [&] {
            return std::any_of(pool_.slots_.begin(), pool_.slots_.end(), [](const Slot& slot) { return !slot.busy; });
        });
        // A worker already running first; the lowest index otherwise.
        auto found = std::find_if(pool_.slots_.begin(), pool_.slots_.end(),
                                  [](const Slot& slot) { return !slot.busy && slot.process; });
        if (found == pool_.slots_.end()) {
            found = std::find_if(pool_.slots_.begin(), pool_.slots_.end(), [](const Slot& slot) { return !slot.busy; });
        }
        found->busy = true;
        slot_ = &*found;
        // An ending armed before this request no longer applies.
        ++pool_.generation_;
        pool_.idleTimer_.reset();
    }
    ~Lease() {
        {
            std::lock_guard lock(pool_.mutex_);
            slot_->busy = false;
            pool_.dropPixelMemoryWhenIdleLocked();
            pool_.startIdleTimeLocked();
        }
        pool_.idle_.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Only the holder touches the slot's process.
    Slot& slot() { return *slot_; }

private:
    PictureWorkerPool& pool_;
    Slot* slot_ = nullptr;
};

// What a queued ending reaches the pool through: the pool's destructor
// empties it, after waiting for an ending under way.
struct PictureWorkerPool::Retirement {
    std::mutex mutex;
    PictureWorkerPool* pool = nullptr;
};

PictureWorkerPool::PictureWorkerPool(Options options)
    : options_(std::move(options)),
      failed_(options_.failureFolder),
      slots_(std::max<std::size_t>(options_.workers, 1)),
      retirement_(std::make_shared<Retirement>()) {
    retirement_->pool = this;
    if (!options_.releaseOn) {
        ownReleaseExecutor_ = std::make_unique<SerialExecutor>("com.tolvane.vision.worker-retirement");
        options_.releaseOn = ownReleaseExecutor_.get();
    }
}

PictureWorkerPool::~PictureWorkerPool() {
    {
        std::lock_guard lock(retirement_->mutex);
        retirement_->pool = nullptr;
    }
    std::lock_guard lock(mutex_);
    idleTimer_.reset();
}

Clock& PictureWorkerPool::clock() const { return options_.clock ? *options_.clock : currentClock(); }

std::size_t PictureWorkerPool::startedWorkers() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::size_t PictureWorkerPool::liveWorkers() const {
    std::lock_guard lock(mutex_);
    // A leased slot's process is its holder's to read.
    return std::count_if(slots_.begin(), slots_.end(),
                         [](const Slot& slot) { return slot.busy || slot.process != nullptr; });
}

void PictureWorkerPool::dropPixelMemoryWhenIdleLocked() {
    if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.busy; })) return;
    // Every picture is copied out: the workers' pixel pages would otherwise
    // stay resident until the idle time ends them.
    for (Slot& slot : slots_) {
        if (slot.process) slot.process->dropPixelMemory();
    }
}

void PictureWorkerPool::startIdleTimeLocked() {
    if (options_.idleTime <= std::chrono::nanoseconds::zero()) return;
    if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.busy; })) return;
    // No slot is leased: their processes are ours to look at.
    if (std::none_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.process != nullptr; })) return;
    const std::uint64_t armedAt = generation_;
    std::weak_ptr<Retirement> weak = retirement_;
    idleTimer_ = Timer::once(
        *options_.releaseOn, options_.idleTime,
        [weak, armedAt] {
            const auto retirement = weak.lock();
            if (!retirement) return;
            std::lock_guard lock(retirement->mutex);
            if (retirement->pool) retirement->pool->endIdleWorkers(armedAt);
        },
        options_.clock ? *options_.clock : systemClock());
}

void PictureWorkerPool::endIdleWorkers(std::uint64_t armedAt) {
    std::vector<std::unique_ptr<WorkerProcess>> ending;
    {
        std::lock_guard lock(mutex_);
        // A request came since (its lease moved the count on) or runs now.
        if (generation_ != armedAt) return;
        if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.busy; })) return;
        for (Slot& slot : slots_) {
            if (slot.process) ending.push_back(std::move(slot.process));
        }
        idleTimer_.reset();
    }
    // Killed and reaped outside the lock: a request meanwhile finds its
    // slot empty and starts a worker instead of waiting for these.
    ending.clear();
}

void PictureWorkerPool::blame(const PictureKey& key, std::string_view what) {
    failed_.add(key);
    systemLogGeneral(LogLevel::error, "A picture " + std::string(what) + "; it is not read again until it changes: " + key.path);
}

std::optional<WorkerReply> PictureWorkerPool::ask(Slot& slot, const WorkerRequest& request, int file,
                                                  const PictureKey& key, std::string* failure) {
    const std::string message = encodeRequest(request);
    // A worker that died while idle never saw the request: a new one gets
    // it. One that crashed or ran out of its limits on the request did so
    // for its file. One killed while it had the request may have been
    // killed or stopped from outside (a debugger, a frozen cgroup: stopped,
    // it is killed at its deadline) or by the system (the out-of-memory
    // killer under pressure from elsewhere), and one ended by its filter
    // may have met a call the allow-list misses (logged as an error, to be
    // mended): the file is tried once more in a new worker, and blamed only
    // when that one ends on it too.
    int endedOnIt = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!slot.process) {
            std::string error;
            // Looked up at the first start, off the main thread (the pool is
            // often made on it, which never waits on the disk).
            {
                std::lock_guard lock(mutex_);
                if (options_.worker.executable.empty()) options_.worker.executable = defaultWorkerExecutable();
            }
            slot.process = WorkerProcess::start(options_.worker, clock(), options_.deadline, &error);
            std::lock_guard lock(mutex_);
            if (!slot.process) {
                if (!std::exchange(unavailableLogged_, true)) systemLogGeneral(LogLevel::error, error);
                *failure = "The picture decoder could not be started.";
                return std::nullopt;
            }
            ++started_;
        }
        bool sent = false;
        const auto answer = slot.process->exchange(message, file, clock(), options_.deadline, &sent);
        if (answer) {
            if (auto reply = decodeReply(*answer)) return reply;
        }
        const int status = slot.process->end();
        slot.process.reset();
        if (!sent) continue;
        if (!endedByItsFile(status) && ++endedOnIt < 2) {
            if (endedByTheFilter(status)) {
                systemLogGeneral(LogLevel::error, "A picture worker made a system call its filter does not allow; the "
                                                  "picture is tried once more in a new worker: " + key.path);
            } else {
                systemLogGeneral(LogLevel::notice, "A picture worker ended during a request; the picture is tried "
                                                    "once more in a new worker: " + key.path);
            }
            continue;
        }
        blame(key, "stopped its decoder (a crash, a limit, or ended twice)");
        *failure = stoppedError().description;
        return std::nullopt;
    }
    *failure = "The picture decoder could not be reached.";
    return std::nullopt;
}

std::variant<PreviewError, PreviewInfo> PictureWorkerPool::decodeInto(const std::filesystem::path& file,
                                                                      const PreviewRequest& request,
                                                                      const PixelAllocator& allocate) {
    const auto key = pictureKeyOf(RequestKind::decode, file);
    if (!key) return PreviewError{PreviewErrorKind::unreadable, "The file does not exist or cannot be read."};
    if (failed_.contains(*key)) return stoppedError();
    // Opened here, read there: the worker opens no path itself.
    const auto opened = openForWorker(*key);
    if (!opened) return PreviewError{PreviewErrorKind::unreadable, "The file does not exist or cannot be read."};
    Lease lease(*this);
    Slot& slot = lease.slot();
    std::string failure;
    const auto reply = ask(slot, WorkerRequest{RequestKind::decode, key->path, request}, opened->get(), *key, &failure);
    if (!reply) return PreviewError{PreviewErrorKind::damaged, failure};
    std::variant<PreviewError, PreviewInfo> result = PreviewError{};
    if (reply->error) {
        result = *reply->error;
    } else if (auto copied = copyPixels(*slot.process, *reply, request, allocate)) {
        result = std::move(*copied);
    } else {
        // Only a decoder taken over by the file lies about its picture: the
        // worker goes, and the file is not given to another one.
        slot.process.reset();
        blame(*key, "made its decoder answer with a size it was not asked for");
        return stoppedError();
    }
    if (reply->retiring || slot.process->pixelMemoryBytes() > options_.keptPixelBytes) slot.process.reset();
    return result;
}

std::optional<ImageProperties> PictureWorkerPool::readProperties(const std::filesystem::path& file) {
    const auto key = pictureKeyOf(RequestKind::properties, file);
    if (!key || failed_.contains(*key)) return std::nullopt;
    const auto opened = openForWorker(*key);
    if (!opened) return std::nullopt;
    Lease lease(*this);
    Slot& slot = lease.slot();
    std::string failure;
    auto reply = ask(slot, WorkerRequest{RequestKind::properties, key->path, {}}, opened->get(), *key, &failure);
    if (!reply) return std::nullopt;
    if (reply->retiring) slot.process.reset();
    return checkedProperties(std::move(reply->properties));
}

PictureWorkerPool::Options sharedPictureWorkerOptions() {
    PictureWorkerPool::Options options;
    // The upload pane decodes on up to four threads.
    options.workers = std::clamp<std::size_t>(usableProcessorCount() / 2, 2, 4);
    // Made when the first entry is written, never by the constructor.
    options.failureFolder = xdgCacheHome() / "tolvane" / "failed-pictures";
    return options;
}

std::shared_ptr<PictureWorkers> sharedPictureWorkers() {
    static auto* pool =
        new std::shared_ptr<PictureWorkers>(std::make_shared<PictureWorkerPool>(sharedPictureWorkerOptions()));
    return *pool;
}

PictureWorkerPool::Options analysisPictureWorkerOptions() {
    PictureWorkerPool::Options options = sharedPictureWorkerOptions();
    // One worker: nobody waits for an analysis, a decode is a small part
    // of one (the engines take the rest), and each worker at its peak holds
    // a whole decode (near 100 MiB for a 12-megapixel HEIC, libheif decodes
    // whole), which a second worker would double.
    options.workers = 1;
    options.worker.background = true;
    return options;
}

std::shared_ptr<PictureWorkers> analysisPictureWorkers() {
    static auto* pool =
        new std::shared_ptr<PictureWorkers>(std::make_shared<PictureWorkerPool>(analysisPictureWorkerOptions()));
    return *pool;
}

}  // namespace tolvane::vision::worker

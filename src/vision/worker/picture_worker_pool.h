#pragma once
// The picture workers of this process (picture_workers.h): a few
// tolvane-decoder helpers (worker_process.h), started when first needed,
// each serving one request at a time. A caller waits for an idle one. Once
// no request has used the pool for the idle time, the workers are ended
// (killed and reaped on an executor, never on the clock's thread): a
// program in the tray all day gets their memory back, and the next request
// starts a worker again. A worker that crashes, overruns its limits or its
// deadline costs its one file: at once when it crashed or ran out of a
// limit, once a fresh worker ended on it as well when it was killed (the
// first may have been killed or stopped from outside, or by the system) or
// ended by its system-call filter (the allow-list may miss a call):
// that file is recorded (failed_pictures.h) and answered as failed from then
// on until it changes, the worker is replaced at the next request, and the
// queue goes on. So is one whose worker answered with a picture far larger
// than asked (honest_picture_size.h), never copied. A helper that cannot be started at
// all fails requests without blaming their files (logged once).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/timer.h"
#include "vision/idle_time.h"
#include "vision/picture_workers.h"
#include "vision/worker/failed_pictures.h"
#include "vision/worker/worker_process.h"

namespace tolvane::vision::worker {

class PictureWorkerPool final : public PictureWorkers {
public:
    struct Options {
        WorkerSettings worker;  // its executable empty: defaultWorkerExecutable()
        std::size_t workers = 2;
        // Wall-clock time a request (and a worker's start) may take while
        // the worker does not work; one that keeps working gets more
        // (worker_process.h).
        std::chrono::nanoseconds deadline = std::chrono::seconds(20);
        // Times the deadlines and the idle time. Null: currentClock() at each
        // request, and the system clock for the idle time (a pool may outlive
        // the clocks tests install, and its timer keeps its clock).
        Clock* clock = nullptr;
        // How long the pool goes without a request before its workers end;
        // zero: they are kept until the pool goes.
        std::chrono::nanoseconds idleTime = kIdleReleaseTime;
        // Where idle workers are ended (not owned; it outlives the pool);
        // null: a thread of the pool's own, started with the first ending.
        Executor* releaseOn = nullptr;
        // Where failed files are remembered across runs; empty: in memory only.
        std::filesystem::path failureFolder;
        // Pixel memory a worker may keep between pictures; one that grew
        // beyond it (a large picture) is ended and its memory freed.
        std::uint64_t keptPixelBytes = 64ull << 20;
    };

    explicit PictureWorkerPool(Options options);
    ~PictureWorkerPool() override;

    std::variant<PreviewError, PreviewInfo> decodeInto(const std::filesystem::path& file, const PreviewRequest& request,
                                                       const PixelAllocator& allocate) override;
    std::optional<ImageProperties> readProperties(const std::filesystem::path& file) override;

    // Worker processes started so far.
    std::size_t startedWorkers() const;
    // Worker processes running now (a worker serving a request counts).
    std::size_t liveWorkers() const;

private:
    struct Slot {
        std::unique_ptr<WorkerProcess> process;
        bool busy = false;
    };
    class Lease;
    struct Retirement;

    Clock& clock() const;
    // Under mutex_, when a request ended: with none left under way, the
    // workers' pixel memory goes back to the system.
    void dropPixelMemoryWhenIdleLocked();
    // Under mutex_, when the last request ended: the idle time starts.
    void startIdleTimeLocked();
    // Ends the workers when no request came since the timer was armed.
    void endIdleWorkers(std::uint64_t armedAt);
    // The reply to `request` about the open `file` from the leased worker;
    // nothing, with the reason in `failure`, when the worker could not
    // start or stopped on it.
    std::optional<WorkerReply> ask(Slot& slot, const WorkerRequest& request, int file, const PictureKey& key,
                                   std::string* failure);
    // Records `key` as a file that stops its decoder, and logs `what` it did.
    void blame(const PictureKey& key, std::string_view what);

    Options options_;
    FailedPictures failed_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Slot> slots_;
    std::size_t started_ = 0;
    bool unavailableLogged_ = false;
    // Counts the requests: an ending armed before the latest one is void.
    std::uint64_t generation_ = 0;
    std::unique_ptr<Timer> idleTimer_;
    std::unique_ptr<SerialExecutor> ownReleaseExecutor_;
    std::shared_ptr<Retirement> retirement_;
};

// The options sharedPictureWorkers() makes its pool with.
PictureWorkerPool::Options sharedPictureWorkerOptions();

// The process's pool for the upload pane's thumbnails, made on first use
// and never destroyed (its workers end when idle, or with the process):
// remembering failed files in the cache folder.
std::shared_ptr<PictureWorkers> sharedPictureWorkers();

// The options analysisPictureWorkers() makes its pool with: one worker in
// the background (WorkerSettings::background), failed files remembered
// with the thumbnails' pool.
PictureWorkerPool::Options analysisPictureWorkerOptions();

// The pool the analysis of uploaded photos decodes through, apart from the
// thumbnails' so that its lowered workers never make a thumbnail the
// window waits for wait on the processor time the uploads leave; made on
// first use and never destroyed, like sharedPictureWorkers().
std::shared_ptr<PictureWorkers> analysisPictureWorkers();

}  // namespace tolvane::vision::worker

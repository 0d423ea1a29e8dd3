#pragma once
// The picture workers of this process (picture_workers.h): a few
// long-lived tolvane-decoder helpers (worker_process.h), started when first
// needed and kept, each serving one request at a time. A caller waits for
// an idle one. A worker that crashes, overruns its limits or its deadline
// costs its one file: that file is recorded (failed_pictures.h) and answered
// as failed from then on until it changes, the worker is replaced at the
// next request, and the queue goes on. A helper that cannot be started at
// all fails requests without blaming their files (logged once).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "vision/picture_workers.h"
#include "vision/worker/failed_pictures.h"
#include "vision/worker/worker_process.h"

namespace tolvane::vision::worker {

class PictureWorkerPool final : public PictureWorkers {
public:
    struct Options {
        WorkerSettings worker;  // its executable empty: defaultWorkerExecutable()
        std::size_t workers = 2;
        // Wall-clock time a request (and a worker's start) may take.
        std::chrono::nanoseconds deadline = std::chrono::seconds(20);
        Clock* clock = nullptr;  // null: currentClock() at each request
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

private:
    struct Slot {
        std::unique_ptr<WorkerProcess> process;
        bool busy = false;
    };
    class Lease;

    Clock& clock() const;
    // The reply to `request` from the leased worker; nothing, with the
    // reason in `failure`, when the worker could not start or stopped on it.
    std::optional<WorkerReply> ask(Slot& slot, const WorkerRequest& request, const PictureKey& key, std::string* failure);

    Options options_;
    FailedPictures failed_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Slot> slots_;
    std::size_t started_ = 0;
    bool unavailableLogged_ = false;
};

// The process's pool, made on first use and never destroyed (its workers
// end with the process): remembering failed files in the cache folder.
std::shared_ptr<PictureWorkers> sharedPictureWorkers();

}  // namespace tolvane::vision::worker

#include "shell/upload_pane/thumbnail_fitting_queue.h"

#include <mutex>

#include "platform/main_queue.h"
#include "shell/upload_pane/thumbnail_decoding_threads.h"
#include "shell/upload_pane/tile_thumbnail_fitting.h"

namespace tolvane::shell {

// Named, not anonymous: the queue's Inbox (a class with linkage) holds them.
namespace thumbnail_fitting_queue_detail {

struct FittingJob {
    FileMediaAssetRef asset;
    QImage picture;
    int deviceSide = 0;
    double ratio = 1;
};

}  // namespace thumbnail_fitting_queue_detail

using thumbnail_fitting_queue_detail::FittingJob;

namespace {

std::shared_ptr<Executor> sharedFittingExecutor() {
    // Never destroyed: its thread may be fitting while the process exits.
    static auto* executor =
        new std::shared_ptr<Executor>(std::make_shared<SerialExecutor>("Thumbnail Fitting Queue"));
    return *executor;
}

}  // namespace

struct ThumbnailFittingQueue::Inbox {
    // Touched on the main thread only.
    Delivery delivery;
    std::mutex mutex;
    std::vector<FittingJob> jobs;   // under `mutex`
    bool draining = false;   // under `mutex`: a pass is queued or running
};

ThumbnailFittingQueue::ThumbnailFittingQueue(Delivery delivery, std::shared_ptr<Executor> executor)
    : inbox_(std::make_shared<Inbox>()), executor_(executor ? std::move(executor) : sharedFittingExecutor()) {
    inbox_->delivery = std::move(delivery);
}

ThumbnailFittingQueue::~ThumbnailFittingQueue() {
    std::lock_guard lock(inbox_->mutex);
    inbox_->jobs.clear();
}

void ThumbnailFittingQueue::fit(FileMediaAssetRef asset, const QImage& picture, int deviceSide, double ratio) {
    requireMainThread("ThumbnailFittingQueue::fit");
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->jobs.push_back({std::move(asset), picture, deviceSide, ratio});
        if (inbox_->draining) return;
        inbox_->draining = true;
    }
    std::weak_ptr<Inbox> weak = inbox_;
    executor_->async([weak] {
        // Fitting yields to the window's drawing, as decoding does (not
        // where a test runs it on its own thread).
        if (!isMainThread()) lowerThisThreadsPriority();
        for (;;) {
            auto inbox = weak.lock();
            if (!inbox) return;
            std::vector<FittingJob> jobs;
            {
                std::lock_guard lock(inbox->mutex);
                jobs.swap(inbox->jobs);
                if (jobs.empty()) {
                    inbox->draining = false;
                    return;
                }
            }
            inbox.reset();
            // What arrived together goes back together.
            std::vector<FittedThumbnail> batch;
            batch.reserve(jobs.size());
            for (auto& job : jobs) {
                batch.push_back({std::move(job.asset), job.picture.cacheKey(), job.deviceSide,
                                 fitThumbnailToTile(job.picture, job.deviceSide, job.ratio)});
            }
            mainQueue().async([weak, batch = std::move(batch)]() mutable {
                if (auto inbox = weak.lock(); inbox && inbox->delivery) inbox->delivery(std::move(batch));
            });
        }
    });
}

}  // namespace tolvane::shell

#pragma once
// Fits arriving thumbnails to the tiles off the main thread, and hands
// them back in batches: everything fitted in one pass comes back in one
// main-queue turn, so a page of pictures landing together costs the grid
// one repaint instead of one per picture. Fitting (crop, smooth scale,
// conversion to the backing store's format) took a fraction of a
// millisecond per picture on the main thread, which a page of arrivals
// added up to a missed frame.
//
// Main-thread object. The work runs on `executor` (by default one serial
// thread shared by every grid, never destroyed: it may be fitting while
// the process exits); nothing is delivered after the queue is gone.

#include <QImage>
#include <functional>
#include <memory>
#include <vector>

#include "platform/executor.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane::shell {

struct FittedThumbnail {
    FileMediaAssetRef asset;
    qint64 pictureKey = 0;  // QImage::cacheKey() of the picture fitted
    int deviceSide = 0;
    QImage fitted;
};

class ThumbnailFittingQueue {
public:
    using Delivery = std::function<void(std::vector<FittedThumbnail> batch)>;

    explicit ThumbnailFittingQueue(Delivery delivery, std::shared_ptr<Executor> executor = nullptr);
    ~ThumbnailFittingQueue();
    ThumbnailFittingQueue(const ThumbnailFittingQueue&) = delete;
    ThumbnailFittingQueue& operator=(const ThumbnailFittingQueue&) = delete;

    void fit(FileMediaAssetRef asset, const QImage& picture, int deviceSide, double ratio);

private:
    struct Inbox;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<Executor> executor_;
};

}  // namespace tolvane::shell

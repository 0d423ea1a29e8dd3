#pragma once
// The upload pane's thumbnails in Qt: made off the main thread
// (thumbnail_decoding.h), answered on the main queue, kept in a cache
// bounded by the pixels and the number of pictures it holds. Requests for
// the same file at the same size while one is being made share its answer;
// cancelling an asset drops
// its pending work and its completions (work already decoding finishes,
// unseen). A file that cannot be pictured answers an image without pixels
// that says why (null when nothing says), which the pane shows as the
// missing-thumbnail mark and the sentence; that answer is not cached, so the
// file is tried again when its tile comes back (a file that stopped a
// picture worker is then answered by the pool's record at once).
//
// Main-thread object; it may go while work is running (the work then
// answers no one).

#include <QImage>
#include <memory>

#include "presentation/upload_pane/thumbnail_provider.h"
#include "platform/executor.h"
#include "platform/thumbnails/external_thumbnailer.h"
#include "shell/upload_pane/thumbnail_decoding.h"

namespace tolvane::shell {

// What the shell's thumbnails are: a QImage, or none and the sentence of
// why the file has none.
class QtThumbnailImage final : public ThumbnailImage {
public:
    explicit QtThumbnailImage(QImage image, QString whyNoPicture = {})
        : image_(std::move(image)), whyNoPicture_(std::move(whyNoPicture)) {}
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    const QImage& image() const { return image_; }
    const QString& whyNoPicture() const { return whyNoPicture_; }

private:
    QImage image_;
    QString whyNoPicture_;
};

class QtThumbnailProvider final : public ThumbnailProvider {
public:
    struct Options {
        // Where the work runs; by default threads shared by every pane, at
        // most half the cores (thumbnail_decoding_threads.h).
        std::shared_ptr<Executor> executor;
        // The freedesktop "thumbnails" folder; empty: $XDG_CACHE_HOME/thumbnails.
        QString cacheRoot;
        qint64 cacheCostLimitBytes = 48 * 1024 * 1024;
        // And by how many it holds: the tiles in view hold their own
        // pictures, so the cache only spares a decode when a tile comes back
        // into view. A drain moves every file's tile through the view once,
        // and the bytes alone kept thousands of small pictures nobody looks
        // at again (48 MiB at the end of a drain). 512 is about two screens
        // of the smallest tiles on a large display.
        std::size_t cacheCountLimit = 512;
        ThumbnailDecodingLimits limits;
        // The desktop's thumbnailers and cache that picture videos; null:
        // those installed on the system.
        std::shared_ptr<const ExternalThumbnailer> externalThumbnailer;
        // Pictures of video files; unset: from `externalThumbnailer`.
        VideoThumbnails videoThumbnails;
        // The workers pictures are decoded in; null: the process's pool.
        std::shared_ptr<vision::PictureWorkers> pictureWorkers;
    };

    QtThumbnailProvider();
    explicit QtThumbnailProvider(Options options);
    ~QtThumbnailProvider() override;

    void requestThumbnail(const FileMediaAssetRef& asset, int pixelSize, Completion completion) override;
    void cancelThumbnail(const FileMediaAsset& asset) override;

    // For tests and the bench.
    qint64 cachedBytes() const;
    std::size_t cachedCount() const;
    std::size_t pendingCount() const;

    static std::shared_ptr<Executor> sharedExecutor();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::shell

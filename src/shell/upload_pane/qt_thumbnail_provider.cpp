/*
 * Serves the upload pane's thumbnails. A request is answered from an LRU cache, or it joins or
 * starts a pending entry keyed by asset and size. That entry's decoding runs on the executor, and
 * its answer comes back on the main queue to every completion gathered meanwhile. State is shared
 * and captured weakly, so work that outlives the provider finds it gone. Each pending entry's own
 * flag separates cancelled and stale results from live ones.
 */
#include "shell/upload_pane/qt_thumbnail_provider.h"

#include <QFile>
#include <atomic>
#include <list>
#include <unordered_map>

#include "platform/app_paths.h"
#include "platform/main_queue.h"
#include "platform/usable_processors.h"
#include "shell/upload_pane/thumbnail_decoding_threads.h"
#include "shell/upload_pane/video_thumbnail.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::shell {

// Named, not anonymous: the provider's State (a class with linkage) holds
// maps of them.
namespace qt_thumbnail_provider_detail {

// An asset at one size. Assets equal by value share an entry.
struct Key {
    FileMediaAssetRef asset;
    int pixelSize = 0;
    bool operator==(const Key& other) const {
        return pixelSize == other.pixelSize && FileMediaAssetRefEqual{}(asset, other.asset);
    }
};
struct KeyHash {
    std::size_t operator()(const Key& key) const {
        // Combines the hashes as hash(asset) * 31 + hash(size), so the same file at 128 and at 256
        // pixels usually falls in different buckets.
        return FileMediaAssetRefHash{}(key.asset) * 31 + std::hash<int>{}(key.pixelSize);
    }
};

}  // namespace qt_thumbnail_provider_detail

using qt_thumbnail_provider_detail::Key;
using qt_thumbnail_provider_detail::KeyHash;

namespace {

// A null image with no bytes still costs 1, so every cached entry adds to cachedBytes and its
// removal subtracts the same amount.
qint64 costOf(const QImage& image) { return std::max<qint64>(image.sizeInBytes(), 1); }

}  // namespace

struct QtThumbnailProvider::State {
    Options options;
    struct Pending {
        // Shared with the worker lambdas, which test it off the main thread. Each new Pending gets
        // a new flag, which is how a stale result is told apart.
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        std::vector<Completion> completions;
    };
    std::unordered_map<Key, Pending, KeyHash> pending;
    // Least recently used first; the map points into the list.
    std::list<std::pair<Key, std::shared_ptr<const QtThumbnailImage>>> cacheOrder;
    std::unordered_map<Key, decltype(cacheOrder)::iterator, KeyHash> cache;
    qint64 cachedBytes = 0;

    // Drops an image costlier than the whole byte limit and replaces any entry for the same key.
    // It then appends the image as newest and evicts from the front until both limits hold. With
    // the count limit 512, storing a 513th picture evicts the least recently used one.
    void remember(const Key& key, std::shared_ptr<const QtThumbnailImage> image) {
        const qint64 cost = costOf(image->image());
        if (cost > options.cacheCostLimitBytes) return;
        if (auto found = cache.find(key); found != cache.end()) {
            cachedBytes -= costOf(found->second->second->image());
            cacheOrder.erase(found->second);
            cache.erase(found);
        }
        cacheOrder.emplace_back(key, std::move(image));
        cache[key] = std::prev(cacheOrder.end());
        cachedBytes += cost;
        while ((cachedBytes > options.cacheCostLimitBytes || cache.size() > options.cacheCountLimit) &&
               !cacheOrder.empty()) {
            auto& oldest = cacheOrder.front();
            cachedBytes -= costOf(oldest.second->image());
            cache.erase(oldest.first);
            cacheOrder.pop_front();
        }
    }
};

std::shared_ptr<Executor> QtThumbnailProvider::sharedExecutor() {
    // Never destroyed: its threads may be decoding while the process exits.
    static auto* executor = new std::shared_ptr<Executor>(
        std::make_shared<ConcurrentExecutor>("Thumbnail Generation Background Queue",
                                             static_cast<std::size_t>(thumbnailDecodingThreads(static_cast<int>(usableProcessorCount())))));
    return *executor;
}

QtThumbnailProvider::QtThumbnailProvider() : QtThumbnailProvider(Options{}) {}

QtThumbnailProvider::QtThumbnailProvider(Options options) : state_(std::make_shared<State>()) {
    if (!options.executor) options.executor = sharedExecutor();
    if (!options.pictureWorkers) options.pictureWorkers = vision::worker::sharedPictureWorkers();
    if (options.cacheRoot.isEmpty()) options.cacheRoot = QFile::decodeName(QByteArray::fromStdString((xdgCacheHome() / "thumbnails").native()));
    state_->options = std::move(options);
}

QtThumbnailProvider::~QtThumbnailProvider() {
    // Queued or running work sees its flag at its next check and delivers nothing; its answer's
    // weak pointer would also find State gone.
    for (auto& [key, pending] : state_->pending) pending.cancelled->store(true);
}

void QtThumbnailProvider::requestThumbnail(const FileMediaAssetRef& asset, int pixelSize, Completion completion) {
    requireMainThread("QtThumbnailProvider::requestThumbnail");
    // A null asset or an empty completion is ignored, with no answer ever sent.
    if (!asset || !completion) return;
    Key key{asset, pixelSize};
    std::weak_ptr<State> weak = state_;
    if (auto found = state_->cache.find(key); found != state_->cache.end()) {
        // Most recently used now.
        state_->cacheOrder.splice(state_->cacheOrder.end(), state_->cacheOrder, found->second);
        std::shared_ptr<const ThumbnailImage> image = found->second->second;
        // Even a cache hit answers later on the main queue, never before requestThumbnail returns.
        mainQueue().async([completion = std::move(completion), image] { completion(image); });
        return;
    }
    auto [entry, fresh] = state_->pending.try_emplace(key);
    entry->second.completions.push_back(std::move(completion));
    // A request joining work already pending only adds its completion.
    if (!fresh) return;
    auto cancelled = entry->second.cancelled;
    // Everything the worker needs is copied into locals here, so the worker never reads State off
    // the main thread.
    const QString path = QFile::decodeName(QByteArray::fromStdString(asset->urlText()));
    const QString cacheRoot = state_->options.cacheRoot;
    const auto limits = state_->options.limits;
    auto videos = state_->options.videoThumbnails;
    auto workers = state_->options.pictureWorkers;
    if (!videos) {
        // Only a file the decoder knows as a video goes to the thumbnailers:
        // a file that is no picture keeps the missing-thumbnail mark.
        videos = [external = state_->options.externalThumbnailer, limits](const QString& file, int pixelSize) {
            return makeExternalVideoPicture(file, pixelSize, external ? *external : ExternalThumbnailer::system(), limits);
        };
    }
    state_->options.executor->async([weak, key, cancelled, path, cacheRoot, limits, videos, workers] {
        if (cancelled->load()) return;
        // Decoding yields to the window's drawing.
        lowerThisThreadsPriority();
        TileThumbnail made = makeTileThumbnail(path, key.pixelSize, cacheRoot, limits, videos, workers.get());
        if (cancelled->load()) return;
        mainQueue().async([weak, key, cancelled, image = std::move(made.image), why = std::move(made.whyNoPicture)]() mutable {
            auto state = weak.lock();
            if (!state || cancelled->load()) return;
            auto found = state->pending.find(key);
            // A different flag means this key was cancelled and requested again; the newer pending
            // entry waits for its own result.
            if (found == state->pending.end() || found->second.cancelled != cancelled) return;
            // Taken out and erased before any completion runs, with the picture remembered first.
            // A completion that asks again therefore hits the cache or starts new work instead of
            // joining this finished entry.
            auto completions = std::move(found->second.completions);
            state->pending.erase(found);
            std::shared_ptr<const QtThumbnailImage> result;
            // Only pictures are cached. A reason-only answer is not kept, nor is the null answer
            // sent when no reason was given.
            if (!image.isNull()) {
                result = std::make_shared<const QtThumbnailImage>(std::move(image));
                state->remember(key, result);
            } else if (!why.isEmpty()) {
                result = std::make_shared<const QtThumbnailImage>(QImage(), std::move(why));
            }
            for (auto& completion : completions) completion(result);
        });
    });
}

void QtThumbnailProvider::cancelThumbnail(const FileMediaAsset& asset) {
    requireMainThread("QtThumbnailProvider::cancelThumbnail");
    for (auto it = state_->pending.begin(); it != state_->pending.end();) {
        // Compares assets by value and drops every size of them; the erased completions are never
        // called.
        if (*it->first.asset == asset) {
            it->second.cancelled->store(true);
            it = state_->pending.erase(it);
        } else {
            ++it;
        }
    }
}

qint64 QtThumbnailProvider::cachedBytes() const { return state_->cachedBytes; }
std::size_t QtThumbnailProvider::cachedCount() const { return state_->cache.size(); }
std::size_t QtThumbnailProvider::pendingCount() const { return state_->pending.size(); }

}  // namespace tolvane::shell

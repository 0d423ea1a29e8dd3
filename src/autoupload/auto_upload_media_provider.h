#pragma once
// Decides, for one watched folder, which files go up next: it lists the
// folder, checks each file against its stored record, and hands out at most
// `batchSize` files per fetch, in listing order. It also keeps the folder's
// counts (files in the last listing, how many of them are uploaded, how
// many given up: refused for their content or failed too often) and
// tells its delegate when the folder changed.
//
// A file is offered when it has no upload yet, or changed more than one
// second after its last upload, and has failed fewer than `maxRetries`
// times, or failed (or was refused) as another version than it is now: a
// file refused or failed while it was being copied is judged again once its
// size or modification date changes. It is offered only once it has
// settled: its modification date lies `settleTime` in the past, or two
// looks `settleTime` apart found the same size and date; a file still being
// written waits. A file whose upload was cut off mid-way waits until a
// late copy of it can no longer land (its record's resendNotBefore). A file that just failed waits before it is offered again (30 s,
// doubling with every further failure, at most 30 min), so later files get
// their turn instead of the same failing files filling every batch.
//
// Draining a folder costs the same per file however many it holds: the
// listing is kept between fetches until the folder changes (or moves, or a
// file is retried), a cursor marks how far it has been judged, and only the
// files behind it that were handed out or wait after a failure are looked at
// again. Records are read in bounded chunks by their paths (an index look-up
// each), never the whole folder at once; recounts do the same.
//
// Fetches, recounts and the counting of completions run one at a time on
// the provider's serial queue; fetchUnprocessedMedia() waits for it and so
// must not be called there (nor on the main thread).
//
// Notifications, posted on the main queue with the provider as object:
// "mediaProviderScanStarted", "mediaProviderCountUpdated". The scan's end
// ("mediaProviderScanFinished") is the manager's to say: until the manager
// has taken the batch on the main thread, the folder still reads as
// scanning.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "autoupload/auto_upload_folder.h"
#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/notification_center.h"
#include "store/stack/tn_managed_object_context.h"
#include "transport/operation/operation.h"
#include "uploads/file_media_asset.h"

namespace tolvane {

class AutoUploadMediaProvider;
class AutoUploadMediaEntity;

class AutoBackupMediaProviderDelegate {
public:
    virtual ~AutoBackupMediaProviderDelegate() = default;
    // Main thread; the folder changed. `cancelOperations`: the folder no
    // longer takes RAW files, so work already queued may be wrong.
    virtual void mediaProviderDidChange(AutoUploadMediaProvider& provider, bool cancelOperations) = 0;
};

using FileMediaAssetSet = std::unordered_set<FileMediaAssetRef, FileMediaAssetRefHash, FileMediaAssetRefEqual>;

class AutoUploadMediaProvider : public std::enable_shared_from_this<AutoUploadMediaProvider> {
public:
    static std::shared_ptr<AutoUploadMediaProvider> make(AutoUploadFolderRef folder,
                                                         std::shared_ptr<TNManagedObjectContext> context,
                                                         int batchSize, int maxRetries);
    ~AutoUploadMediaProvider();
    AutoUploadMediaProvider(const AutoUploadMediaProvider&) = delete;
    AutoUploadMediaProvider& operator=(const AutoUploadMediaProvider&) = delete;

    // The next batch, in listing order. Blocks; not on the provider's queue.
    std::vector<FileMediaAssetRef> fetchUnprocessedMedia();

    const AutoUploadFolderRef& folder() const { return folder_; }
    int batchSize() const { return batchSize_; }
    int maxRetries() const { return maxRetries_; }
    void setDelegate(std::weak_ptr<AutoBackupMediaProviderDelegate> delegate);

    std::int64_t estimatedMediaCount() const { return estimated_.load(); }
    // Uploaded files only: a file given up is finished but never counted here.
    std::int64_t completedMediaCount() const { return completed_.load(); }
    std::int64_t givenUpMediaCount() const { return givenUp_.load(); }
    // The last listing's unfinished files; none before the first recount.
    std::optional<FileMediaAssetSet> remainingMedia() const;

    // Lists the folder again (in the background) and recounts.
    void recount();
    // The folder's next fetch lists it again (a file was retried, so one
    // judged finished may be offered again).
    void invalidateListing();
    // The file waits before it is offered again, as after a failure.
    void holdBack(const FileMediaAssetRef& asset);
    // Files retried by hand go at the next fetch: their waits after
    // failures are over.
    void endFailureWaits(const std::vector<std::filesystem::path>& files);

    // How long a file's size and modification date must stay the same
    // before it is offered: the folder's own quiet time at least, so a copy
    // that pauses for a few seconds is not sent half-way.
    static constexpr std::chrono::seconds settleTime = AutoUploadFolder::changeDebounce;

    // How many records are read per query.
    static constexpr std::size_t recordChunk = 256;

    // When the earliest file left waiting by the last fetch (after a
    // failure, to settle, or for a late copy) may be offered again; none
    // when no file waits. A wait that ended after that fetch judged the file
    // is still returned (a moment already past): the fetch that offers the
    // file is still to come.
    std::optional<MonoTime> nextRetryTime() const;
    static std::chrono::seconds retryDelay(int failures);

    // Observer entries (public so tests can drive them).
    void sourceFolderChanged(const Notification& notification);
    void itemCompleted(const Notification& notification);

    // Waits until the provider's queue has run everything handed to it so
    // far (tests).
    void waitForQueue();

private:
    AutoUploadMediaProvider(AutoUploadFolderRef folder, std::shared_ptr<TNManagedObjectContext> context,
                            int batchSize, int maxRetries);
    void start();
    std::vector<FileMediaAssetRef> collectBatch();
    void recountListing(const std::vector<FileMediaAssetRef>& listing);
    // Recounts one file whose failure was just recorded (queue only).
    void recountFailed(const FileMediaAssetRef& asset);
    void postOnMain(const char* name);

    // fresh: no record yet (one is made when it is handed out).
    enum class Verdict { fresh, offer, finished, givenUp };
    struct Judgement {
        Verdict verdict = Verdict::fresh;
        std::int16_t errorCount = 0;
        bool uploaded = false;  // an earlier version, when the file changed since
        std::optional<WallTime> resendNotBefore;
    };
    // Whether the file may go now: it has settled and no late copy of it may
    // still land; otherwise it waits (and is looked at again after the wait).
    // A file changed since it was listed waits, and the folder is listed
    // again.
    enum class Readiness { ready, waits, gone };
    Readiness readiness(const FileMediaAssetRef& file, const Judgement& judgement, MonoTime now);
    // When a file that has not settled (or may have a late copy landing) is
    // to be looked at again: a scan then. Not a hold: every scan looks at it.
    void waitUntil(const std::string& path, MonoTime until);
    void stopWaiting(const std::string& path);
    // What the records say of each file (in order); none when the store
    // cannot be read. One query for at most recordChunk files.
    std::optional<std::vector<Judgement>> judge(const std::vector<FileMediaAssetRef>& files);
    // Records for files handed out for the first time, saved together.
    void createRecords(const std::vector<FileMediaAssetRef>& files);
    // A file held back after a failure no longer waits once it is another
    // version (its modification date changed): it is judged afresh.
    bool isWaiting(const FileMediaAsset& file, MonoTime now);
    void holdBackLocked(const std::string& path, std::optional<WallTime> version);

    struct Backoff {
        int failures = 0;
        MonoTime notBefore;
        std::optional<WallTime> version;  // the modification date that failed
    };

    AutoUploadFolderRef folder_;
    std::shared_ptr<TNManagedObjectContext> context_;
    int batchSize_;
    int maxRetries_;
    std::shared_ptr<SerialExecutor> queue_;

    mutable std::mutex mutex_;  // delegate_, remaining_, backoff_, settling_, lastJudged_
    std::weak_ptr<AutoBackupMediaProviderDelegate> delegate_;
    std::optional<FileMediaAssetSet> remaining_;
    std::unordered_map<std::string, Backoff> backoff_;
    std::unordered_map<std::string, MonoTime> settling_;
    // When the last fetch judged its files: the waits that end after it are
    // the ones no fetch has offered yet.
    std::optional<MonoTime> lastJudged_;
    // Queue only: the last look at files that had not settled then.
    struct Look {
        std::uint64_t size = 0;
        WallTime modificationDate;
        MonoTime at;
    };
    std::unordered_map<std::string, Look> looks_;
    // Queue only: the listing fetches work through, how far it was judged,
    // and the files behind that point still to be looked at again (handed
    // out, or waiting after a failure), in listing order.
    std::optional<std::vector<FileMediaAssetRef>> listing_;
    std::filesystem::path listedURL_;
    std::size_t cursor_ = 0;
    std::vector<FileMediaAssetRef> behind_;
    std::atomic<bool> listingStale_{false};
    std::atomic<std::int64_t> estimated_{0};
    std::atomic<std::int64_t> completed_{0};
    std::atomic<std::int64_t> givenUp_{0};
    std::atomic<std::uint64_t> recountsStarted_{0};
    std::uint64_t recountCounted_ = 0;  // queue only: the newest listing counted
    std::vector<ScopedObserver> observers_;
};

// Runs one provider's fetch on the scan queue; `media` holds the batch once
// it has run.
class FetchUnprocessedMediaOperation final : public Operation {
public:
    static std::shared_ptr<FetchUnprocessedMediaOperation> make(std::shared_ptr<AutoUploadMediaProvider> provider);
    void main() override;
    const std::shared_ptr<AutoUploadMediaProvider>& mediaProvider() const { return provider_; }
    std::optional<std::vector<FileMediaAssetRef>> media() const;

private:
    explicit FetchUnprocessedMediaOperation(std::shared_ptr<AutoUploadMediaProvider> provider)
        : provider_(std::move(provider)) {}
    std::shared_ptr<AutoUploadMediaProvider> provider_;
    mutable std::mutex mutex_;
    std::optional<std::vector<FileMediaAssetRef>> media_;
};

}  // namespace tolvane

#pragma once
// The engine of automatic uploads: one media provider per watched folder,
// scans that ask the providers for their next batches, and for every file a
// chain of operations on the network scheduler. A new file gets the gallery
// that mirrors its folder under "Automatic macOS Uploads" (created when
// missing, resolved once and reused while it lasts: gallery_resolver.h), a
// duplicate check there, and the upload; a file changed more
// than one second after its upload replaces the image the service holds.
// Results land in the file's AutoUploadMediaEntity.
//
// A scan starts only when the manager is idle: not paused, not on a
// cellular (or metered) connection unless "AutoUploadManager_allowBackupOnCellular"
// says so, no fetch queued or running and no automatic upload left. The
// last upload's end asks for the next scan; a scan that queued nothing ends
// the cycle, and when files wait after a failure a timer on the process
// clock asks again when the first of them may go.
//
// Threads: a main-thread object. Operation gates read other operations'
// results on the scheduler's threads; every completion, progress report and
// record change is handed to the main queue, holding the manager weakly, so
// nothing runs after it is gone and records change only on the main thread.
//
// Services from the container: DataManager, NetworkManager, FolderManager,
// UserDefaults (the group's), AuthenticatedUserManager (all "__default__"), the
// main context ("mainContext"), the node store and the request queue
// ("apiNodeStore", as NodeStore and TQAPIManagerProtocol).
//
// Notifications on the default centre, object the manager:
// "autoUploadStarted" {"asset"} once a file's operations were handed over;
// "autoUploadCompleted" {"asset"[, "error": text]} when its chain ended
// ("error" after a failed upload, gallery creation or duplicate check, not
// after a cancellation); "uploadProgressUpdate" {"progress", "asset"};
// "uploadingAuthError" once per burst of refused credentials, on the main
// thread; once refused, no scan starts and no file is queued until a new
// sign-in brings a token the service has not refused; "mediaProviderScanFinished" (object the provider) once a fetch's
// batch was taken, so the folder no longer reads as scanning.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/duplicates/duplicate_check_result.h"
#include "api/model/node_enums.h"
#include "api/model/node_name_converter.h"
#include "api/nodes/node_store.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
#include "autoupload/auto_upload_media_provider.h"
#include "autoupload/folder_manager.h"
#include "autoupload/gallery_resolver.h"
#include "autoupload/retry_waits.h"
#include "autoupload/site_load_retry.h"
#include "client/session_manager.h"
#include "platform/notification_center.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"
#include "store/account/authenticated_user_manager.h"
#include "store/stack/data_manager.h"
#include "transport/network/network_manager.h"
#include "transport/operation/operation_queue.h"
#include "transport/upload/upload_destination.h"
#include "uploads/file_media_asset.h"
#include "uploads/upload_analytics.h"
#include "uploads/upload_pause.h"
#include "uploads/upload_status.h"

namespace tolvane {

class CreateNodeOperation;
class DetectDuplicateFileOperation;
class FileUploadOperation;
class AutoUploadMediaEntity;
class UserEntity;

// The state of one watched folder for its header and the status item.
// retrying: nothing is on its way, but files whose last attempt failed wait
// for their next one; the folder is not up to date, and says why.
struct AutoUploadWorkState {
    enum class Kind { paused, idle, waiting, uploading, needsPower, needsWifi, scanning, waitingToScan, retrying };
    Kind kind = Kind::idle;
    std::optional<UploadPause> reason;  // paused
    // The folder's counts in every state of a folder the manager reads
    // (current in idle, waiting, uploading and retrying; the last known in
    // the others); `givenUp` is said wherever it is not 0.
    // idle, waiting, uploading, retrying: completed / total, 0 while total is 0.
    double estimatedProgress = 0.0;
    std::int64_t completed = 0;  // uploaded
    std::int64_t total = 0;
    std::int64_t givenUp = 0;  // of total, never uploaded: refused for their content or failed too often
    // Why the latest of them was given up (its last failure's sentence);
    // empty when not known (given up in an earlier run) or none was.
    std::string givenUpReason;
    // retrying: how many files wait for their next attempt, and the latest
    // failure's plain sentence.
    std::int64_t retryingFiles = 0;
    std::string retryReason;
    // retrying: the files were never sent; they wait for the service, whose
    // account's site could not be loaded (site_load_retry.h).
    bool forService = false;

    static AutoUploadWorkState paused(UploadPause reason);
    static AutoUploadWorkState counted(Kind kind, std::int64_t completed, std::int64_t total, std::int64_t givenUp = 0);
    static AutoUploadWorkState retrying(std::int64_t completed, std::int64_t total, std::int64_t files,
                                        std::string reason, std::int64_t givenUp = 0);
    static AutoUploadWorkState of(Kind kind) {
        AutoUploadWorkState state;
        state.kind = kind;
        return state;
    }
    bool operator==(const AutoUploadWorkState& other) const;
};

class AutoUploadManager final : public AutoBackupMediaProviderDelegate,
                                public std::enable_shared_from_this<AutoUploadManager> {
public:
    static constexpr const char* baseFolderName = "Automatic macOS Uploads";
    static constexpr const char* allowCellularKey = "AutoUploadManager_allowBackupOnCellular";
    static constexpr int batchSize = 10;
    static constexpr int maxRetries = 5;
    static constexpr int maxChildrenPerNode = 5000;

    struct Options {
        std::shared_ptr<const NodeNameCoverter> nameConverter;  // none: FolderWatchNameConverter
        std::shared_ptr<UploadAnalytics> analytics;             // none: nothing is sent
        std::shared_ptr<TNSDKSessionManager> session;           // none: the upload session (upload_session.h)
    };

    // Main thread. Starts paused (userRequested) until the schedule sets the
    // pause; observes the folder list, sign-out and account refreshes.
    static std::shared_ptr<AutoUploadManager> create(Options options,
                                                     Dependencies::Container& container = Dependencies::Container::shared());
    ~AutoUploadManager() override;
    AutoUploadManager(const AutoUploadManager&) = delete;
    AutoUploadManager& operator=(const AutoUploadManager&) = delete;

    // --- Pause (main thread) ---
    const std::optional<UploadPause>& pause() const { return pause_; }
    // A pause beginning cancels every automatic operation; one ending asks
    // for a scan; a change of reason does nothing.
    void setPause(std::optional<UploadPause> pause);
    // The program ends (Quit, or a request to end it from outside): as a
    // pause, and nothing starts again. Every transfer is cancelled; a file
    // none of whose body was read for sending loses its "started" mark and
    // goes at the next start as any other, one whose body went is held for
    // a late copy. The records are saved before it returns.
    void stopForQuit();

    // --- Scanning and queueing (main thread) ---
    // One provider per usable watched folder (no error, no equal URL
    // before it), sharing one private context; then a scan request.
    void configureMediaProviders();
    void requestScan();
    // Hands over the operations of one file a provider offered; false when
    // nothing was queued for it.
    bool queueAsset(const FileMediaAssetRef& asset, const std::shared_ptr<AutoUploadMediaProvider>& provider);
    // The gallery path mirroring the file's folder, as node names: "Automatic
    // macOS Uploads", the watched folder's name, then each sub-folder down to
    // the file's own (the last becomes the gallery). None when the file does
    // not lie inside the folder. Names stay plain text: node creation sends
    // each one as a value, never as part of a URL.
    static std::optional<std::vector<std::string>> galleryPath(const FileMediaAsset& asset,
                                                               const AutoUploadFolder& folder);

    // --- Results, state and actions (main thread) ---
    std::optional<AutoUploadWorkState> workState(const AutoUploadFolderRef& folder);
    bool isIdle();
    // Something a pause would hold: work under way, or files that wait (for
    // their next attempt, for the service, or for a scan to offer them):
    // idle to a scan, yet a pause keeps them from going.
    bool hasWorkToPause();
    // A file waiting for its next attempt after a failure reads
    // waitingToRetry, with the failure's plain sentence.
    UploadStatus uploadStatus(const FileMediaAssetRef& asset);
    // The file goes again: its failures are forgotten, and its folder is
    // counted again at once (its bar, its row and the tray).
    void retryAsset(const FileMediaAssetRef& asset);
    // Every file given up goes again, as retryAsset does for one.
    void retryGivenUpFiles();
    // Files of the watched folders given up, by their folders' counts.
    std::int64_t givenUpFileCount() const;
    void cancelAllOperations();
    // Settles the privacy of created galleries from the stored account tree,
    // then asks for a scan; nothing while no tree is stored.
    void refreshPrivacyLevel();
    void handleLogout();
    // After a sign-out the folders have no providers: a sign-in gives the
    // folders still listed (kept for the account whose sign-in the service
    // refused, uploads/kept_queue.h) theirs again.
    void handleSignIn();
    void handleUserDataRefresh();
    // A refresh of the account failed: if its site is still missing, it is
    // loaded again after a wait (site_load_retry.h).
    void handleUserDataRefreshFailure();
    void mediaProviderDidChange(AutoUploadMediaProvider& provider, bool cancelOperations) override;

    const std::vector<std::shared_ptr<AutoUploadMediaProvider>>& mediaProviders() const { return providers_; }
    const std::optional<NodePrivacyLevel>& privacyLevel() const { return privacyLevel_; }
    // The last progress of a file's upload still in flight.
    std::optional<double> inFlightProgress(const std::filesystem::path& file) const;
    std::size_t inFlightProgressCount() const { return inFlightProgress_.size(); }
    // Files whose operations were handed over and whose end was not yet
    // handled on the main queue.
    std::size_t runningFileCount() const { return runs_.size(); }
    // Whether a timer will ask for a scan once a file waiting after a
    // failure may go again.
    bool hasRetryTimer() const { return retryTimer_ != nullptr; }
    // Whether a timer will load the account's site again, which the service
    // could not give.
    bool hasSiteLoadTimer() const { return siteLoad_.hasTimer(); }

private:
    struct Run;
    struct ChainReport;

    // Files given up (refused for their content, failed too often, or a
    // name that cannot be sent), each with why: its last failure's sentence,
    // which its tile and its folder's bar say. Kept as the waits are (main
    // thread; not kept past the process).
    RetryWaits givenUpReasons_;
    // Files waiting for their next attempt after a failed one, with why.
    RetryWaits retryWaits_;
    // The account's site, loaded again while the service could not give it.
    SiteLoadRetry siteLoad_{[this] { userManager_->refreshUserData({}); }};

    AutoUploadManager(Options options, Dependencies::Container& container);
    void start();

    std::shared_ptr<TNManagedObjectContext> mainContext() const;
    std::shared_ptr<UserEntity> signedInUser();
    // The service refused the signed-in account's token (uploads/refused_sign_in.h).
    static bool signInRefused();
    bool cellularBlocked();
    // The folder's state while the account's site could not be loaded and
    // its files wait for the service; none otherwise.
    std::optional<AutoUploadWorkState> waitingForSite(const AutoUploadMediaProvider& provider);

    // A fetch's end on the main queue: its batch taken, then the scan's end said.
    void fetchFinished(std::uint64_t round, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                       std::optional<std::vector<FileMediaAssetRef>> media);
    void takeFetchedBatch(std::uint64_t round, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                          std::optional<std::vector<FileMediaAssetRef>> media);
    void roundFinished();
    void armRetryTimer();

    // deferred: the file no longer lies inside its folder (renamed meanwhile);
    // it waits, and the next scan lists the folder again.
    enum class QueueOutcome { queued, alreadyQueued, markedFailed, deferred, skipped };
    QueueOutcome queueFile(const FileMediaAssetRef& asset, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                           const std::shared_ptr<UserEntity>& user);
    QueueOutcome queueReplacement(const FileMediaAssetRef& asset, const AutoUploadFolderRef& folder,
                                  const std::string& imageUri);
    QueueOutcome queueNewAssetOperations(const FileMediaAssetRef& asset, const AutoUploadFolderRef& folder,
                                         const UserEntity& user);
    // A file's duplicate check ended: its record judged (in_flight.h, rule
    // 4), and its upload let go.
    void handleCheckFinished(const std::string& tag,
                             const std::optional<DuplicateCheckResult>& check);
    // Applies the check's answer to the record once; true when the body goes.
    bool applyCheck(Run& run, const std::optional<DuplicateCheckResult>& check);
    // Lets the run's upload start: when its body goes, only once its
    // record's mark (in_flight.h, rule 1) is saved and on disk, the main
    // thread not waiting for the disk; otherwise at once, to end.
    void letUploadGo(Run& run, bool bodyGoes);
    // The gallery at `path` below the account's root, known or on its way
    // (gallery_resolver.h); a creation this call made reports its end under
    // `tag`, and the caller hands it to the scheduler.
    GalleryResolver::Resolution resolveGallery(const std::string& rootNodeUri, std::vector<std::string> path,
                                               const std::string& tag);
    // Whether a check waiting for `creation` (none: the gallery was known)
    // may start: the creation succeeded.
    static std::function<bool()> galleryKnownBy(const std::shared_ptr<CreateNodeOperation>& creation);
    std::shared_ptr<FileUploadOperation> makeUpload(const FileMediaAssetRef& asset,
                                                    std::shared_ptr<UploadDestinationProvider> destination,
                                                    const std::string& tag);
    void watchProgress(const std::shared_ptr<FileUploadOperation>& upload, const std::string& tag);
    // Marks the file as failed for good and logs `why`.
    void giveUp(const FileMediaAssetRef& asset, const AutoUploadFolderRef& folder, const std::string& why);
    // The work state without the reason its files were given up.
    std::optional<AutoUploadWorkState> countedWorkState(const AutoUploadFolderRef& folder);
    // The providers of the folders `file` lies in, counted again.
    void recountFoldersOf(const std::filesystem::path& file);
    void folderDidChange(const AutoUploadFolderRef& folder);
    // A folder was added or removed: a removed folder's uploads stop and
    // its provider goes; an added one gets its provider. Nothing else stops.
    void folderListChanged();
    // Stops the runs `stops` picks, each knowing how much of its body went;
    // their chains' ends settle their records.
    void stopRunsWhere(const std::function<bool(const Run&)>& stops);
    // Files whose uploads the last run left under way (it was killed, or
    // the machine went down) wait until a late copy of theirs can no longer
    // land; their duplicate checks then find it. Once, at the first
    // configuration.
    void holdUploadsLeftInFlight();

    // Held files ask their duplicate check again while they wait
    // (in_flight.h, rule 2: `nextHeldCheck`), by the version that went; the
    // version found at the service ends the hold at once, and the file's
    // own road then judges what it finds (rule 4). On the process clock;
    // nothing is asked while paused, and a cancellation stops it.
    std::vector<std::shared_ptr<AutoUploadMediaEntity>> heldRecords();
    std::optional<WallTime> nextHeldCheckOf(const AutoUploadMediaEntity& record, WallTime now);
    void armHeldCheckTimer();
    void askHeldFiles();
    void askHeldFile(const std::shared_ptr<AutoUploadMediaEntity>& record);
    void handleHeldCheck(const std::string& path, const std::optional<DuplicateCheckResult>& result);
    // Lets a held file go before its hold is over: its copy is at the service.
    void endHold(AutoUploadMediaEntity& record);
    bool runsFile(const std::string& path) const;

    void handleProgress(const std::string& tag, double progress, bool paceDue);
    void recordPace(const Run& run);
    void handleCreateNodeFinished(const std::string& tag, const ChainReport& report);
    void handleChainFinished(const std::string& tag, const ChainReport& report);
    // What a check by the bytes of an earlier changed send found, and the
    // digest of the bytes a changed send left unnamed (in_flight.h, rule 5).
    void noteWhatAChangedSendLeft(AutoUploadMediaEntity& record, const ChainReport& report);
    void reportCredentialRefusal();
    // A file whose image is its own upload: counted as sent, its image analysed.
    void countSent(const FileMediaAssetRef& asset, const std::optional<std::string>& imageUri);
    void requestMachineLearning(const FileMediaAssetRef& asset, const std::string& imageUri);

    // The automatic uploads the scheduler still holds and that have not
    // finished, with their files.
    struct HeldUpload {
        std::shared_ptr<Operation> operation;
        const Run* run = nullptr;
    };
    std::vector<HeldUpload> heldUploads();
    bool holdsUploadsOf(const AutoUploadFolderRef& folder);  // any of its files queued
    bool saveMainContext(const char* what);

    Options options_;
    Dependencies::Container& container_;
    Injected<DataManager> dataManager_;
    Injected<NetworkManager> networkManager_;
    Injected<TNManagedObjectContext> mainQueueContext_;
    Injected<FolderManager> folderManager_;
    Injected<UserDefaults> userDefaults_;
    Injected<AuthenticatedUserManager> userManager_;
    Injected<NodeStore> nodeStore_;
    Injected<TQAPIManagerProtocol> apiManager_;

    std::optional<UploadPause> pause_;
    std::optional<NodePrivacyLevel> privacyLevel_;
    std::unique_ptr<OperationQueue> mediaProcessingQueue_;
    std::vector<std::shared_ptr<AutoUploadMediaProvider>> providers_;
    std::shared_ptr<TNManagedObjectContext> providerContext_;
    std::unordered_map<std::string, double> inFlightProgress_;
    std::unordered_map<std::string, std::unique_ptr<Run>> runs_;  // by tag
    GalleryResolver galleries_;
    std::uint64_t nextRunNumber_ = 1;

    // The scan in progress: fetches not yet handled, and whether it changed
    // anything (queued a file or gave one up).
    std::uint64_t scanRound_ = 0;
    std::size_t pendingFetches_ = 0;
    bool roundMadeProgress_ = false;
    std::unique_ptr<Timer> retryTimer_;

    // The held files' askings during their holds, by path.
    struct HeldCheck {
        WallTime since;
        int asked = 0;
        bool awaited = false;  // a check is on its way
    };
    std::unordered_map<std::string, HeldCheck> heldChecks_;
    std::unique_ptr<Timer> heldCheckTimer_;

    bool credentialRefusalReported_ = false;
    bool leftInFlightHeld_ = false;
    std::vector<ScopedObserver> observers_;
};

// The tag of one file's operations: "AutoUploadManager#<run>".
bool isAutoUploadTag(const OperationInfo& info);

}  // namespace tolvane

#pragma once
// The manager of manual uploads: files the user chose or dropped onto a
// gallery. Its queue lives in the object store, one UploadEntity row per
// file and gallery, whose rawStatus holds an upload status code. It runs
// each row as a duplicate check followed by a dependent file upload on the
// network scheduler, at most five rows at a time, the most recently queued
// first, and reports every change through the upload notifications.
//
// Threads: a main-thread object. Every row is read and written on the main
// queue through the main context; queueing writes new rows in a private
// context of its own and hands back to the main queue. The operations'
// start hooks, progress and completions run on the scheduler's threads and
// reach the manager only by posting to the main queue, holding it weakly:
// nothing runs after the manager is gone.
//
// Every run of a row (one check and one upload) has a run number. Cancel,
// clear, pause and sign-out forget the row's run, and whatever its
// operations report afterwards is ignored, so a cancelled or reset row is
// never brought back to uploading, and a cleared row is never written.
// Transitions are guarded: only a preparing row becomes uploading, and
// results land only on uploading rows.
//
// What was left in flight follows the one rule of in_flight.h: every row's
// file goes only once the row's mark (`inFlightSince`) is on disk (its
// upload waits off the scheduler for its check, then for that commit), the
// pace its transfer achieves is recorded with the mark, a row whose transfer
// was abandoned (cancelled, paused or stopped at the program's end after
// some of its file went, or left marked by a run that did not end) is held
// back by `resendNotBefore` for as long as its copy could take to land, and
// its check then tells its own late copy (uploaded) from another file's (a
// duplicate). A choice ("Upload anyway", "Replace") is set aside only when
// the whole file may have gone; its tile then says why it is asked again.
// Uploads are handed to the scheduler only after
// the rows they belong to were saved as started and that save is on disk, so
// neither a killed run nor a system crash leaves a transfer whose row still
// reads queued; their duplicate checks, which change nothing at the service,
// go once the start is committed and ask while the disk syncs it.
// Starts and ends the operations report are applied at once and saved
// together, once the main queue has taken the reports already posted; each
// is announced after that save (upload_manager_commit_turn.cpp).

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "api/model/node_protocols.h"
#include "api/tq_api_manager.h"
#include "core/oauth_credential.h"
#include "core/dependencies/dependencies.h"
#include "platform/executor.h"
#include "platform/notification_center.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/digest_prefetcher.h"
#include "uploads/file_media_asset.h"
#include "uploads/in_flight.h"
#include "uploads/manual_upload_operation.h"
#include "uploads/upload_analytics.h"
#include "uploads/upload_notifications.h"
#include "uploads/upload_pause.h"
#include "uploads/upload_status.h"
#include "uploads/upload_work_state.h"

namespace tolvane {


// Where a queue request goes: a gallery as the service returned it, or a
// stored gallery row (its object identifier and uri).
struct UploadDestinationWrapper {
    struct ApiAlbum {
        std::shared_ptr<const Node> album;
    };
    struct Entity {
        ObjectID uploadAlbumEntityID;
        std::string albumUri;
    };
    std::variant<ApiAlbum, Entity> value;

    static UploadDestinationWrapper apiAlbum(std::shared_ptr<const Node> album) { return {ApiAlbum{std::move(album)}}; }
    static UploadDestinationWrapper entity(ObjectID id, std::string albumUri) {
        return {Entity{id, std::move(albumUri)}};
    }
    std::string albumUri() const;
};

// How a queue request ended, for callers that want to know (the upload
// command prints it); the notifications tell everyone else.
struct QueueUploadsOutcome {
    enum class Kind { stored, notSignedIn, saveFailed };
    Kind kind = Kind::stored;
    std::size_t rowsQueued = 0;   // rows stored as queued by this request
    std::size_t rowsSkipped = 0;  // rows already waiting or running, left alone
    std::size_t rowsFailed = 0;   // files whose row could not be had
    std::string error;            // the store's message for saveFailed
    // The rows stored queued (none named when one has no lasting id): a
    // gallery's pane adds them to what it shows without reading all its
    // rows again for every slice of a large choice.
    std::optional<std::vector<QueuedUploadRow>> rows;
};

class UploadManager : public std::enable_shared_from_this<UploadManager> {
public:
    // Main thread. Starts paused (userRequested) until the schedule sets the
    // pause, observes sign-out, and puts rows left uploading or preparing by
    // the last run back in the queue. The services come from `container`:
    // DataManager, NetworkManager, UploadLimitsManager and the maker of file
    // uploads, ManualUploadOperationMaker ("__default__"), the main context
    // ("mainContext") and the request queue ("apiNodeStore").
    static std::shared_ptr<UploadManager> create(std::shared_ptr<UploadAnalytics> analytics,
                                                 Dependencies::Container& container = Dependencies::Container::shared());
    ~UploadManager();
    UploadManager(const UploadManager&) = delete;
    UploadManager& operator=(const UploadManager&) = delete;

    // --- Pause ---
    const std::optional<UploadPause>& pause() const { return pause_; }
    // From running to paused: every manual operation is cancelled and rows
    // in flight go back to the queue. From paused to running: the pump runs.
    void setPause(std::optional<UploadPause> pause);
    // The program ends (Quit, or a request to end it from outside): as a
    // pause, and nothing starts again. The rows are saved and synced before
    // it returns: the next start finds them queued, each cut-off transfer's
    // row held for its late copy, and every other choice kept.
    void stopForQuit();

    // --- Queueing and the pump ---
    using QueueCompletion = std::function<void(const QueueUploadsOutcome&)>;
    // Main thread; returns at once. The rows are written in a private
    // context; then, on the main queue, "uploadsQueued" is posted for rows
    // that were stored, `completion` runs, and the pump runs. Queueing a file
    // again resets its finished row to queued; a row that is still waiting
    // or running is left alone.
    void queueUploads(std::vector<FileMediaAssetRef> assets, UploadDestinationWrapper destination,
                      QueueCompletion completion = {});
    // Starts queued rows while fewer than five are in flight.
    void pumpQueue();
    // The stored gallery row of a destination; none when it is not found.
    std::shared_ptr<UploadAlbumEntity> albumEntity(const UploadDestinationWrapper& destination);

    // --- User actions (main thread; each returns whether its save held) ---
    // A failed or cancelled row back to the queue.
    bool retryUpload(const std::shared_ptr<UploadEntity>& row);
    // Every failed or cancelled row of the set back to the queue in one save,
    // one "uploadsQueued" and one pump (upload_manager_retry.cpp).
    bool retryUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows);
    void retryAllFailed(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums);
    // Duplicate rows (code 7) back to the queue with the user's choice.
    bool resolveDuplicates(const std::vector<std::shared_ptr<UploadEntity>>& rows,
                           UploadEntity::DuplicateUploadStrategy strategy);
    void resolveAllDuplicates(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums,
                              UploadEntity::DuplicateUploadStrategy strategy);
    bool cancelUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows);
    void cancelUploadsInAlbums(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums);
    void cancelAllOperations();
    // Deletes the rows after cancelling their operations.
    bool clearUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows, ScreenName place);
    void resetInProgressUploads();
    // Deletes every gallery and its rows; after a refused sign-in
    // (`refusedAccount`) they are kept for that account instead, when the
    // settings can say so (kept_queue.h).
    void handleLogout(std::optional<std::string> refusedAccount = std::nullopt);
    // A sign-in settles a queue kept for a refused account: the same account
    // keeps it and its refused rows go again; another starts clean.
    void handleSignIn();

    // --- Queries (main thread) ---
    UploadWorkState workStateForAlbum(const UploadAlbumEntity& album);
    UploadWorkState workStateForFolder(const Folder& folder);
    void accumulateFolderWorkState(const Folder& folder, int& completed, int& total, bool& active);
    bool hasActiveUploads();
    int failedUploadCount();
    // Rows that have finished, whatever their end (success, error or
    // cancelled): what "Clear" would remove. From the tally, as the other
    // counts: the menus ask on every opening and upload notification.
    std::size_t finishedUploadCount();
    std::vector<std::shared_ptr<UploadAlbumEntity>> destinationAlbums();
    // The last progress of a running row (none while progress is not
    // followed).
    std::optional<double> inFlightProgress(const ObjectID& row) const;
    // Whether uploads report their progress (on by default). Off, no report
    // crosses to the main thread and "uploadProgressUpdate" is not posted:
    // for a caller that shows no progress (the command without --progress).
    // Applies to the uploads started after it.
    void setFollowsProgress(bool follows) { followsProgress_ = follows; }
    // What a row's tile shows.
    UploadStatus displayStatus(const UploadEntity& row);

    // How many rows have a run whose operations are on the scheduler, or
    // whose end is not yet saved and announced: none once the queue is done.
    std::size_t runningRowCount() const { return runs_.size() + finishedUncommitted_.size(); }
    // Rows held back until a late copy of theirs can no longer land.
    std::vector<std::shared_ptr<UploadEntity>> heldRows();
    // The digests read ahead of the duplicate checks (diagnostics and tests).
    const DigestPrefetcher& digestPrefetcher() const { return *digests_; }

private:
    struct Run {
        std::uint64_t number = 0;
        bool checkHandled = false;
        std::shared_ptr<Operation> check;
        std::shared_ptr<ManualUploadOperation> upload;
        // Set on the main queue when the run is forgotten; read by the upload
        // as it is about to start. Cancelling the operations goes through the
        // network manager's queue and may come after the check has let the
        // upload go.
        std::shared_ptr<std::atomic<bool>> forgotten = std::make_shared<std::atomic<bool>>(false);
        // The row, held while it runs: the main context keeps the objects
        // someone holds, so each report of the run (started, checked,
        // progress, finished) finds it there instead of reading it again.
        std::shared_ptr<UploadEntity> row{};
        // The upload waits off the scheduler for its check's report: its file
        // goes only once the row's mark is on disk (in_flight.h).
        bool uploadHeld = false;
        // The pace its transfer achieves, shared with its progress reports.
        std::shared_ptr<SharedTransferPace> pace = std::make_shared<SharedTransferPace>();
        // A check by the digest of what an earlier changed send sent (run
        // before the row's own check), and the image it finds for the
        // upload to replace (in_flight.h, rule 5).
        std::shared_ptr<Operation> leftCheck{};
        std::shared_ptr<LaterImageChoice> laterImage{};
    };
    // What the check's completion and the upload's end hand to the main queue.
    struct CheckReport;
    struct UploadReport;
    // A finished run's operations, let go off the main thread.
    struct RetiredRun {
        std::shared_ptr<Operation> check;
        std::shared_ptr<ManualUploadOperation> upload;
    };
    void retire(Run& run);
    // Hands the retired runs to the releasing thread once a few have
    // gathered, or all of them when no run is left (or `all`).
    void releaseRetiredRuns(bool all = false);
    // Returns once every run handed off so far is let go (the manager's end:
    // no operation outlives it into the process's exit).
    void waitForReleasedRuns();

    UploadManager(std::shared_ptr<UploadAnalytics> analytics, Dependencies::Container& container);
    void start();

    std::shared_ptr<TNManagedObjectContext> mainContext() const;
    std::optional<std::string> loggedInUsername();
    // UserEntity::current, kept while it stays the signed-in row.
    std::shared_ptr<UserEntity> signedInUser();
    std::optional<FileType> fileTypeOf(const UploadEntity& row);
    // Never waits for the service (the limits known now).
    UploadLimitsManager::Classification classificationOf(const UploadEntity& row);

    void createQueuedUploads(const std::vector<FileMediaAssetRef>& assets, const UploadDestinationWrapper& destination,
                             TNManagedObjectContext& context, QueueUploadsOutcome& outcome);
    void didQueueUploads(const UploadDestinationWrapper& destination, const QueueUploadsOutcome& outcome,
                         const QueueCompletion& completion);

    // The operations of the rows a pump started: the duplicate checks ask
    // the service and change nothing there, so they go to the scheduler as
    // soon as the starts are committed; the uploads only once those commits
    // are on disk.
    struct StartedOperations {
        std::vector<std::shared_ptr<Operation>> checks;
        std::vector<std::shared_ptr<Operation>> uploads;
    };
    // Starts queued rows into the free places, saving nothing: the caller
    // commits them (and any other change) in one save, then hands their
    // operations over (handOverStarted). Rows that could not start are in
    // error and added to `failed`, announced by handOverStarted.
    void startQueuedRows(StartedOperations& toSchedule, std::vector<std::shared_ptr<UploadEntity>>& failed);
    void handOverStarted(StartedOperations toSchedule, const std::vector<std::shared_ptr<UploadEntity>>& failed);
    // The first `count` rows waiting to start, newest first; kept between
    // pumps and read from the store again only when the queue changed
    // (pumpQueue) or the kept ones run short. Throws StoreError.
    std::vector<std::shared_ptr<UploadEntity>> rowsInLine(std::size_t count);
    // Rows preparing or uploading: those of this run's transfers (start()
    // put every other row back in the queue), counted without the store.
    std::optional<std::size_t> inFlightRowCount();

    // Prepares the row's run; its operations go to `toSchedule`, for the
    // scheduler once the row is saved. False when the row could not start:
    // it is in error (failStart) and the caller announces it.
    bool startUpload(const std::shared_ptr<UploadEntity>& row, const UserEntity& user, const FileMediaAssetRef& asset,
                     const Node& destination, StartedOperations& toSchedule);
    // Ends a row that could not start: error, its message, finished now.
    void failStart(UploadEntity& row, const std::string& message);
    bool isCurrentRun(const ObjectID& row, std::uint64_t number) const;
    void forgetRun(const ObjectID& row, bool cancelOperations);

    void markUploadStarted(const ObjectID& rowID, std::uint64_t run);
    // Rows marked started or finished since the last save wait for one save
    // of them all, run once the main queue has taken every report already
    // posted (upload_manager_commit_turn.cpp).
    void commitTurnSoon();
    // The pump in the next commit turn, in its commit.
    void pumpSoon();
    void runCommitTurn();
    void handleDuplicateCheckFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& report);
    // Hands a held upload on after its check: one that will send is
    // recorded on its row and goes once that record is on disk (the
    // commit turn's save); one whose check failed or did not finish goes at once
    // to end without sending.
    void letHeldUploadGo(Run& run, const CheckReport& report);
    void applyDuplicateCheck(const std::shared_ptr<UploadEntity>& row, const CheckReport& report);
    // A row whose check found its own copy at the service ends uploaded,
    // with that image.
    void endAsUploadedByItsOwnCopy(const std::shared_ptr<UploadEntity>& row, const std::optional<std::string>& image);
    void handleUploadProgress(const ObjectID& rowID, std::uint64_t run, double progress);
    void handleUploadFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& check,
                              const UploadReport& report);
    void requestMachineLearning(const FileMediaAssetRef& asset, const std::string& identifier,
                                const std::string& imageUri);
    void reportCredentialRefusal(const UploadEntity& row);
    // The settings a kept queue is recorded in; none in a container without them.
    std::shared_ptr<UserDefaults> settings() const;
    void deleteAllGalleries();

    // Late copies of abandoned transfers: cut off by this run (a pause, a
    // cancel, the end of the program) after some of the file went, or left
    // in flight by a run that did not end (killed, or the system crashed),
    // which cannot tell whether any of it went.
    enum class LateCopyCause { cutOff, leftByLastRun };
    struct Abandoned {
        LateCopyCause cause;
        bool wholeBodyMayHaveGone;   // sets a choice aside (in_flight.h, rule 3)
        double handedFraction;       // of the body handed to the network
        std::optional<double> wholeBodySeconds;  // the pace achieved, if measured
    };
    void holdForLateCopy(const std::shared_ptr<UploadEntity>& row, const Abandoned& abandoned);
    void holdForLateCopy(const ObjectID& rowID, const Abandoned& abandoned);
    // The row's send made no image: the images its choice went beside go.
    void forgetImagesBesideChoice(const ObjectID& rowID);
    // Records the pace a row's transfer achieves with its mark.
    void recordPace(const ObjectID& rowID, std::uint64_t run);
    void holdRowsLeftInFlight();
    void armResendTimer();
    void releaseHeldRows();
    // A held row's check asked during its hold (in_flight.h, rule 2): when
    // it is due next, if the row waits for one; the asking; its answer.
    std::optional<WallTime> nextHeldCheckOf(const UploadEntity& row, WallTime now);
    void askHeldRow(const std::shared_ptr<UploadEntity>& row);
    void handleHeldCheck(const ObjectID& rowID, const CheckReport& report);
    // Lets a held row go before its hold is over: nothing can cross any more.
    void endHold(const std::shared_ptr<UploadEntity>& row);

    // Hands the started rows' checks to the scheduler at once and their
    // uploads once their starts are on disk (the store's thread syncs, then
    // adds them): the wait for the disk overlaps the digests and the checks.
    void scheduleOnceDurable(StartedOperations operations);
    void postRowNotification(const char* name, const std::shared_ptr<UploadEntity>& row);
    void postQueuedAgain(const std::shared_ptr<UploadEntity>& row);
    void postQueuedAgain(const std::vector<std::shared_ptr<UploadEntity>>& rows);
    // `syncToDisk` false: see TNManagedObjectContext::saveWithoutSync.
    bool saveMainContext(const char* what, bool syncToDisk = true);
    void reportSaveFailure(const std::string& error);
    // workStateForAlbum's counts read from the rows, while the main context
    // holds unsaved ones the store's tally does not know yet.
    void countWorkStateRows(const UploadAlbumEntity& album, int& completed, int& total, bool& active);
    // `sendableOnly`: without rows held back for a late copy.
    std::vector<std::shared_ptr<UploadEntity>> rowsWithStatus(std::initializer_list<std::int16_t> codes,
                                                               std::size_t limitPerCode = 0, bool sendableOnly = false);
    // Rows with any of the codes (of the gallery), counted by SQLite up to
    // `limit` (0: all); anyRows stops at the first.
    std::size_t countRows(std::initializer_list<std::int16_t> codes, const UploadAlbumEntity* album = nullptr,
                          std::size_t limit = 0);
    bool anyRows(std::initializer_list<std::int16_t> codes, const UploadAlbumEntity* album = nullptr);
    // Names the rows next in line to the digest prefetcher: those of
    // `fetched` (the pump's read, in its order) still waiting
    // (upload_manager_digests.cpp).
    void prefetchNextDigests(const std::vector<std::shared_ptr<UploadEntity>>& fetched);

    std::shared_ptr<UploadAnalytics> analytics_;
    Dependencies::Container& container_;
    Injected<DataManager> dataManager_;
    Injected<NetworkManager> networkManager_;
    Injected<TNManagedObjectContext> mainQueueContext_;
    Injected<UploadLimitsManager> uploadLimitsManager_;
    Injected<TQAPIManagerProtocol> apiManager_;
    Injected<ManualUploadOperationMaker> uploadMaker_;

    std::optional<UploadPause> pause_;
    std::unordered_map<ObjectID, double, ObjectIDHash> inFlightProgress_;
    bool followsProgress_ = true;
    std::unordered_map<ObjectID, Run, ObjectIDHash> runs_;
    std::uint64_t nextRunNumber_ = 1;
    std::optional<std::string> cachedLoggedInUsername_;
    struct SignedInUser {
        std::shared_ptr<UserEntity> row;
        OAuthCredential token;  // the token it was read under
        bool authenticated = false;
    };
    std::optional<SignedInUser> signedInUser_;
    bool credentialRefusalReported_ = false;
    // The rows the service's refusal of the token ended, since the last
    // sign-in or sign-out (uniqueIdentifier).
    std::vector<std::string> refusedRows_;
    ScopedObserver logoutObserver_;
    ScopedObserver signInObserver_;
    ScopedObserver limitsObserver_;  // pumps again when the account's limits come
    std::unique_ptr<Timer> resendTimer_;
    // The held rows asked during their holds: since when this run holds
    // each, how often it asked, and whether an answer is awaited. Not
    // kept: a run that finds a row held asks from its own start.
    struct HeldCheck {
        WallTime since;
        int asked = 0;
        bool awaited = false;
    };
    std::unordered_map<ObjectID, HeldCheck, ObjectIDHash> heldChecks_;
    // Rows whose start or end is set but not yet saved and announced.
    std::vector<std::shared_ptr<UploadEntity>> startedUncommitted_;
    std::vector<std::shared_ptr<UploadEntity>> finishedUncommitted_;
    // Uploads whose rows' mark is set but not yet saved: they go to
    // the scheduler once that save is synced.
    std::vector<std::shared_ptr<Operation>> recordedUploadsUncommitted_;
    bool commitTurnQueued_ = false;
    // The store's write lock was held by another thread: the commit turn comes
    // back when it is let go, not with every report meanwhile.
    bool commitTurnWaitsForStore_ = false;
    // A commit turn pumps even without finished rows (a run that ended
    // after it was forgotten left its place).
    bool pumpWanted_ = false;
    // The rows in line (rowsInLine): read newest first, a few pumps' worth
    // at a time (so a short queue's first pump reads little).
    static constexpr std::size_t rowsInLineBatches = 2;
    std::deque<std::shared_ptr<UploadEntity>> rowsInLine_;
    bool rowsInLineStale_ = true;
    bool rowsInLineComplete_ = false;  // the last read held every waiting row
    std::shared_ptr<DigestPrefetcher> digests_ = DigestPrefetcher::make();
    // Operations of runs that ended since the last commit turn.
    std::vector<RetiredRun> retiredRuns_;
};

}  // namespace tolvane

// The automatic-upload manager's life: start-up on the main thread, its
// observers, and pausing. Scans, queueing, results, state and the user's
// actions live in auto_upload_manager_*.cpp beside it.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"
#include "transport/upload/upload_session.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// Only a string alternative of OperationInfo can be a tag; any other alternative reads false.
bool isAutoUploadTag(const OperationInfo& info) {
    const auto* text = std::get_if<std::string>(&info);
    return text && text->starts_with(autoUploadTagPrefix);
}

// ---------------------------------------------------------------------------
// Life cycle

std::shared_ptr<AutoUploadManager> AutoUploadManager::create(Options options, Dependencies::Container& container) {
    requireMainThread("AutoUploadManager::create");
    std::shared_ptr<AutoUploadManager> manager(new AutoUploadManager(std::move(options), container));
    // start runs after the shared_ptr exists so its weak_from_this captures are usable.
    manager->start();
    return manager;
}

AutoUploadManager::AutoUploadManager(Options options, Dependencies::Container& container)
    : options_(std::move(options)),
      container_(container),
      dataManager_(Dependencies::Name(), container),
      networkManager_(Dependencies::Name(), container),
      mainQueueContext_(Dependencies::Name("mainContext"), container),
      folderManager_(Dependencies::Name(), container),
      userDefaults_(Dependencies::Name(), container),
      userManager_(Dependencies::Name(), container),
      nodeStore_(Dependencies::Name("apiNodeStore"), container),
      apiManager_(Dependencies::Name("apiNodeStore"), container),
      mediaProcessingQueue_(std::make_unique<OperationQueue>("AutoBackupManager media processing queue", 1)) {
    // Nothing uploads until the schedule has looked at the user's pause.
    pause_ = UploadPause::userRequested();
    // Missing options get defaults once, so later code never checks them for null.
    if (!options_.nameConverter) options_.nameConverter = std::make_shared<FolderWatchNameConverter>();
    if (!options_.analytics) options_.analytics = std::make_shared<NoUploadAnalytics>();
    // The session the manual uploads are sent on too, closing abortively.
    if (!options_.session) options_.session = makeUploadSession();
}

void AutoUploadManager::start() {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    // Wraps a member function as an observer that runs on the main thread: at once when already
    // there, otherwise queued. The weak hold skips a manager already gone.
    auto onMain = [weak](void (AutoUploadManager::*method)()) {
        return [weak, method](const Notification&) {
            auto run = [weak, method] {
                if (auto self = weak.lock()) ((*self).*method)();
            };
            if (isMainThread()) run();
            else mainQueue().async(run);
        };
    };
    auto& center = NotificationCenter::defaultCenter();
    auto folderListChanged = [weak](const Notification&) {
        auto run = [weak] {
            auto self = weak.lock();
            if (self) self->folderListChanged();
        };
        if (isMainThread()) run();
        else mainQueue().async(run);
    };
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::folderAdded, folderListChanged));
    // A folder whose volume was not attached has no provider; it gets one
    // when it becomes usable (a memory card inserted after start-up).
    auto folderChanged = [weak](const Notification& notification) {
        const auto* folder = notification.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey);
        // A missing or empty folder value ignores the notification. The ref is copied into the
        // task because the notification may not outlive it.
        if (folder == nullptr || !*folder) return;
        auto run = [weak, folder = *folder] {
            if (auto self = weak.lock()) self->folderDidChange(folder);
        };
        if (isMainThread()) run();
        else mainQueue().async(run);
    };
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::folderChanged, folderChanged));
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::folderRemoved, folderListChanged));
    observers_.emplace_back(center,
                            center.addObserver(UploadNotification::userLoggedOut, onMain(&AutoUploadManager::handleLogout)));
    // Once every observer of the sign-in has run: the upload manager first
    // settles whether the folders kept for a refused account stay.
    observers_.emplace_back(center, center.addObserver(UploadNotification::userLoggedIn, [weak](const Notification&) {
        mainQueue().async([weak] {
            if (auto self = weak.lock()) self->handleSignIn();
        });
    }));
    observers_.emplace_back(center, center.addObserver("AuthenticatedUserManager.userDataRefresh",
                                                       onMain(&AutoUploadManager::handleUserDataRefresh)));
    observers_.emplace_back(center, center.addObserver(kUserDataRefreshFailedNotification,
                                                       onMain(&AutoUploadManager::handleUserDataRefreshFailure)));
    // Files a scan passed over under the defaults may be the account's kinds.
    auto rescan = onMain(&AutoUploadManager::requestScan);
    observers_.emplace_back(center, center.addObserver(kUploadLimitsChangedNotification, [rescan](const Notification& note) {
        // A missing key counts as changed; only an explicit false skips the rescan.
        const bool* kindsChanged = note.value<bool>(kUploadLimitsKindsChangedKey);
        if (!kindsChanged || *kindsChanged) rescan(note);
    }));
    logger().debug(LogSystem::autoBackup, "AutoBackupManager initialized.");
}

AutoUploadManager::~AutoUploadManager() {
    logger().debug(LogSystem::autoBackup, "de-init AutoUploadManager");
    // Observers go first so no notification reaches a manager being torn down. Timers are dropped
    // next, then only operations carrying an automatic-upload tag are cancelled.
    observers_.clear();
    retryTimer_.reset();
    heldCheckTimer_.reset();
    mediaProcessingQueue_->cancelAllOperations();
    if (!runs_.empty()) {
        auto isAuto = [](NetworkOperation& operation) { return isAutoUploadTag(operation.info()); };
        auto network = networkManager_.wrappedValue();
        network->cancelOperationsWithIdentifierWhere(CreateNodeOperation::kIdentifier, isAuto);
        network->cancelOperationsWithIdentifierWhere(DetectDuplicateFileOperation::kIdentifier, isAuto);
        network->cancelOperationsWithIdentifierWhere(FileUploadOperation::kIdentifier, isAuto);
    }
    for (auto& [tag, run] : runs_) {
        // Progress observers are removed because the upload operations may outlive the manager.
        if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    }
}

std::shared_ptr<TNManagedObjectContext> AutoUploadManager::mainContext() const {
    return mainQueueContext_.wrappedValue();
}

bool AutoUploadManager::saveMainContext(const char* what) {
    auto context = mainContext();
    // No changes returns true without saving. A failed save is logged, returns false, and the
    // changes stay in the context.
    if (!context->hasChanges()) return true;
    try {
        context->save();
        return true;
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't save {}: {}", what, error.what());
        return false;
    }
}

// ---------------------------------------------------------------------------
// Pause

void AutoUploadManager::setPause(std::optional<UploadPause> pause) {
    requireMainThread("AutoUploadManager::setPause");
    const bool wasPaused = pause_.has_value();
    pause_ = std::move(pause);
    // Example: no pause to a user pause cancels everything; a pause to none arms the held-file
    // checks and scans; one pause to another does nothing.
    if (!wasPaused && pause_) {
        cancelAllOperations();
    } else if (wasPaused && !pause_) {
        armHeldCheckTimer();
        requestScan();
    }
}

}  // namespace tolvane

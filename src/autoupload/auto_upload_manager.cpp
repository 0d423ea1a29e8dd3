#include "autoupload/auto_upload_manager.h"

#include "api/limits/known_upload_limits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "api/duplicates/detect_duplicate_file_operation.h"
#include "api/nodes/create_node_operation.h"
#include "autoupload/folder_watch_name_converter.h"
#include "autoupload/gallery_resolver.h"
#include "autoupload/retry_wait_reason.h"
#include "core/files/coordinated_file_provider.h"
#include "core/files/file_identity.h"
#include "core/files/temporary_file_provider.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "transport/operation/operation_dependencies.h"
#include "transport/upload/file_upload_operation.h"
#include "transport/upload/upload_request.h"
#include "uploads/file_upload_maker.h"
#include "uploads/image_analysis_hand_off.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

constexpr const char* autoUploadTagPrefix = "AutoUploadManager#";
constexpr const char* folderWatchPurposeIdentifier = "com.tolvane.Tolvane.Lumadesk.FolderWatchUpload";

TNLogger& logger() { return TNLogger::shared(); }

std::string fileNameOf(const FileMediaAsset& asset) { return lastPathComponent(asset.url().string()); }

// Every automatic operation may run on any network the machine has: the
// scan gate, not the scheduler, keeps new work off cellular connections.
const RunnableConditions& autoUploadRunnableConditions() {
    static const RunnableConditions conditions = RunnableConditions::defaultConditions();
    return conditions;
}

UploadStatus statusOf(UploadStatus::Kind kind) {
    UploadStatus status;
    status.kind = kind;
    return status;
}

bool sameFile(const FileMediaAssetRef& a, const FileMediaAssetRef& b) { return FileMediaAssetRefEqual{}(a, b); }

const char* privacyName(NodePrivacyLevel level) {
    switch (level) {
        case NodePrivacyLevel::public_: return "public";
        case NodePrivacyLevel::unlisted: return "unlisted";
        case NodePrivacyLevel::private_: return "private";
    }
    return "private";
}

std::optional<NodePrivacyLevel> privacyFromRaw(std::int16_t raw) {
    switch (raw) {
        case 0: return NodePrivacyLevel::public_;
        case 1: return NodePrivacyLevel::unlisted;
        case 2: return NodePrivacyLevel::private_;
        default: return std::nullopt;
    }
}

// A watched folder whose error keeps it from being listed gets no provider;
// a depth warning or a read error of one subfolder still lists the rest.
bool isUsable(const AutoUploadFolder& folder) {
    auto error = folder.error();
    if (!error) return true;
    return error->kind() == FolderError::Kind::maxDepthExceeded || error->kind() == FolderError::Kind::readError;
}

constexpr const char* unsendableNameText =
    "The file's name cannot be sent: it is not UTF-8 text or holds a control character such as a line break.";

// The reason a duplicate check failed because the file itself could not be
// read; none for other failures and for a file that changed while it was
// read (that one is read again later).
std::optional<std::string> unreadableFileReason(const DuplicateCheckFailure& failure) {
    const auto* own = std::get_if<DetectDuplicateFileOperationError>(&failure);
    if (own == nullptr || own->kind != DetectDuplicateFileOperationError::Kind::missingMD5) return std::nullopt;
    if (own->underlyingError && isFileChangedError(*own->underlyingError)) return std::nullopt;
    if (isRefusedContent(own->underlyingError)) return unreadableFileDescription(own->underlyingError);
    std::string text = localized("upload_file_access_error");
    if (own->underlyingError) text += " (" + own->underlyingError->message() + ")";
    return text;
}

bool isNotAuthorized(const CreateNodeOperationError& error) {
    if (error.kind != CreateNodeOperationError::Kind::errorCreatingNode &&
        error.kind != CreateNodeOperationError::Kind::errorFetchingNode) {
        return false;
    }
    if (!error.cause) return false;
    const auto* failure = std::get_if<NodeStoreFailure>(&*error.cause);
    return failure && failure->kind == NodeStoreFailure::Kind::notAuthorized;
}

}  // namespace

bool isAutoUploadTag(const OperationInfo& info) {
    const auto* text = std::get_if<std::string>(&info);
    return text && text->starts_with(autoUploadTagPrefix);
}

// ---------------------------------------------------------------------------
// Work state

AutoUploadWorkState AutoUploadWorkState::paused(UploadPause reason) {
    AutoUploadWorkState state;
    state.kind = Kind::paused;
    state.reason = reason;
    return state;
}

AutoUploadWorkState AutoUploadWorkState::counted(Kind kind, std::int64_t completed, std::int64_t total) {
    AutoUploadWorkState state;
    state.kind = kind;
    state.completed = completed;
    state.total = total;
    // A folder not yet counted has no files to divide by.
    state.estimatedProgress = total > 0 ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
    return state;
}

AutoUploadWorkState AutoUploadWorkState::retrying(std::int64_t completed, std::int64_t total, std::int64_t files,
                                                  std::string reason) {
    AutoUploadWorkState state = counted(Kind::retrying, completed, total);
    state.retryingFiles = files;
    state.retryReason = std::move(reason);
    return state;
}

bool AutoUploadWorkState::operator==(const AutoUploadWorkState& other) const {
    return kind == other.kind && reason == other.reason && estimatedProgress == other.estimatedProgress &&
           completed == other.completed && total == other.total && retryingFiles == other.retryingFiles &&
           retryReason == other.retryReason;
}

// ---------------------------------------------------------------------------
// One file's operations and what they reported

struct AutoUploadManager::Run {
    FileMediaAssetRef asset;
    AutoUploadFolderRef folder;
    std::shared_ptr<CreateNodeOperation> createNode;  // none when replacing an image or the gallery was known
    std::shared_ptr<NodeProvider> gallery;            // none when replacing an image
    std::shared_ptr<DetectDuplicateFileOperation> check;
    std::shared_ptr<FileUploadOperation> upload;
    std::optional<ObserverToken> progressToken;
};

// Read on the thread that finished the chain's last operation.
struct AutoUploadManager::ChainReport {
    std::optional<CreateNodeOperation::Outcome> node;
    std::optional<DetectDuplicateFileOperation::Outcome> check;
    std::optional<AbstractUploadOperation::Outcome> upload;
};

// ---------------------------------------------------------------------------
// Life cycle

std::shared_ptr<AutoUploadManager> AutoUploadManager::create(Options options, Dependencies::Container& container) {
    requireMainThread("AutoUploadManager::create");
    std::shared_ptr<AutoUploadManager> manager(new AutoUploadManager(std::move(options), container));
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
    if (!options_.nameConverter) options_.nameConverter = std::make_shared<FolderWatchNameConverter>();
    if (!options_.analytics) options_.analytics = std::make_shared<NoUploadAnalytics>();
    if (!options_.session) {
        options_.session =
            std::make_shared<TNSDKSessionManager>(URLSessionConfiguration::defaultConfiguration(), true);
    }
}

void AutoUploadManager::start() {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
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
            if (!self) return;
            self->cancelAllOperations();
            self->configureMediaProviders();
        };
        if (isMainThread()) run();
        else mainQueue().async(run);
    };
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::folderAdded, folderListChanged));
    // A folder whose volume was not attached has no provider; it gets one
    // when it becomes usable (a memory card inserted after start-up).
    auto folderChanged = [weak](const Notification& notification) {
        const auto* folder = notification.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey);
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
    observers_.emplace_back(center, center.addObserver("AuthenticatedUserManager.userDataRefresh",
                                                       onMain(&AutoUploadManager::handleUserDataRefresh)));
    // Files a scan passed over under the defaults may be the account's kinds.
    auto rescan = onMain(&AutoUploadManager::requestScan);
    observers_.emplace_back(center, center.addObserver(kUploadLimitsChangedNotification, [rescan](const Notification& note) {
        const bool* kindsChanged = note.value<bool>(kUploadLimitsKindsChangedKey);
        if (!kindsChanged || *kindsChanged) rescan(note);
    }));
    logger().debug(LogSystem::autoBackup, "AutoBackupManager initialized.");
}

AutoUploadManager::~AutoUploadManager() {
    logger().debug(LogSystem::autoBackup, "de-init AutoUploadManager");
    observers_.clear();
    retryTimer_.reset();
    mediaProcessingQueue_->cancelAllOperations();
    if (!runs_.empty()) {
        auto isAuto = [](NetworkOperation& operation) { return isAutoUploadTag(operation.info()); };
        auto network = networkManager_.wrappedValue();
        network->cancelOperationsWithIdentifierWhere(CreateNodeOperation::kIdentifier, isAuto);
        network->cancelOperationsWithIdentifierWhere(DetectDuplicateFileOperation::kIdentifier, isAuto);
        network->cancelOperationsWithIdentifierWhere(FileUploadOperation::kIdentifier, isAuto);
    }
    for (auto& [tag, run] : runs_) {
        if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    }
}

std::shared_ptr<TNManagedObjectContext> AutoUploadManager::mainContext() const {
    return mainQueueContext_.wrappedValue();
}

bool AutoUploadManager::saveMainContext(const char* what) {
    auto context = mainContext();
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
    if (!wasPaused && pause_) {
        cancelAllOperations();
    } else if (wasPaused && !pause_) {
        requestScan();
    }
}

// ---------------------------------------------------------------------------
// Providers and scans

void AutoUploadManager::configureMediaProviders() {
    requireMainThread("AutoUploadManager::configureMediaProviders");
    logger().debug(LogSystem::autoBackup, "Configuring media providers.");
    providers_.clear();
    providerContext_ = dataManager_->newPrivateContext("Media provider background context");
    std::weak_ptr<AutoBackupMediaProviderDelegate> delegate = std::static_pointer_cast<AutoBackupMediaProviderDelegate>(
        shared_from_this());
    for (const auto& folder : folderManager_->folders()) {
        if (!folder || !isUsable(*folder)) continue;
        const bool served = std::any_of(providers_.begin(), providers_.end(), [&](const auto& provider) {
            return provider->folder()->url() == folder->url();
        });
        if (served) continue;
        auto provider = AutoUploadMediaProvider::make(folder, providerContext_, batchSize, maxRetries);
        provider->setDelegate(delegate);
        providers_.push_back(std::move(provider));
    }
    logger().debug(LogSystem::autoBackup, "Finished setting up media providers, requesting scan.");
    requestScan();
}

void AutoUploadManager::folderDidChange(const AutoUploadFolderRef& folder) {
    requireMainThread("AutoUploadManager::folderDidChange");
    if (!providerContext_ || !isUsable(*folder)) return;  // not configured (signed out), or still unusable
    const auto& listed = folderManager_->folders();
    if (std::find(listed.begin(), listed.end(), folder) == listed.end()) return;
    const bool served = std::any_of(providers_.begin(), providers_.end(), [&](const auto& provider) {
        return provider->folder()->url() == folder->url();
    });
    if (served) return;  // its provider hears the change itself
    logger().debug(LogSystem::autoBackup, "'{}' can be read now; adding its media provider.", folder->displayName());
    auto provider = AutoUploadMediaProvider::make(folder, providerContext_, batchSize, maxRetries);
    provider->setDelegate(std::static_pointer_cast<AutoBackupMediaProviderDelegate>(shared_from_this()));
    providers_.push_back(std::move(provider));
    requestScan();
}

void AutoUploadManager::requestScan() {
    requireMainThread("AutoUploadManager::requestScan");
    if (!isIdle()) {
        logger().debug(LogSystem::autoBackup, "Busy, waiting to scan for media until a future time.");
        return;
    }
    if (!privacyLevel_) {
        logger().debug(LogSystem::autoBackup, "Need to fetch privacy level, will retry scan after.");
        refreshPrivacyLevel();
        return;
    }
    logger().debug(LogSystem::autoBackup, "Requesting next batch of media from media providers.");
    retryTimer_.reset();
    const std::uint64_t round = ++scanRound_;
    pendingFetches_ = providers_.size();
    roundMadeProgress_ = false;
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    for (const auto& provider : providers_) {
        auto fetch = FetchUnprocessedMediaOperation::make(provider);
        std::weak_ptr<FetchUnprocessedMediaOperation> weakFetch = fetch;
        fetch->setCompletionBlock([weak, weakFetch, provider, round] {
            auto operation = weakFetch.lock();
            std::optional<std::vector<FileMediaAssetRef>> media;
            if (operation) media = operation->media();
            if (media) {
                if (!media->empty()) {
                    logger().debug(LogSystem::autoBackup, "Media Provider found {} new assets.", media->size());
                } else {
                    logger().debug(LogSystem::autoBackup, "No new media remaining in '{}'.",
                                   provider->folder()->displayName());
                }
            }
            // Also without a batch (cancelled): the scan counts its fetches.
            mainQueue().async([weak, provider, round, media = std::move(media)]() mutable {
                if (auto self = weak.lock()) self->fetchFinished(round, provider, std::move(media));
            });
        });
        mediaProcessingQueue_->addOperation(fetch);
    }
}

void AutoUploadManager::fetchFinished(std::uint64_t round, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                                      std::optional<std::vector<FileMediaAssetRef>> media) {
    if (round != scanRound_ || pendingFetches_ == 0) return;  // a cancelled scan
    --pendingFetches_;
    if (media && !media->empty()) {
        // Who is signed in is read once per batch, not once per file.
        const auto user = signedInUser();
        for (const auto& asset : *media) {
            if (!asset) continue;
            const QueueOutcome outcome = queueFile(asset, provider, user);
            if (outcome == QueueOutcome::deferred) provider->holdBack(asset);
            if (outcome == QueueOutcome::queued) {
                logger().debug(LogSystem::autoBackup, "Queued upload operations for asset {}.", fileNameOf(*asset));
                NotificationCenter::defaultCenter().post(UploadNotification::autoUploadStarted, this,
                                                         UserInfo{{UploadNotificationKey::asset, asset}});
            }
            if (outcome == QueueOutcome::queued || outcome == QueueOutcome::markedFailed ||
                outcome == QueueOutcome::deferred) {
                roundMadeProgress_ = true;
            }
        }
        options_.analytics->track(AppEvents::autoUploadMediaQueued(static_cast<long long>(media->size())));
    }
    if (pendingFetches_ == 0) roundFinished();
}

void AutoUploadManager::roundFinished() {
    // Uploads still out: the last one to end asks for the next scan.
    if (!runs_.empty()) return;
    if (roundMadeProgress_) {
        // Files were given up without an upload: the next files in line
        // deserve a scan now, not at the next change of the folder.
        requestScan();
        return;
    }
    armRetryTimer();
}

void AutoUploadManager::armRetryTimer() {
    retryTimer_.reset();
    std::optional<MonoTime> earliest;
    for (const auto& provider : providers_) {
        auto next = provider->nextRetryTime();
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    if (!earliest) return;  // nothing waits: the cycle ends here
    const auto delay = std::max<std::chrono::nanoseconds>(*earliest - currentClock().monotonicNow(),
                                                          std::chrono::nanoseconds(0));
    logger().debug(LogSystem::autoBackup, "Files wait after failed uploads; next scan in {} s.",
                   std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    retryTimer_ = Timer::once(mainQueue(), delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto fired = std::move(self->retryTimer_);
        self->requestScan();
    });
}

// ---------------------------------------------------------------------------
// Queueing one file

std::shared_ptr<UserEntity> AutoUploadManager::signedInUser() {
    auto id = userManager_->currentUserObjectID();
    if (!id) return nullptr;
    try {
        return mainContext()->existing<UserEntity>(*id);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool AutoUploadManager::queueAsset(const FileMediaAssetRef& asset,
                                   const std::shared_ptr<AutoUploadMediaProvider>& provider) {
    requireMainThread("AutoUploadManager::queueAsset");
    if (!asset || !provider) return false;
    const QueueOutcome outcome = queueFile(asset, provider, signedInUser());
    if (outcome == QueueOutcome::deferred) provider->holdBack(asset);
    if (outcome != QueueOutcome::queued) return false;
    logger().debug(LogSystem::autoBackup, "Queued upload operations for asset {}.", fileNameOf(*asset));
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadStarted, this,
                                             UserInfo{{UploadNotificationKey::asset, asset}});
    return true;
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueFile(const FileMediaAssetRef& asset,
                                                             const std::shared_ptr<AutoUploadMediaProvider>& provider,
                                                             const std::shared_ptr<UserEntity>& user) {
    if (!user) {
        logger().error(LogSystem::autoBackup, "Can't auto-upload without a logged in user!");
        return QueueOutcome::skipped;
    }
    for (const auto& held : heldUploads()) {
        if (held.run && sameFile(held.run->asset, asset)) {
            logger().error(LogSystem::autoBackup, "Attempted to add '{}' for upload, but it's already queued.",
                           fileNameOf(*asset));
            return QueueOutcome::alreadyQueued;
        }
    }
    auto context = mainContext();
    auto record = AutoUploadMediaEntity::fetchOrCreate(asset->url(), asset->uploadType(), *context);
    if (!record) return QueueOutcome::skipped;  // the store logged it

    // A name the upload request refuses (not UTF-8, or holding a control
    // character such as a line break) can never be sent: given up before a
    // gallery is made or a duplicate check is spent on it.
    if (const std::string name = fileNameOf(*asset); name.empty() || !TQAPI::isSafeHeaderText(name)) {
        giveUp(asset, unsendableNameText);
        return QueueOutcome::markedFailed;
    }

    if (record->isModified(asset->modificationDate())) {
        const auto imageUri = record->imageUri();
        // Either way the file is unfinished again until its new version is up.
        record->setIsUploaded(false);
        record->setErrorCount(0);
        saveMainContext("the changed file's record");
        provider->recount();
        if (imageUri && !imageUri->empty()) return queueReplacement(asset, provider->folder(), *imageUri);
        // Without the image to replace, the new version goes up as a new
        // file; the gallery's duplicate check keeps an unchanged copy out.
        logger().error(LogSystem::autoBackup,
                       "Attempted to replace '{}' with a newer version, but the imageUri is missing.",
                       fileNameOf(*asset));
    }
    return queueNewAssetOperations(asset, provider->folder(), *user);
}

void AutoUploadManager::giveUp(const FileMediaAssetRef& asset, const std::string& why) {
    // Given up at once: offering it again could never end differently, and
    // each offer would take a slot of the batch from the files behind it.
    auto record = AutoUploadMediaEntity::fetchOrCreate(asset->url(), asset->uploadType(), *mainContext());
    if (!record) return;
    record->setErrorCount(static_cast<std::int16_t>(maxRetries));
    saveMainContext("the record of a file given up");
    logger().error(LogSystem::autoBackup, "Gave up on '{}': {}", fileNameOf(*asset), why);
}

std::optional<std::vector<std::string>> AutoUploadManager::galleryPath(const FileMediaAsset& asset,
                                                                       const AutoUploadFolder& folder) {
    auto relative = asset.relativeDirectoryURL(folder.url());
    if (!relative) {
        logger().debug(LogSystem::autoBackup, "Could not resolve the relative url to the gallery of the asset.");
        return std::nullopt;
    }
    std::vector<std::string> path{baseFolderName};
    for (auto component : splitText(*relative, '/')) {
        if (!component.empty()) path.emplace_back(component);
    }
    if (path.size() < 2) return std::nullopt;
    return path;
}

std::shared_ptr<FileUploadOperation> AutoUploadManager::makeUpload(
    const FileMediaAssetRef& asset, std::shared_ptr<UploadDestinationProvider> destination, const std::string& tag) {
    // The user's file is read in place (or as a private reflink snapshot);
    // it is never moved or changed, whatever "move source" asks.
    auto source = std::make_shared<TemporaryFileProvider>(
        std::make_shared<CoordinatedFileProvider>(asset->url(), folderWatchPurposeIdentifier, true), true);
    auto upload = FileUploadOperation::make(std::move(source), std::move(destination), fileNameOf(*asset),
                                            options_.session, tag, autoUploadRunnableConditions(),
                                            TQAPI::UploadType::automatic);
    // Manual uploads waiting in the same scheduler go first.
    upload->setQueuePriority(Operation::lowQueuePriority);
    return upload;
}

void AutoUploadManager::watchProgress(const std::shared_ptr<FileUploadOperation>& upload, const std::string& tag) {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    runs_[tag]->progressToken = upload->addProgressObserver([weak, tag](double progress) {
        mainQueue().async([weak, tag, progress] {
            if (auto self = weak.lock()) self->handleProgress(tag, progress);
        });
    });
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueReplacement(const FileMediaAssetRef& asset,
                                                                    const AutoUploadFolderRef& folder,
                                                                    const std::string& imageUri) {
    const std::string tag = autoUploadTagPrefix + std::to_string(nextRunNumber_++);
    auto upload = makeUpload(asset, std::make_shared<FixedUploadDestination>(UploadDestination::image(imageUri)), tag);
    auto run = std::make_unique<Run>();
    run->asset = asset;
    run->folder = folder;
    run->upload = upload;
    runs_[tag] = std::move(run);

    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    std::weak_ptr<FileUploadOperation> weakUpload = upload;
    upload->setCompletionBlock([weak, weakUpload, tag] {
        ChainReport report;
        if (auto operation = weakUpload.lock()) report.upload = operation->result();
        mainQueue().async([weak, tag, report = std::move(report)] {
            if (auto self = weak.lock()) self->handleChainFinished(tag, report);
        });
    });
    watchProgress(upload, tag);
    networkManager_->addOperation(upload);
    return QueueOutcome::queued;
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueNewAssetOperations(const FileMediaAssetRef& asset,
                                                                           const AutoUploadFolderRef& folder,
                                                                           const UserEntity& user) {
    auto path = galleryPath(*asset, *folder);
    if (!path) {
        // Listed before its folder was renamed or moved: the folder's next
        // listing names it at its new place. It waits here, never given up,
        // so the folder renamed back (or a new one there) still uploads it.
        logger().error(LogSystem::autoBackup, "Failed to resolve the URL for the asset's gallery; '{}' waits.",
                       fileNameOf(*asset));
        return QueueOutcome::deferred;
    }
    const auto rootNodeUri = user.rootNodeUri();
    if (!rootNodeUri || rootNodeUri->empty() || user.username().empty()) {
        logger().error(LogSystem::autoBackup, "Can't auto-upload without the account's root node and user name.");
        return QueueOutcome::skipped;
    }
    const std::string tag = autoUploadTagPrefix + std::to_string(nextRunNumber_++);
    const std::string fileName = fileNameOf(*asset);

    // The folder's gallery is resolved once and shared by the files after
    // it (gallery_resolver.h): a steady drain sends the check and the upload.
    const std::string galleryKey = GalleryResolver::keyOf(*rootNodeUri, *path);
    auto resolution = galleries_.resolve(galleryKey, [&] {
        CreateNodeOperation::Parameters parameters;
        parameters.rootNodeURI = *rootNodeUri;
        parameters.nodePath = std::move(*path);
        parameters.finalNodeType = NodeType::album;
        // A scan starts only once the level is known; private is the safe side.
        parameters.privacyLevel = privacyLevel_.value_or(NodePrivacyLevel::private_);
        parameters.nameConverter = options_.nameConverter;
        parameters.handleOverflow = true;
        parameters.maxChildrenPerNode = maxChildrenPerNode;
        parameters.nodeStore = nodeStore_.wrappedValue();
        parameters.info = tag;
        parameters.allowedConditions = autoUploadRunnableConditions();
        return CreateNodeOperation::make(std::move(parameters));
    });
    const auto& createNode = resolution.creation;

    auto check = DetectDuplicateFileOperation::make({asset->url().string(), fileName, asset, user.username()},
                                                    resolution.gallery, apiManager_.wrappedValue(), tag,
                                                    autoUploadRunnableConditions());
    if (createNode) check->addDependency(createNode);
    auto upload = makeUpload(asset, std::make_shared<NodeUploadDestination>(resolution.gallery), tag);
    upload->addDependency(check);
    if (resolution.isNewCreation) createNode->setQueuePriority(Operation::lowQueuePriority);
    check->setQueuePriority(Operation::lowQueuePriority);

    auto run = std::make_unique<Run>();
    run->asset = asset;
    run->folder = folder;
    run->createNode = createNode;
    run->gallery = resolution.gallery;
    run->check = check;
    run->upload = upload;
    runs_[tag] = std::move(run);

    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    std::weak_ptr<CreateNodeOperation> weakCreate = createNode;
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    std::weak_ptr<FileUploadOperation> weakUpload = upload;

    if (resolution.isNewCreation) {
        createNode->setCompletionBlock([weak, weakCreate, tag] {
            ChainReport report;
            if (auto operation = weakCreate.lock()) report.node = operation->result();
            mainQueue().async([weak, tag, report = std::move(report)] {
                if (auto self = weak.lock()) self->handleCreateNodeFinished(tag, report);
            });
        });
    }
    check->setShouldStartMainBlock([weakCreate, known = !createNode] {
        if (known) return true;
        auto operation = weakCreate.lock();
        auto result = operation ? operation->result() : std::nullopt;
        if (result && result->isSuccess()) return true;
        logger().debug(LogSystem::autoBackup, "Skipping duplicate check: Gallery creation failed or was cancelled.");
        return false;
    });
    upload->setShouldStartMainBlock([weakCheck, fileName] {
        auto operation = weakCheck.lock();
        auto result = operation ? operation->result() : std::nullopt;
        if (!result || result->isFailure()) {
            logger().debug(LogSystem::autoBackup, "Skipping upload: Duplicate check failed or was cancelled.");
            return false;
        }
        if (!result->value().isDuplicate) return true;
        // The record is marked when the chain's end reaches the main queue.
        logger().debug(LogSystem::autoBackup, "Skipping duplicate file: {}.", fileName);
        return false;
    });
    // The upload ends last in every case (it depends on the others, and a
    // cancelled dependency cancels it), so its completion reports the chain.
    upload->setCompletionBlock([weak, weakCreate, weakCheck, weakUpload, tag] {
        ChainReport report;
        if (auto operation = weakCreate.lock()) report.node = operation->result();
        if (auto operation = weakCheck.lock()) report.check = operation->result();
        if (auto operation = weakUpload.lock()) report.upload = operation->result();
        mainQueue().async([weak, tag, report = std::move(report)] {
            if (auto self = weak.lock()) self->handleChainFinished(tag, report);
        });
    });
    watchProgress(upload, tag);
    if (resolution.isNewCreation) {
        networkManager_->addOperations(std::vector<std::shared_ptr<Operation>>{createNode, check, upload});
    } else {
        networkManager_->addOperations(std::vector<std::shared_ptr<Operation>>{check, upload});
    }
    return QueueOutcome::queued;
}

// ---------------------------------------------------------------------------
// Results

void AutoUploadManager::handleProgress(const std::string& tag, double progress) {
    auto found = runs_.find(tag);
    if (found == runs_.end()) return;  // ended meanwhile: its entry stays gone
    const auto& asset = found->second->asset;
    inFlightProgress_[asset->url().string()] = progress;
    NotificationCenter::defaultCenter().post(
        UploadNotification::uploadProgressUpdate, this,
        UserInfo{{UploadNotificationKey::progress, progress}, {UploadNotificationKey::asset, asset}});
}

void AutoUploadManager::handleCreateNodeFinished(const std::string& tag, const ChainReport& report) {
    auto found = runs_.find(tag);
    const std::string fileName = found != runs_.end() ? fileNameOf(*found->second->asset) : std::string("?");
    if (!report.node) {
        logger().debug(LogSystem::autoBackup, "Config destination did not finish, possibly cancelled.");
        return;
    }
    if (report.node->isFailure()) {
        const auto& error = report.node->error();
        logger().error(LogSystem::autoBackup, "Config destination for '{}' failed with error: {}.", fileName,
                       error.localizedDescription());
        if (isNotAuthorized(error)) {
            logger().error(LogSystem::autoBackup, "User credentials are invalid.");
            reportCredentialRefusal();
        }
        return;
    }
    const auto& node = report.node->value();
    logger().debug(LogSystem::autoBackup, "'{}' will be uploaded to '{}'", fileName, node ? node->uri() : "");
}

void AutoUploadManager::reportCredentialRefusal() {
    // One notice per burst: every file on its way is refused in turn, but
    // one alert and one sign-out are enough.
    if (credentialRefusalReported_) return;
    credentialRefusalReported_ = true;
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError, this);
}

void AutoUploadManager::handleChainFinished(const std::string& tag, const ChainReport& report) {
    auto found = runs_.find(tag);
    if (found == runs_.end()) return;
    std::unique_ptr<Run> run = std::move(found->second);
    runs_.erase(found);
    if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    const FileMediaAssetRef asset = run->asset;
    const std::string fileName = fileNameOf(*asset);
    inFlightProgress_.erase(asset->url().string());
    if (run->gallery && ((report.check && report.check->isFailure() && saysGalleryIsGone(report.check->error())) ||
                         (report.upload && report.upload->isFailure() && saysGalleryIsGone(report.upload->error())))) {
        // Deleted on the service (or full): the next file resolves its path again.
        if (auto gallery = run->gallery->node()) galleries_.forget(gallery->uri());
    }

    std::optional<std::string> error;
    // The record was made when the file was queued; a missing one is not
    // made again here (the store failed, or it went with a sign-out).
    auto record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    if (!record) {
        logger().error(LogSystem::autoBackup, "The result of '{}' could not be stored.", fileName);
        error = std::string("The result could not be stored.");
    } else if (report.upload) {
        if (report.upload->isFailure()) {
            const UploadFailure& failure = report.upload->error();
            std::string description = uploadFailureDescription(failure);
            const bool unreadable = failure.get<FileUploadOperationError>() != nullptr;
            if (unreadable) description = localized("upload_file_access_error");
            logger().error(LogSystem::autoBackup, "Failed to upload {} with error: {}.", fileName, description);
            // A file that cannot be opened fails the same way every time:
            // counted like a refusal of the service, so it is not offered
            // for ever.
            if (failure.isTerminal() || unreadable) {
                record->setErrorCount(static_cast<std::int16_t>(record->errorCount() + 1));
            }
            if (isCredentialRefusal(failure)) reportCredentialRefusal();
            error = description;
        } else {
            const auto& response = report.upload->value();
            logger().debug(LogSystem::autoBackup, "Uploaded {}.", fileName);
            credentialRefusalReported_ = false;
            record->setIsUploaded(true);
            record->setErrorCount(0);
            if (response.imageUri) record->setImageUri(response.imageUri);
            if (asset->modificationDate()) record->setModificationDate(asset->modificationDate());
            options_.analytics->track(AppEvents::uploadComplete(asset->uploadType(), true));
            if (response.imageUri) requestMachineLearning(asset, *response.imageUri);
        }
    } else if (report.check && report.check->isSuccess() && report.check->value().isDuplicate) {
        const auto& outcome = report.check->value();
        logger().debug(LogSystem::autoBackup, "Finished detect duplicates operation.");
        record->setIsUploaded(true);
        record->setErrorCount(0);
        if (outcome.duplicateImageUri) {
            record->setImageUri(outcome.duplicateImageUri);
            if (asset->modificationDate()) record->setModificationDate(asset->modificationDate());
        }
    } else if (report.node && report.node->isFailure()) {
        // A failure, not a cancellation: the file waits before its next
        // offer like a failed upload, so later files get the slots.
        error = nodeFailureWaitReason(report.node->error());
    } else if (report.check && report.check->isFailure()) {
        std::string description = describe(report.check->error());
        if (auto reason = unreadableFileReason(report.check->error())) {
            // The digest could not be read: counted against the file.
            description = *reason;
            record->setErrorCount(static_cast<std::int16_t>(record->errorCount() + 1));
            const auto* own = std::get_if<DetectDuplicateFileOperationError>(&report.check->error());
            if (own && isRefusedContent(own->underlyingError)) {
                // Its content stays what it is until the file changes: given
                // up at once, never offered again as it stands.
                record->setErrorCount(static_cast<std::int16_t>(maxRetries));
                refusedContent_[asset->urlText()] = description;
            }
        }
        logger().error(LogSystem::autoBackup, "Duplicate check failed for {} with error: {}.", fileName, description);
        // The service's trouble is told in a plain sentence; the file's own
        // trouble already is one.
        error = unreadableFileReason(report.check->error()) ? description : checkFailureWaitReason(report.check->error());
    } else {
        logger().debug(LogSystem::autoBackup, "Upload media operation did not finish, possibly cancelled.");
    }
    saveMainContext("the upload's result");
    noteRetryWait(retryWaits_, *asset, run->folder, record.get(), error, maxRetries);

    UserInfo info{{UploadNotificationKey::asset, asset}};
    if (error) info[UploadNotificationKey::error] = *error;
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadCompleted, this, std::move(info));

    const std::size_t remaining = heldUploads().size();
    if (remaining > 0) {
        logger().debug(LogSystem::autoBackup, "Upload operation finished, {} remaining operations queued or in-progress.",
                       remaining);
        return;
    }
    logger().debug(LogSystem::autoBackup, "Upload operation finished and queue is empty, requesting scan.");
    requestScan();
}

void AutoUploadManager::requestMachineLearning(const FileMediaAssetRef& asset, const std::string& imageUri) {
    if (asset->uploadType() != FileType::image && asset->uploadType() != FileType::raw) return;
    // By path: the analysis reads the file when it starts.
    handOffForImageAnalysis(container_, ImageAnalysisRequest{asset->url().string(), imageUri, asset->url()});
}

std::vector<AutoUploadManager::HeldUpload> AutoUploadManager::heldUploads() {
    std::vector<HeldUpload> held;
    for (auto& operation : networkManager_->operationsWithIdentifier(FileUploadOperation::kIdentifier)) {
        auto* network = dynamic_cast<NetworkOperation*>(operation.get());
        if (!network || operation->isFinished()) continue;
        const OperationInfo info = network->info();
        if (!isAutoUploadTag(info)) continue;
        auto found = runs_.find(std::get<std::string>(info));
        held.push_back({operation, found != runs_.end() ? found->second.get() : nullptr});
    }
    return held;
}

std::optional<double> AutoUploadManager::inFlightProgress(const std::filesystem::path& file) const {
    auto found = inFlightProgress_.find(file.string());
    if (found == inFlightProgress_.end()) return std::nullopt;
    return found->second;
}

// ---------------------------------------------------------------------------
// State

bool AutoUploadManager::cellularBlocked() {
    if (networkManager_->networkType() != NetworkType::cellular) return false;
    return !userDefaults_->boolValue(allowCellularKey);
}

std::optional<AutoUploadWorkState> AutoUploadManager::workState(const AutoUploadFolderRef& folder) {
    requireMainThread("AutoUploadManager::workState");
    if (pause_) return AutoUploadWorkState::paused(*pause_);
    if (cellularBlocked()) return AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi);
    if (!folder) return std::nullopt;
    auto provider = std::find_if(providers_.begin(), providers_.end(),
                                 [&](const auto& candidate) { return candidate->folder()->url() == folder->url(); });
    if (provider == providers_.end()) {
        logger().debug(LogSystem::ui,
                       "UI requested the work state of a folder ({}) not tracked by AutoBackupManager. This should "
                       "only happen in special cases, like logout.",
                       folder->displayName());
        return std::nullopt;
    }
    bool anyFetch = false;
    for (const auto& operation : mediaProcessingQueue_->operations()) {
        auto fetch = std::dynamic_pointer_cast<FetchUnprocessedMediaOperation>(operation);
        if (!fetch) continue;
        if (fetch->mediaProvider()->folder()->url() == folder->url()) {
            return AutoUploadWorkState::of(AutoUploadWorkState::Kind::scanning);
        }
        anyFetch = true;
    }
    if (anyFetch) return AutoUploadWorkState::of(AutoUploadWorkState::Kind::waitingToScan);

    const std::int64_t completed = (*provider)->completedMediaCount();
    const std::int64_t total = (*provider)->estimatedMediaCount();
    bool any = false;
    bool executing = false;
    for (const auto& held : heldUploads()) {
        if (!held.run || held.run->folder != folder) continue;
        any = true;
        if (hasExecutingDependency(held.operation)) executing = true;
    }
    using Kind = AutoUploadWorkState::Kind;
    if (!any) {
        // Never "up to date" while files wait for their next attempt.
        if (auto waits = retryWaits_.summary(folder->url()); waits.files > 0) {
            return AutoUploadWorkState::retrying(completed, total, waits.files, std::move(waits.reason));
        }
    }
    return AutoUploadWorkState::counted(!any ? Kind::idle : executing ? Kind::uploading : Kind::waiting, completed,
                                        total);
}

bool AutoUploadManager::isIdle() {
    requireMainThread("AutoUploadManager::isIdle");
    // A pause or a forbidden connection holds even without providers; a
    // scan whose batches are not all handled, or a file whose end has not
    // reached the main queue yet, keeps the next scan from offering it again.
    if (pause_ || cellularBlocked()) return false;
    if (pendingFetches_ > 0 || !runs_.empty()) return false;
    for (const auto& provider : providers_) {
        auto state = workState(provider->folder());
        // Files waiting for their next attempt leave nothing running: the
        // manager is free to scan (that is how they go again).
        if (!state || (state->kind != AutoUploadWorkState::Kind::idle &&
                       state->kind != AutoUploadWorkState::Kind::retrying)) {
            return false;
        }
    }
    return true;
}

UploadStatus AutoUploadManager::uploadStatus(const FileMediaAssetRef& asset) {
    requireMainThread("AutoUploadManager::uploadStatus");
    if (!asset) return UploadStatus{};
    std::shared_ptr<AutoUploadMediaEntity> record;
    try {
        record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't read the upload record of '{}': {}", fileNameOf(*asset),
                       error.what());
    }
    // Without a record the tile shows what the operations and the pause say.
    if (record) {
        if (record->isUploaded()) return statusOf(UploadStatus::Kind::completed);
        if (record->errorCount() >= maxRetries) {
            UploadStatus status = statusOf(UploadStatus::Kind::fatalError);
            const auto refused = refusedContent_.find(asset->urlText());
            status.message = refused != refusedContent_.end() ? refused->second : localized("auto_upload_error");
            return status;
        }
    }
    for (const auto& held : heldUploads()) {
        if (!held.run || !sameFile(held.run->asset, asset)) continue;
        UploadStatus status = statusOf(UploadStatus::Kind::uploading);
        status.progress = inFlightProgress(asset->url()).value_or(0.0);
        return status;
    }
    if (pause_) return statusOf(UploadStatus::Kind::paused);
    if (auto reason = retryWaits_.reasonFor(asset->url())) {
        UploadStatus status = statusOf(UploadStatus::Kind::waitingToRetry);
        status.message = std::move(reason);
        return status;
    }
    return statusOf(UploadStatus::Kind::queued);
}

// ---------------------------------------------------------------------------
// Actions

void AutoUploadManager::retryAsset(const FileMediaAssetRef& asset) {
    requireMainThread("AutoUploadManager::retryAsset");
    if (!asset) return;
    auto record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    if (!record) return;
    record->setErrorCount(0);
    refusedContent_.erase(asset->urlText());
    retryWaits_.clear(asset->url());
    if (!mainContext()->hasChanges()) return;
    saveMainContext("the retried file");
    for (const auto& provider : providers_) provider->invalidateListing();
    logger().debug(LogSystem::autoBackup, "Marked asset for retry, requesting media provider scan.");
    requestScan();
}

void AutoUploadManager::cancelAllOperations() {
    logger().debug(LogSystem::autoBackup, "Cancelling all auto-backup operations in progress.");
    mediaProcessingQueue_->cancelAllOperations();
    // The scan is over: reports of its fetches are ignored from here on.
    ++scanRound_;
    pendingFetches_ = 0;
    retryTimer_.reset();
    auto isAuto = [](NetworkOperation& operation) { return isAutoUploadTag(operation.info()); };
    networkManager_->cancelOperationsWithIdentifierWhere(CreateNodeOperation::kIdentifier, isAuto);
    networkManager_->cancelOperationsWithIdentifierWhere(DetectDuplicateFileOperation::kIdentifier, isAuto);
    networkManager_->cancelOperationsWithIdentifierWhere(FileUploadOperation::kIdentifier, isAuto);
}

void AutoUploadManager::refreshPrivacyLevel() {
    requireMainThread("AutoUploadManager::refreshPrivacyLevel");
    // The account's own root only: a stray folder without a parent must not
    // lend its base folder's privacy to every automatic upload.
    std::shared_ptr<Folder> root;
    try {
        if (const auto id = userManager_->accountRootFolderObjectID()) root = mainContext()->existing<Folder>(*id);
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't read the account's folders: {}", error.what());
    }
    if (!root) {
        logger().debug(LogSystem::autoBackup, "User site has not been loaded, will try again later.");
        return;
    }
    // The sub-folders alone: the root may hold thousands of galleries, and
    // reading them all would hold up the start.
    for (const auto& folder : root->folders()) {
        if (folder->name() != std::optional<std::string>(baseFolderName)) continue;
        if (auto level = privacyFromRaw(folder->rawPrivacyLevel())) privacyLevel_ = level;
    }
    // No base folder yet: node creation makes it, private.
    if (!privacyLevel_) privacyLevel_ = NodePrivacyLevel::private_;
    logger().debug(LogSystem::autoBackup, "Auto-upload privacy is now {}.", privacyName(*privacyLevel_));
    requestScan();
}

void AutoUploadManager::handleLogout() {
    requireMainThread("AutoUploadManager::handleLogout");
    logger().debug(LogSystem::app, "AutoUploadManager handling user logout.");
    providers_.clear();
    providerContext_.reset();
    cancelAllOperations();
    // Reports of these runs may still be on their way: with their runs
    // forgotten they change nothing, so no record of the account that left
    // comes back for the next one watching the same folder.
    for (auto& [tag, run] : runs_) {
        if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    }
    runs_.clear();
    inFlightProgress_.clear();
    galleries_.clear();
    retryWaits_.clearAll();
    credentialRefusalReported_ = false;
    auto context = mainContext();
    try {
        for (const auto& record :
             context->fetch<AutoUploadMediaEntity>(FetchRequest(AutoUploadMediaEntity::entityDescription()))) {
            context->deleteObject(record);
        }
        saveMainContext("the sign-out clean-up");
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't remove the upload records: {}", error.what());
    }
    privacyLevel_.reset();
}

void AutoUploadManager::handleUserDataRefresh() {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto self = weak.lock()) self->refreshPrivacyLevel();
    });
}

void AutoUploadManager::mediaProviderDidChange(AutoUploadMediaProvider& provider, bool cancelOperations) {
    requireMainThread("AutoUploadManager::mediaProviderDidChange");
    logger().debug(LogSystem::autoBackup, "Media provider for '{}' changed, requesting scan.",
                   provider.folder()->displayName());
    if (cancelOperations) cancelAllOperations();
    requestScan();
}

}  // namespace tolvane

/*
 * Keeps one watched folder. Its URL, RAW choice, error and RAW-seen result sit under one mutex;
 * the change callback, debounce timer and watcher are main-thread state. contents() scans on the
 * caller's thread with rules built from the account's known upload limits, and applyScanOutcome
 * merges the scan's error with an unmount noticed meanwhile. beginWatching feeds watcher events
 * into presentedSubitemDidChange, which debounces them into the callback, and volume notifications
 * set or clear notAttached. Each deferred callback holds the folder weakly, so none keeps it
 * alive.
 */
#include "autoupload/auto_upload_folder.h"

#include <nlohmann/json.hpp>

#include "autoupload/folder_scan.h"
#include "autoupload/folder_scan_environment.h"
#include "autoupload/folder_url_text.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/executor.h"
#include "platform/main_queue.h"
#include "platform/mount_table.h"

namespace tolvane {

namespace {

// Listings started through loadContents run here, never on the main thread.
Executor& listingExecutor() {
    // Never deleted, so the executor stays usable while statics are torn down at exit.
    static auto* executor = new ConcurrentExecutor("AutoUploadFolder listing", 2);
    return *executor;
}

// Empty components are dropped, so "/A/B/" and "/A/B" give the same list and compare equal in
// isAncestor.
std::vector<std::string> folderComponents(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.lexically_normal()) {
        std::string text = part.string();
        if (!text.empty()) parts.push_back(std::move(text));
    }
    return parts;
}

// RAW extensions come from the account's limits when known, otherwise from the defaults. The
// fileType classifier is set only when a user name and a limits manager exist, even if no limits
// are known yet.
FolderScanRules scanRules(bool uploadRaw) {
    FolderScanRules rules;
    rules.uploadRaw = uploadRaw;
    rules.maxRelativeDirectoryComponents = AutoUploadFolder::maxRelativeDirectoryComponents;
    const FolderScanEnvironment environment = currentFolderScanEnvironment();
    const std::optional<std::string> username = environment.username ? environment.username() : std::nullopt;
    const auto manager = environment.uploadLimitsManager;

    // The limits known now, never waited for: one scan classifies every file
    // alike, and the account's answer, when it comes, asks for another scan.
    UploadLimitsPtr accountLimits;
    if (username && manager) accountLimits = manager->knownLimits(username).limits;
    // Example: with no signed-in user, accountLimits stays empty, the default RAW extensions still
    // apply, and rules.fileType stays empty.
    const UploadLimitsPtr limits = accountLimits ? accountLimits : BaseUploadLimits::defaultLimits();
    if (limits && limits->rawUploadLimit()) {
        for (const auto& extension : limits->rawUploadLimit()->additionalKnownFileExtensions()) {
            rules.knownRawExtensions.insert(asciiLowercased(extension));
        }
    }
    if (username && manager) {
        rules.fileType = [accountLimits](const std::string& name) {
            return UploadLimitsManager::fileType(name, accountLimits);
        };
    }
    return rules;
}

}  // namespace

AutoUploadFolder::AutoUploadFolder(std::filesystem::path url) : url_(std::move(url)) {}

// observeVolumes runs only after the shared_ptr exists, because weak_from_this yields an empty
// pointer inside the constructor.
AutoUploadFolderRef AutoUploadFolder::make(std::filesystem::path url) {
    AutoUploadFolderRef folder(new AutoUploadFolder(std::move(url)));
    folder->observeVolumes();
    return folder;
}

AutoUploadFolderRef AutoUploadFolder::decode(const nlohmann::json& stored) {
    if (!stored.is_object()) throw AutoUploadFolderDecodingError("a stored folder is not an object");
    const auto url = stored.find("url");
    if (url == stored.end() || !url->is_string()) throw AutoUploadFolderDecodingError("a stored folder has no url");
    const auto path = pathFromFileURLText(url->get_ref<const std::string&>());
    if (!path) throw AutoUploadFolderDecodingError("a stored folder's url is not a file URL");

    AutoUploadFolderRef folder(new AutoUploadFolder(*path));
    const auto uploadRaw = stored.find("uploadRaw");
    // Only an explicit false turns RAW off: {"uploadRaw": "no"} or a missing key reads true.
    folder->uploadRaw_ = uploadRaw == stored.end() || !uploadRaw->is_boolean() || uploadRaw->get<bool>();
    // A folder whose volume is absent at load starts as notAttached, so contents() reads nothing
    // and beginWatching refuses until the volume returns.
    if (!isFolderAttached(*path)) {
        TNLogger::shared().error(LogSystem::fileAccess, "Folder error for '{}'.", path->string());
        folder->error_ = FolderError::notAttached();
    }
    folder->observeVolumes();
    return folder;
}

nlohmann::json AutoUploadFolder::encode() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json{{"url", folderURLText(url_)}, {"uploadRaw", uploadRaw_}};
}

// The volume observer goes first and the pending debounce timer is invalidated, so no callback
// fires for a folder being destroyed.
AutoUploadFolder::~AutoUploadFolder() {
    volumeObserver_.reset();
    if (callbackTimer_) callbackTimer_->invalidate();
    watcher_.reset();  // removes every watch
}

void AutoUploadFolder::observeVolumes() {
    std::weak_ptr<AutoUploadFolder> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    volumeObserver_ = ScopedObserver(center, center.addObserver(mountedVolumesDidChangeNotification, [weak](const Notification&) {
        if (auto folder = weak.lock()) folder->mountedVolumesDidChange();
    }));
}

std::filesystem::path AutoUploadFolder::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

std::optional<FolderError> AutoUploadFolder::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AutoUploadFolder::setError(std::optional<FolderError> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

bool AutoUploadFolder::uploadRaw() const {
    std::lock_guard lock(mutex_);
    return uploadRaw_;
}

void AutoUploadFolder::setUploadRaw(bool uploadRaw) {
    std::lock_guard lock(mutex_);
    uploadRaw_ = uploadRaw;
}

std::optional<bool> AutoUploadFolder::containsRawFiles() const {
    std::lock_guard lock(mutex_);
    return containsRawFiles_;
}

// Not locked: callback_ and watcher_ are main-thread state.
bool AutoUploadFolder::hasChangeCallback() const { return static_cast<bool>(callback_); }

bool AutoUploadFolder::isWatching() const { return watcher_ != nullptr; }

std::string AutoUploadFolder::displayName() const { return lastPathComponent(url().string()); }

std::vector<FileMediaAssetRef> AutoUploadFolder::contents() {
    std::filesystem::path root;
    bool uploadRaw = true;
    {
        std::lock_guard lock(mutex_);
        // While unattached, the scan is skipped entirely and containsRawFiles_ keeps its last
        // value.
        if (error_ && error_->kind() == FolderError::Kind::notAttached) return {};
        root = url_;
        uploadRaw = uploadRaw_;
    }
    // The scan runs outside the lock, so accessors on other threads never wait on the disk.
    FolderScanResult result = scanFolder(root, scanRules(uploadRaw));

    // Precedence: a root error beats the first item error, which beats the depth warning. No error
    // leaves outcome empty, which clears an earlier read or depth error.
    std::optional<FolderError> outcome;
    if (result.rootError) {
        TNLogger::shared().error(LogSystem::fileAccess, "Error getting content for '{}': {}", root.string(),
                                 result.rootError->message());
        outcome = FolderError::readError(*result.rootError);
    } else if (result.firstItemError) {
        const auto& [path, code] = *result.firstItemError;
        TNLogger::shared().error(LogSystem::fileAccess, "Error getting content for '{}': {}", path.string(),
                                 code.message());
        outcome = FolderError::readError(code);
    } else if (result.tooDeepFileCount > 0) {
        TNLogger::shared().error(LogSystem::fileAccess,
                                 "Skipped {} files of '{}' that lie deeper than {} folder levels.",
                                 result.tooDeepFileCount, root.string(), maxRelativeDirectoryComponents - 1);
        outcome = FolderError::maxDepthExceeded();
    }
    {
        std::lock_guard lock(mutex_);
        // A root error makes the answer unknown rather than false, since nothing was listed.
        containsRawFiles_ = result.rootError ? std::nullopt : std::optional<bool>(result.containsRawFiles);
    }
    applyScanOutcome(outcome);

    std::vector<FileMediaAssetRef> assets;
    assets.reserve(result.files.size());
    for (auto& file : result.files) {
        assets.push_back(FileMediaAsset::fromPathText(std::move(file.path), file.type, file.modificationDate));
    }
    return assets;
}

void AutoUploadFolder::applyScanOutcome(const std::optional<FolderError>& outcome) {
    bool readErrorRecorded = false;
    {
        std::lock_guard lock(mutex_);
        // An unmount noticed meanwhile outranks what the scan saw.
        if (error_ && error_->kind() == FolderError::Kind::notAttached) return;
        // A notification goes only for a new read error. The same read error as last time, or a
        // depth warning, posts nothing.
        readErrorRecorded = outcome && outcome->kind() == FolderError::Kind::readError && !(error_ == outcome);
        error_ = outcome;
    }
    if (readErrorRecorded) {
        std::weak_ptr<AutoUploadFolder> weak = weak_from_this();
        // contents() may run on the listing executor, so the post is moved to the main queue; the
        // weak hold means a folder released meanwhile posts nothing.
        mainQueue().async([weak] {
            if (auto folder = weak.lock()) folder->post(AutoUploadFolderNotification::folderEncounteredError);
        });
    }
}

void AutoUploadFolder::loadContents(std::function<void(std::vector<FileMediaAssetRef>)> completion) {
    // The folder is held strongly until its scan ends; the completion runs on the executor thread,
    // not the main one.
    listingExecutor().async([self = shared_from_this(), completion = std::move(completion)] {
        auto assets = self->contents();
        if (completion) completion(std::move(assets));
    });
}

bool AutoUploadFolder::isAncestor(const AutoUploadFolder& other) const {
    const auto mine = folderComponents(url());
    const auto theirs = folderComponents(other.url());
    // Example: "/A/B" gives {"/","A","B"} and "/A/BC" gives {"/","A","BC"}; the last components
    // differ, so the result is false.
    if (theirs.size() < mine.size()) return false;
    return std::equal(mine.begin(), mine.end(), theirs.begin());
}

bool AutoUploadFolder::beginWatching(ChangeCallback onChange) {
    requireMainThread("AutoUploadFolder::beginWatching");
    const auto current = error();
    // Nothing is registered. A later volumeMounted clears the error, and the caller may then try
    // again.
    if (current && current->kind() == FolderError::Kind::notAttached) return false;

    // A watched folder that is a symbolic link is listed through the link;
    // the kernel watches directories, never links, so its target is watched.
    // The folder stays the link: a move of the target leaves the link behind
    // (the next scan finds out), so it counts as a change, not a rename.
    std::filesystem::path watchedPath = url();
    std::error_code linkFailure;
    // A failed link check reads as not a link, and the path is watched as it is.
    const bool isLink = std::filesystem::is_symlink(watchedPath, linkFailure);
    if (isLink) {
        watchedPath = std::filesystem::canonical(watchedPath, linkFailure);
        if (linkFailure) {
            setError(FolderError::readError(linkFailure));
            return false;
        }
    }

    std::weak_ptr<AutoUploadFolder> weak = weak_from_this();
    DirectoryTreeWatcherEvents events;
    // Every event except a plain folder's move only schedules a rescan; only that move rewrites
    // the URL.
    events.changed = [weak] {
        if (auto folder = weak.lock()) folder->presentedSubitemDidChange();
    };
    events.moved = [weak, isLink](const std::filesystem::path& to) {
        auto folder = weak.lock();
        if (!folder) return;
        if (isLink) folder->presentedSubitemDidChange();
        else folder->presentedItemDidMove(to);
    };
    events.removed = [weak] {
        // The next scan finds out and records the error.
        if (auto folder = weak.lock()) folder->presentedSubitemDidChange();
    };
    // Reaching the watch limit only logs; the folder still counts as watching.
    events.watchLimitReached = [weak](std::optional<long> limit) {
        auto folder = weak.lock();
        if (!folder) return;
        TNLogger::shared().error(LogSystem::fileAccess,
                                 "Cannot watch every folder inside '{}': the limit of {} file-system watches "
                                 "(fs.inotify.max_user_watches) is reached. Changes in the folders left out are "
                                 "picked up by the next scan.",
                                 folder->url().string(), limit ? std::to_string(*limit) : std::string("unknown"));
    };
    std::error_code failure;
    // Events arrive on the main queue, which the main-thread-only handlers need.
    auto watcher = DirectoryTreeWatcher::start(watchedPath, mainQueue(), std::move(events), failure);
    if (!watcher) {
        setError(FolderError::readError(failure));
        return false;
    }
    // Assigning destroys any earlier watcher, so a second beginWatching replaces the first.
    watcher_ = std::move(watcher);
    callback_ = std::move(onChange);
    return true;
}

void AutoUploadFolder::stopWatching() {
    requireMainThread("AutoUploadFolder::stopWatching");
    watcher_.reset();
    callback_ = nullptr;
    if (callbackTimer_) callbackTimer_->invalidate();
    callbackTimer_.reset();
}

void AutoUploadFolder::presentedSubitemDidChange() {
    requireMainThread("AutoUploadFolder::presentedSubitemDidChange");
    // Each change restarts the quiet period. Example: changes at 0 s, 3 s and 7 s fire the
    // callback once, at 12 s, and post changeNoticed only for the first.
    const bool first = callbackTimer_ == nullptr;
    if (callbackTimer_) callbackTimer_->invalidate();
    std::weak_ptr<AutoUploadFolder> weak = weak_from_this();
    callbackTimer_ = Timer::once(mainQueue(), changeDebounce, [weak] {
        auto folder = weak.lock();
        if (!folder) return;
        // The callback is copied and the timer cleared before the call. The callback can then
        // restart or stop watching, and it sees hasPendingChange as false.
        auto callback = folder->callback_;
        folder->callbackTimer_.reset();
        if (callback) callback(folder);
    });
    // What is being copied in is not listed before the quiet time ends: the
    // views read the folder as waiting meanwhile.
    if (first) post(AutoUploadFolderNotification::changeNoticed);
}

void AutoUploadFolder::presentedItemDidMove(const std::filesystem::path& newURL) {
    std::filesystem::path old;
    {
        std::lock_guard lock(mutex_);
        old = url_;
        url_ = newURL;
    }
    TNLogger::shared().debug(LogSystem::fileAccess, "The folder '{}' has moved to '{}'.", old.string(),
                             newURL.string());
    post(AutoUploadFolderNotification::folderMoved);
}

void AutoUploadFolder::mountedVolumesDidChange() {
    // The mount check runs outside the lock because it touches the file system.
    const bool attached = isFolderAttached(url());
    const char* posted = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Only two transitions post. Example: an attached folder with a read error is left
        // unchanged.
        const bool notAttached = error_ && error_->kind() == FolderError::Kind::notAttached;
        if (attached && notAttached) {
            error_.reset();
            posted = AutoUploadFolderNotification::volumeMounted;
        } else if (!attached && !notAttached) {
            // A read or depth error of the last scan gives way: it says
            // nothing once the volume is gone, and notAttached is what lets
            // the folder be watched again when the volume returns.
            error_ = FolderError::notAttached();
            posted = AutoUploadFolderNotification::volumeUnmounted;
        }
    }
    if (!posted) return;
    // A pointer comparison is enough here, because posted is set only from these constants.
    if (posted == AutoUploadFolderNotification::volumeMounted) {
        TNLogger::shared().debug(LogSystem::fileAccess, "The folder '{}' was mounted.", url().string());
    } else {
        TNLogger::shared().debug(LogSystem::fileAccess, "The folder '{}' was unmounted.", url().string());
    }
    post(posted);
}

void AutoUploadFolder::post(const char* name) {
    // shared_from_this requires the folder to be owned by a shared_ptr; make and decode guarantee
    // that.
    NotificationCenter::defaultCenter().post(
        name, this, UserInfo{{AutoUploadFolderNotification::folderKey, AutoUploadFolderRef(shared_from_this())}});
}

}  // namespace tolvane

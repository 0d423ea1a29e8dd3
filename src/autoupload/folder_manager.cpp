/*
 * Loads the stored folder list at construction and keeps it, in order, in memory. It starts change
 * watching for each folder that has no error, then subscribes to sign-out, kept-queue,
 * upload-limit and volume notifications. Each subscribed callback and change callback first locks
 * a weak copy of alive_, so once the destructor has reset it they do nothing. Every change to the
 * list goes through add, remove or forgetAll on the main thread. add and remove write the list
 * back through save; forgetAll deletes the stored key instead. Each of the three posts a
 * FolderManagerNotification.
 */
#include "autoupload/folder_manager.h"

#include "api/limits/known_upload_limits.h"

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/account/authenticated_user_manager.h"
#include "uploads/kept_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

namespace {

// A list of a few hundred folders is a few kilobytes; anything far larger is
// not ours and is not parsed.
constexpr std::size_t kMaxStoredBytes = 4 * 1024 * 1024;

// The stored text, parsed without building anything nested deeper than a
// folder's members: an array (depth 1) of objects (depth 2) of plain values.
std::optional<nlohmann::json> parseStoredList(const std::vector<std::uint8_t>& bytes) {
    // Oversized input is rejected before parsing; load then keeps the bytes aside like any other
    // unreadable list.
    if (bytes.size() > kMaxStoredBytes) return std::nullopt;
    // A false return from the callback drops the container being opened, with its content, from
    // the result rather than failing the parse.
    const nlohmann::json::parser_callback_t shallow = [](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json&) {
        return !(depth > 2 && (event == nlohmann::json::parse_event_t::object_start ||
                               event == nlohmann::json::parse_event_t::array_start));
    };
    // With exceptions off, malformed text comes back as a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), shallow, false);
    // Text that parses to anything but a top-level array counts as unreadable too.
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    return parsed;
}

// Null when the notification carries no folder under the key; the volume observers then do
// nothing.
const AutoUploadFolderRef* folderIn(const Notification& notification) {
    return notification.value<AutoUploadFolderRef>(AutoUploadFolderNotification::folderKey);
}

}  // namespace

FolderManager::FolderManager(std::shared_ptr<UserDefaults> userDefaults, ParentOfChildAlert alert)
    : userDefaults_(std::move(userDefaults)), alert_(std::move(alert)) {
    load();
    auto& center = NotificationCenter::defaultCenter();
    // A weak copy for the callbacks: the destructor resets alive_, so lock() fails for any
    // callback that still runs afterwards.
    std::weak_ptr<bool> alive = alive_;
    observers_.emplace_back(center, center.addObserver(UploadNotification::userLoggedOut,
                                                       [this, alive](const Notification& notification) {
                                                           if (alive.lock()) {
                                                               // Null when the notification has no refused account,
                                                               // which handleLogout takes as a plain sign-out.
                                                               handleLogout(notification.value<std::string>(
                                                                   kSignInRefusedAccountKey));
                                                           }
                                                       }));
    observers_.emplace_back(center, center.addObserver(kKeptQueueDroppedNotification, [this, alive](const Notification&) {
        if (!alive.lock()) return;
        TNLogger::shared().info(LogSystem::folderManager,
                                "The watched folders kept for a refused sign-in are given up.");
        forgetAll();
    }));
    // The account's kinds came (the defaults stood in until then) or
    // changed: what each watched folder holds as media is another list, so
    // it is listed again as after a change of its files, by its provider
    // (what is sent, and the folder's counts) and by its pane (the tiles)
    // alike. Posted on the answering thread.
    observers_.emplace_back(center, center.addObserver(kUploadLimitsChangedNotification, [this, alive](const Notification& note) {
        const bool* kindsChanged = note.value<bool>(kUploadLimitsKindsChangedKey);
        // Only an explicit false skips the relisting; a missing key is treated as a change of
        // kinds.
        if (kindsChanged && !*kindsChanged) return;
        // Deferred to the main queue because folderContentsChanged requires the main thread and
        // folders_ is main-thread state.
        mainQueue().async([this, alive] {
            if (!alive.lock()) return;
            // A copy, so a list changed by an observer of the posted notifications cannot
            // invalidate this loop.
            const std::vector<AutoUploadFolderRef> listed = folders_;
            for (const auto& folder : listed) folderContentsChanged(folder);
        });
    }));
    observers_.emplace_back(center, center.addObserver(AutoUploadFolderNotification::volumeMounted,
                                                       [this, alive](const Notification& notification) {
                                                           const auto* folder = folderIn(notification);
                                                           if (alive.lock() && folder) volumeMounted(*folder);
                                                       }));
    observers_.emplace_back(center, center.addObserver(AutoUploadFolderNotification::volumeUnmounted,
                                                       [this, alive](const Notification& notification) {
                                                           const auto* folder = folderIn(notification);
                                                           if (alive.lock() && folder) volumeUnmounted(*folder);
                                                       }));
    TNLogger::shared().debug(LogSystem::folderManager, "FolderManager loaded.");
}

// Observers are dropped first, then alive_ is reset so that any change callback still held by a
// folder turns into a no-op.
FolderManager::~FolderManager() {
    observers_.clear();
    alive_.reset();
}

void FolderManager::load() {
    const auto bytes = userDefaults_->data(storageKey);
    // Nothing stored yet: the list stays empty and nothing is kept aside.
    if (!bytes) return;
    const auto list = parseStoredList(*bytes);
    if (!list) {
        // Kept aside, so the next save cannot destroy what may still be
        // recoverable by hand.
        TNLogger::shared().error(LogSystem::folderManager,
                                 "The stored list of watched folders cannot be read; it is kept under '{}'.",
                                 unreadableStorageKey);
        // Only the unreadable copy is written here; the next save overwrites storageKey with
        // whatever list is in memory then.
        userDefaults_->setData(unreadableStorageKey, *bytes);
        return;
    }
    for (const auto& element : *list) {
        AutoUploadFolderRef folder;
        try {
            // Only AutoUploadFolderDecodingError is caught; any other exception from decoding
            // leaves the constructor.
            folder = AutoUploadFolder::decode(element);
        } catch (const AutoUploadFolderDecodingError& error) {
            TNLogger::shared().error(LogSystem::folderManager, "Skipped a stored watched folder: {}.", error.what());
            // The raw element is kept so that save writes it back after the readable folders.
            unreadable_.push_back(element);
            continue;
        }
        // A folder with an error is still listed, and so saved, but not watched.
        if (!folder->error()) startWatching(folder);
        folders_.push_back(std::move(folder));
    }
}

void FolderManager::save() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& folder : folders_) list.push_back(folder->encode());
    for (const auto& element : unreadable_) list.push_back(element);
    // Compact output without ASCII escaping; invalid UTF-8 in a string is replaced instead of
    // making dump throw.
    const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A failed write is only logged: the in-memory list stays as it is and nothing is retried.
    if (!userDefaults_->setData(storageKey, std::vector<std::uint8_t>(text.begin(), text.end()))) {
        TNLogger::shared().error(LogSystem::folderManager, "Failed to store the watched folders.");
    }
}

void FolderManager::startWatching(const AutoUploadFolderRef& folder) {
    std::weak_ptr<bool> alive = alive_;
    folder->beginWatching([this, alive](const AutoUploadFolderRef& changed) {
        if (alive.lock()) folderContentsChanged(changed);
    });
}

void FolderManager::stopWatching(const AutoUploadFolderRef& folder) {
    // Calls stopWatching only when the folder has a callback or is watching, so a folder that was
    // never started is left alone.
    if (folder->hasChangeCallback() || folder->isWatching()) folder->stopWatching();
}

void FolderManager::add(const AutoUploadFolderRef& folder) {
    requireMainThread("FolderManager::add");
    // Every refusal is found before anything changes.
    for (const auto& watched : folders_) {
        // The checks throw before anything is removed or added, so a refused folder leaves the
        // list and storage untouched.
        if (watched == folder) throw FolderError::alreadyExists();
        if (watched->isAncestor(*folder)) throw FolderError::childOfExistingParent();
    }
    // The inner folders are gathered first, because remove erases from folders_ and would break
    // iteration over it.
    std::vector<AutoUploadFolderRef> inside;
    for (const auto& watched : folders_) {
        if (folder->isAncestor(*watched)) inside.push_back(watched);
    }
    for (const auto& watched : inside) {
        if (alert_) alert_(folder->displayName(), watched->displayName());
        // Each inner folder gets its own alert, then its own save and "autoUploadFolderRemoved"
        // post through remove.
        remove(watched);
    }
    startWatching(folder);
    TNLogger::shared().debug(LogSystem::folderManager, "Added '{}' to watched folders.", folder->url().string());
    folders_.push_back(folder);
    // Saved after the push, so the stored list already holds the new folder when observers hear of
    // it.
    save();
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderAdded, this,
                                             UserInfo{{FolderManagerNotification::folderKey, folder}});
}

void FolderManager::remove(const AutoUploadFolderRef& folder) {
    requireMainThread("FolderManager::remove");
    // Watching stops even for a folder that is not listed, which then returns without saving or
    // posting.
    stopWatching(folder);
    auto found = std::find(folders_.begin(), folders_.end(), folder);
    if (found == folders_.end()) return;
    TNLogger::shared().debug(LogSystem::folderManager, "Removed '{}' from watched folders.", folder->url().string());
    folders_.erase(found);
    save();
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderRemoved, this);
}

void FolderManager::handleLogout(const std::string* refusedAccount) {
    requireMainThread("FolderManager::handleLogout");
    TNLogger::shared().debug(LogSystem::app, "FolderManager handling user logout.");
    if (refusedAccount) {
        TNLogger::shared().info(LogSystem::folderManager,
                                "The sign-in was refused; the watched folders are kept for the same account.");
        // The folders stay in memory, watched and stored; only the kept-queue notification forgets
        // them later.
        return;
    }
    forgetAll();
}

void FolderManager::forgetAll() {
    requireMainThread("FolderManager::forgetAll");
    // Deletes the stored list; the elements kept aside are dropped too, while unreadableStorageKey
    // is left as it was.
    userDefaults_->remove(storageKey);
    for (const auto& folder : folders_) stopWatching(folder);
    folders_.clear();
    unreadable_.clear();
    // One "autoUploadFolderRemoved" for the whole list, with no folder in its user info.
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderRemoved, this);
}

void FolderManager::volumeMounted(const AutoUploadFolderRef& folder) {
    // The folder is not looked up in the list; whatever the notification carried is watched again.
    startWatching(folder);
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderChanged, this,
                                             UserInfo{{FolderManagerNotification::folderKey, folder}});
}

void FolderManager::volumeUnmounted(const AutoUploadFolderRef& folder) {
    stopWatching(folder);
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderChanged, this,
                                             UserInfo{{FolderManagerNotification::folderKey, folder}});
}

void FolderManager::folderContentsChanged(const AutoUploadFolderRef& folder) {
    requireMainThread("FolderManager::folderContentsChanged");
    TNLogger::shared().debug(LogSystem::folderManager, "Folder contents changed for '{}'.", folder->url().string());
    // Every change reaches listeners as "autoUploadFolderChanged" with the folder, whether it came
    // from the watcher, a volume or new upload limits.
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderChanged, this,
                                             UserInfo{{FolderManagerNotification::folderKey, folder}});
}

}  // namespace tolvane

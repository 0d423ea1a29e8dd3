#pragma once
// The ordered list of watched folders, kept in the application group's user
// defaults under "FolderManager_autoUploadFolders" as UTF-8 JSON text (an
// array of {"url", "uploadRaw"}), with the rules for adding and removing
// folders, their change watching, and the notifications that tell the rest
// of the application about it.
//
// Folders are compared by whole path components: a folder inside a watched
// one is refused, a watched folder inside a new one is given up for it
// (after the user is told), and "/x/Photos Old" is neither inside nor
// outside "/x/Photos". Every folder is checked before the list changes.
//
// A stored element that cannot be read is logged and kept aside, never
// dropped: the other folders load, and the element is written back with the
// list so a later version may still read it.
//
// A sign-out forgets every folder, unless the service refused the account's
// sign-in: the folders then wait for the same account to sign in again
// (uploads/kept_queue.h), and go once what was kept for it is dropped.
//
// Main-thread object. Notifications, posted synchronously with the manager
// as object: "autoUploadFolderAdded" {"folder"}, "autoUploadFolderRemoved",
// "autoUploadFolderChanged" {"folder"}.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autoupload/auto_upload_folder.h"
#include "platform/mount_table.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace tolvane {

namespace FolderManagerNotification {
inline constexpr const char* folderAdded = "autoUploadFolderAdded";
inline constexpr const char* folderRemoved = "autoUploadFolderRemoved";
inline constexpr const char* folderChanged = "autoUploadFolderChanged";
inline constexpr const char* includeRawChanged = "autoUploadIncludeRawChanged";
inline constexpr const char* folderKey = "folder";
}  // namespace FolderManagerNotification

class FolderManager {
public:
    static constexpr const char* storageKey = "FolderManager_autoUploadFolders";
    // Where an unreadable stored list is kept before the next save.
    static constexpr const char* unreadableStorageKey = "FolderManager_autoUploadFolders_unreadable";

    // Told that `watchedName` lies inside the newly added `newName` and will
    // stop being watched; returns when the user has seen it. The window
    // answers it with an alert of "folder_parent_of_child_title" and
    // "folder_parent_of_child_message".
    using ParentOfChildAlert = std::function<void(const std::string& newName, const std::string& watchedName)>;

    explicit FolderManager(std::shared_ptr<UserDefaults> userDefaults, ParentOfChildAlert alert = {});
    ~FolderManager();
    FolderManager(const FolderManager&) = delete;
    FolderManager& operator=(const FolderManager&) = delete;

    const std::vector<AutoUploadFolderRef>& folders() const { return folders_; }

    // Writes the list (and any unreadable elements kept aside).
    void save();
    // Throws FolderError alreadyExists (the very object is listed) or
    // childOfExistingParent (it lies inside a watched folder, or is one);
    // then nothing has changed. Watched folders inside the new one are
    // removed, after the alert, before it is added.
    void add(const AutoUploadFolderRef& folder);
    // Stops the folder's watching; when it is listed, removes it, saves and
    // posts "autoUploadFolderRemoved".
    void remove(const AutoUploadFolderRef& folder);
    // Forgets every folder and the stored list; after a refused sign-in
    // (`refusedAccount`, the account whose work is kept) nothing changes.
    void handleLogout(const std::string* refusedAccount = nullptr);
    void volumeMounted(const AutoUploadFolderRef& folder);
    void volumeUnmounted(const AutoUploadFolderRef& folder);
    void folderContentsChanged(const AutoUploadFolderRef& folder);

    // Stored elements that could not be read, kept to be written back.
    const std::vector<nlohmann::json>& unreadableElements() const { return unreadable_; }

private:
    void forgetAll();
    void load();
    void startWatching(const AutoUploadFolderRef& folder);
    void stopWatching(const AutoUploadFolderRef& folder);

    std::shared_ptr<UserDefaults> userDefaults_;
    ParentOfChildAlert alert_;
    std::vector<AutoUploadFolderRef> folders_;
    std::vector<nlohmann::json> unreadable_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedObserver> observers_;
    MountMonitor mountMonitor_;
};

}  // namespace tolvane

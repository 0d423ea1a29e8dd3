#pragma once
// One local folder the user chose for automatic upload: its location, the
// choice whether RAW and sidecar files go too, its health, whether its last
// scan met RAW files the account does not take, and its change watching.
//
// Changes anywhere in the tree are reported through the change callback
// after five quiet seconds (on the process clock). A rename of the folder
// updates its location; its volume leaving and coming back (removable
// media) sets and clears `notAttached`.
//
// Two folders are the same only when they are the same object; hold them as
// AutoUploadFolderRef. Main-thread objects, except contents(), which scans
// on the calling thread, and the accessors, which any thread may use.
//
// Notifications posted on the default notification centre, on the main
// thread, with the folder as object and {"folder": AutoUploadFolderRef}:
// "folderEncounteredError", "folderMoved", "volumeMounted", "volumeUnmounted".

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/directory_tree_watcher.h"
#include "platform/notification_center.h"
#include "platform/timer.h"
#include "uploads/file_media_asset.h"
#include "uploads/folder_error.h"

namespace tolvane {

namespace AutoUploadFolderNotification {
inline constexpr const char* folderEncounteredError = "folderEncounteredError";
inline constexpr const char* folderMoved = "folderMoved";
inline constexpr const char* volumeMounted = "volumeMounted";
inline constexpr const char* volumeUnmounted = "volumeUnmounted";
// A change in the folder was noticed and is left to settle (the quiet time
// before it is listed): its files are not up to date meanwhile.
inline constexpr const char* changeNoticed = "autoUploadFolderChangeNoticed";
inline constexpr const char* folderKey = "folder";
}  // namespace AutoUploadFolderNotification

class AutoUploadFolder;
using AutoUploadFolderRef = std::shared_ptr<AutoUploadFolder>;

// Thrown when a stored folder cannot be read back.
class AutoUploadFolderDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AutoUploadFolder : public std::enable_shared_from_this<AutoUploadFolder> {
public:
    using ChangeCallback = std::function<void(const AutoUploadFolderRef&)>;

    // The quiet period after the last change before the callback runs.
    static constexpr std::chrono::seconds changeDebounce{5};
    // The deepest directory listed, counted from the watched folder's parent
    // (a file directly inside has 1): six folder levels below the folder.
    static constexpr std::size_t maxRelativeDirectoryComponents = 7;

    // A new folder: healthy, RAW included, not watching.
    static AutoUploadFolderRef make(std::filesystem::path url);
    // The stored form {"url": file URL text, "uploadRaw": Boolean}. A missing
    // or unreadable "url" throws AutoUploadFolderDecodingError; "uploadRaw"
    // missing or not a Boolean reads true. A folder whose removable volume is
    // not mounted starts with `notAttached`.
    static AutoUploadFolderRef decode(const nlohmann::json& stored);
    nlohmann::json encode() const;

    ~AutoUploadFolder();
    AutoUploadFolder(const AutoUploadFolder&) = delete;
    AutoUploadFolder& operator=(const AutoUploadFolder&) = delete;

    std::filesystem::path url() const;
    std::optional<FolderError> error() const;
    void setError(std::optional<FolderError> error);
    bool uploadRaw() const;
    void setUploadRaw(bool uploadRaw);
    std::optional<bool> containsRawFiles() const;
    bool hasChangeCallback() const;
    bool isWatching() const;
    // The name of the folder as shown to the user (its last path component).
    std::string displayName() const;

    // The folder's uploadable files, scanned now on the calling thread. While
    // its volume is not attached: nothing, and nothing is read. A scan that
    // ends well clears a read or depth error left by an earlier scan; files
    // too deep are skipped and set `maxDepthExceeded` as a warning; an
    // unreadable subfolder is skipped and sets a read error.
    std::vector<FileMediaAssetRef> contents();
    // The same on a background thread; the completion runs there.
    void loadContents(std::function<void(std::vector<FileMediaAssetRef>)> completion);

    // True when `other`'s path components begin with all of this folder's
    // (a folder is its own ancestor; "/A/B" is not an ancestor of "/A/BC").
    bool isAncestor(const AutoUploadFolder& other) const;

    // Starts change reporting; main thread. False (and nothing registered)
    // while the volume is not attached, or when the folder cannot be watched
    // (then the error becomes a read error).
    bool beginWatching(ChangeCallback onChange);
    // Stops change reporting and forgets the callback; main thread.
    void stopWatching();

    // What the watcher reports, on the main thread (public so tests can play
    // the file system's part).
    void presentedSubitemDidChange();
    // A change was noticed and its quiet time has not ended yet (main thread).
    bool hasPendingChange() const { return callbackTimer_ != nullptr; }
    void presentedItemDidMove(const std::filesystem::path& newURL);
    void mountedVolumesDidChange();

private:
    explicit AutoUploadFolder(std::filesystem::path url);
    void observeVolumes();
    void post(const char* name);
    void applyScanOutcome(const std::optional<FolderError>& outcome);

    mutable std::mutex mutex_;
    std::filesystem::path url_;
    std::optional<FolderError> error_;
    bool uploadRaw_ = true;
    std::optional<bool> containsRawFiles_;

    // Main thread only.
    ChangeCallback callback_;
    std::unique_ptr<Timer> callbackTimer_;
    std::unique_ptr<DirectoryTreeWatcher> watcher_;
    ScopedObserver volumeObserver_;
};

}  // namespace tolvane

#pragma once
// The commands of the source list's row menus, carried out: upload to a
// gallery (the main window's chooser), view a row on the site, clear,
// retry and cancel a gallery's uploads, create a gallery or folder, show a
// watched folder in the file manager, stop watching it, and switch its RAW
// files on or off. menuFor() gives the row's menu with the states these
// commands honour (source_menu.h).
//
// Stopping to watch a folder forgets the records of the files inside it,
// matched by whole path components: removing "/a/Pics" keeps the records
// of "/a/Pics2/...". The records are deleted in a private context, off the
// main thread.
//
// Main-thread object.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/model/node_enums.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/source_menu.h"
#include "presentation/source_item.h"
#include "autoupload/folder_manager.h"
#include "platform/file_manager_reveal.h"
#include "platform/notification_center.h"
#include "store/stack/data_manager.h"
#include "uploads/upload_manager.h"

namespace tolvane {

inline constexpr const char* kShowUploadMediaChooserNotification = "MainWindowViewController.showUploadMediaChooser";
inline constexpr const char* kUploadDestinationKey = "destination";

// What the list's owner (the main window) does for the commands.
class SourceActionsDelegate {
public:
    virtual ~SourceActionsDelegate() = default;
    // The row is gone or emptied: a pane showing it is emptied.
    virtual void sourceListDidClear(const SourceItem& item, TopLevelItem section) = 0;
    virtual void sourceListCreateNode(NodeType type, const FolderItem& parent) = 0;
};

class SourceActions {
public:
    struct Services {
        std::shared_ptr<FolderManager> folderManager;
        std::shared_ptr<UploadManager> uploadManager;
        std::shared_ptr<DataManager> dataManager;
        std::shared_ptr<SignedInUploadAccount> account;  // none: RAW never allowed
        NotificationCenter* center = nullptr;            // none: the default centre
        // Opens a web address in the browser (the shell's).
        std::function<void(const std::string& address)> openURL;
        // Shows a path in the file manager; none: revealInFileManagerAsync.
        std::function<void(const std::filesystem::path&)> reveal;
    };

    SourceActions(Services services, std::weak_ptr<SourceActionsDelegate> delegate = {});

    std::vector<SourceMenuEntry> menuFor(const SourceItem& item);
    SourceMenuFacts factsFor(const SourceItem& item);
    // Carries out one command of the row's menu. `checked`: the item's check
    // state when chosen (the RAW switch). A command the row does not have
    // does nothing.
    void perform(SourceMenuAction action, const SourceItem& item, bool checked = false);

    // `done` runs on the main queue once the folder's records are gone.
    void removeWatchedFolder(const AutoUploadFolderRef& folder, std::function<void()> done = {});
    void showUploadMediaChooser(const GalleryItem& gallery);
    void clearUploads(const GalleryItem& gallery);
    void cancelUploads(const GalleryItem& gallery);
    void retryFailedUploads(const GalleryItem& gallery);
    void setUploadRaw(bool uploadRaw, const AutoUploadFolderRef& folder);
    void showInFileManager(const AutoUploadFolderRef& folder);
    void openInBrowser(const SourceItem& item);
    // The row's page on the site: an http(s) address without spaces or
    // control characters; none otherwise.
    std::optional<std::string> browserAddress(const SourceItem& item);

private:
    std::shared_ptr<UploadAlbumEntity> gallery(const GalleryItem& item);
    NotificationCenter& center() const;

    Services services_;
    std::weak_ptr<SourceActionsDelegate> delegate_;
};

}  // namespace tolvane

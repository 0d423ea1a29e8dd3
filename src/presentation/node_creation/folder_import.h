#pragma once
// Importing local folders as galleries: each folder becomes a new gallery
// inside a folder of the account, named after the local folder, and its
// media files are queued for upload into it. Folders are taken one after
// the other; the first failure ends the import, and the galleries made
// before it stay.
//
// Each folder: its contents are listed off the main thread (hidden
// entries left out) -> a subfolder refuses it -> a gallery of the same
// name in the parent refuses it -> no accepted media refuses it -> the
// gallery is created with the default preset (or the parent's privacy),
// no password -> the new gallery is read -> its files are queued. A
// gallery that was created but cannot be read afterwards is reported as a
// half-done import: it stays, named in the message, and its files are not
// queued. A refusal of the service is shown in the service's own words.
//
// Main-thread object.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/model/file_type.h"
#include "presentation/source_item.h"
#include "platform/executor.h"
#include "store/account/user_site_manager.h"
#include "store/entities/upload_album_entity.h"
#include "store/stack/data_manager.h"

namespace tolvane {

enum class FolderImportError {
    duplicateName,          // "folder_import_duplicate"
    noValidMedia,           // "folder_import_no_media"
    containsNestedFolders,  // "folder_import_nested_folders"
    galleryCreationError,   // "folder_import_gallery_error": the new node is no gallery
    unreadable,             // "folder_import_error_unknown": the folder could not be listed
    creationFailed,         // the service (or the store) did not make the gallery
    halfDone,               // "folder_import_half_done": made, but its files were not queued
};

// The localisation key of an error's message (creationFailed has none:
// its text is the creation's own).
const char* folderImportMessageKey(FolderImportError error);

struct FolderImportResult {
    std::vector<ObjectID> galleries;  // made and filled, in order
    std::optional<FolderImportError> error;
    std::filesystem::path failedFolder;
    std::string message;  // the alert's text for the error, localised
};

class FolderImport : public std::enable_shared_from_this<FolderImport> {
public:
    struct Services {
        std::shared_ptr<DataManager> dataManager;
        std::shared_ptr<UserSiteManager> siteManager;
        // The kind of a file for the signed-in account; none when it is not
        // taken or nobody is signed in. Called on the main thread: it must
        // not wait (SignedInUploadAccount::fileType).
        std::function<std::optional<FileType>(const std::filesystem::path&)> fileType;
        // Queues the files for upload into the new gallery.
        std::function<void(GalleryItem, std::vector<std::filesystem::path>)> queueUploads;
        // Reads the created gallery; none: the main context.
        std::function<std::shared_ptr<UploadAlbumEntity>(const ObjectID&)> lookUpGallery;
        // Where folders are listed; none: a shared background executor.
        Executor* listing = nullptr;
    };
    using Finished = std::function<void(const FolderImportResult&)>;

    // Starts importing `folders` into the stored folder `parent`; `finished`
    // runs once, on the main queue. Dropping the returned object stops the
    // import after the step under way.
    static std::shared_ptr<FolderImport> start(Services services, std::vector<std::filesystem::path> folders,
                                               ObjectID parent, Finished finished);

private:
    FolderImport(Services services, std::vector<std::filesystem::path> folders, ObjectID parent, Finished finished);
    void next();
    void listed(const std::filesystem::path& folder, struct FolderListing listing);
    void created(const std::filesystem::path& folder, const std::string& name,
                 std::vector<std::filesystem::path> files, const UserSiteManager::CreateResult& result);
    void fail(const std::filesystem::path& folder, FolderImportError error, std::string message = {});
    void finish();

    Services services_;
    std::vector<std::filesystem::path> folders_;
    std::size_t nextFolder_ = 0;
    ObjectID parent_;
    Finished finished_;
    FolderImportResult result_;
};

}  // namespace tolvane

/*
 * Imports folders one at a time through a chain of callbacks on the main thread: next hands a
 * folder to a background executor for listing, listed checks the listing and sends the creation
 * request, created reads the new gallery and queues its files, and then next takes the following
 * folder. Each hop holds only a weak reference, so the chain lives only while the caller keeps the
 * object returned by start. A refusal goes through fail, which fills the shared result and ends
 * the chain through finish. Running out of folders also ends it through finish, with no error set.
 */
#include "presentation/node_creation/folder_import.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "presentation/node_creation/folder_listing.h"
#include "presentation/node_creation/node_creation_flow.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {

// Never destroyed: a listing that hangs on a dead mount must not hold up exit.
Executor& listingExecutor() {
    static auto* executor = new ConcurrentExecutor("FolderImportListing", 1);
    return *executor;
}

TNLogger& logger() { return TNLogger::shared(); }

// Whether the bytes are well-formed UTF-8 (what the JSON writer accepts).
bool isUTF8Text(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

// fail looks a key up here only when it is given no message, so creationFailed normally shows the
// creation's own detail; unreadable and creationFailed share the generic key.
const char* folderImportMessageKey(FolderImportError error) {
    switch (error) {
        case FolderImportError::duplicateName: return "folder_import_duplicate";
        case FolderImportError::noValidMedia: return "folder_import_no_media";
        case FolderImportError::containsNestedFolders: return "folder_import_nested_folders";
        case FolderImportError::galleryCreationError: return "folder_import_gallery_error";
        case FolderImportError::unreadable: return "folder_import_error_unknown";
        case FolderImportError::creationFailed: return "folder_import_error_unknown";
        case FolderImportError::halfDone: return "folder_import_half_done";
    }
    // Reached only for a value outside the listed enumerators.
    return "folder_import_error_unknown";
}

std::shared_ptr<FolderImport> FolderImport::start(Services services, std::vector<std::filesystem::path> folders,
                                                  ObjectID parent, Finished finished) {
    requireMainThread("FolderImport::start");
    // Built with new because the constructor is private. next runs only once a shared_ptr owns the
    // object, since weak_from_this yields a lockable reference only then.
    std::shared_ptr<FolderImport> import(
        new FolderImport(std::move(services), std::move(folders), std::move(parent), std::move(finished)));
    import->next();
    return import;
}

FolderImport::FolderImport(Services services, std::vector<std::filesystem::path> folders, ObjectID parent,
                           Finished finished)
    : services_(std::move(services)),
      folders_(std::move(folders)),
      parent_(std::move(parent)),
      finished_(std::move(finished)) {}

// With no folders left, or none given at all, this ends the import; for an empty list the callback
// runs inside start, before start returns.
void FolderImport::next() {
    if (nextFolder_ >= folders_.size()) {
        finish();
        return;
    }
    // The index moves on before the listing starts, so each folder is taken exactly once, and the
    // path is copied into the lambdas rather than borrowed from folders_.
    const auto folder = folders_[nextFolder_++];
    std::weak_ptr<FolderImport> weak = weak_from_this();
    // An injected executor, when one is set, replaces the shared one.
    Executor& executor = services_.listing ? *services_.listing : listingExecutor();
    executor.async([weak, folder] {
        auto listing = listFolderForImport(folder);
        // The listing comes back to the main queue; if the import was dropped in the meantime, the
        // lock fails and the result is discarded.
        mainQueue().async([weak, folder, listing = std::move(listing)]() mutable {
            if (auto self = weak.lock()) self->listed(folder, std::move(listing));
        });
    });
}

void FolderImport::listed(const std::filesystem::path& folder, FolderListing listing) {
    if (listing.error) {
        logger().error(LogSystem::ui, "Couldn't list the folder to import: {}", *listing.error);
        fail(folder, FolderImportError::unreadable);
        return;
    }
    if (listing.hasSubfolder) {
        fail(folder, FolderImportError::containsNestedFolders);
        return;
    }
    const std::string name = lastPathComponent(folder.string());
    // The JSON library throws while dumping a string that is not valid UTF-8, which is what
    // isUTF8Text relies on.
    if (!isUTF8Text(name)) {
        // The service takes names as JSON text: bytes that are no text
        // cannot become a gallery's name.
        logger().error(LogSystem::ui, "The folder to import has a name that is not UTF-8.");
        fail(folder, FolderImportError::unreadable);
        return;
    }
    auto context = services_.dataManager->mainContext();
    std::shared_ptr<Folder> parent;
    std::vector<NodeFormPreset> presets;
    try {
        parent = context->existing<Folder>(parent_);
        if (parent) {
            // Only galleries count: a subfolder of the same name is another kind of node.
            const auto galleries = parent->galleries();
            // Names are compared byte for byte, so "Trip" and "trip" do not clash.
            if (std::any_of(galleries.begin(), galleries.end(),
                            [&](const auto& gallery) { return gallery->name() == name; })) {
                fail(folder, FolderImportError::duplicateName);
                return;
            }
        }
    } catch (const StoreError& error) {
        // When the failed read left parent null, the check below ends the import with
        // creationFailed.
        logger().error(LogSystem::ui, "Couldn't read the folder to import into: {}", error.what());
    }
    if (!parent) {
        // Gone with a sign-out or a refresh while the folder was listed.
        fail(folder, FolderImportError::creationFailed,
             std::string(errorDescription(NodeCreationError::unknown)));
        return;
    }
    std::vector<std::filesystem::path> media;
    for (auto& file : listing.files) {
        // A file is kept only when fileType names a kind for it. With no fileType set, every file
        // is dropped and the folder ends as noValidMedia.
        if (services_.fileType && services_.fileType(file)) media.push_back(std::move(file));
    }
    if (media.empty()) {
        fail(folder, FolderImportError::noValidMedia);
        return;
    }

    UserSiteManager::CreateRequest request;
    request.name = name;
    request.nodeType = NodeType::album;
    request.parentFolderURI = parent->uri();
    request.security = NodeSecurityType::none;
    // The default preset's settings, else the parent's privacy; an unknown
    // stored level is read as private, never as more visible.
    int privacy = parent->rawPrivacyLevel();
    for (const auto& preset : storedGalleryPresets(*context)) {
        if (!preset.isDefault) continue;
        request.galleryPresetURI = preset.uri;
        privacy = preset.rawPrivacyLevel;
        break;
    }
    request.privacy = nodePrivacyLevelFromRaw(privacy).value_or(NodePrivacyLevel::private_);

    std::weak_ptr<FolderImport> weak = weak_from_this();
    services_.siteManager->createNode(
        request, [weak, folder, name, media = std::move(media)](const UserSiteManager::CreateResult& result) mutable {
            if (auto self = weak.lock()) self->created(folder, name, std::move(media), result);
        });
}

void FolderImport::created(const std::filesystem::path& folder, const std::string& name,
                           std::vector<std::filesystem::path> files, const UserSiteManager::CreateResult& result) {
    // Any alternative other than an ObjectID is a failure, and failureDetail turns it into the
    // user's text.
    const auto* id = std::get_if<ObjectID>(&result);
    if (!id) {
        fail(folder, FolderImportError::creationFailed, NodeCreationFlow::failureDetail(result));
        return;
    }
    std::shared_ptr<UploadAlbumEntity> gallery;
    bool found = false;
    // found records whether anything exists under the id, separately from its type. From the main
    // context, an object that is not an UploadAlbumEntity gives found true and a null gallery,
    // hence galleryCreationError; a null from lookUpGallery always counts as not found.
    try {
        if (services_.lookUpGallery) {
            gallery = services_.lookUpGallery(*id);
            found = gallery != nullptr;
        } else {
            auto object = services_.dataManager->mainContext()->existingObject(*id);
            found = object != nullptr;
            gallery = std::dynamic_pointer_cast<UploadAlbumEntity>(object);
        }
    } catch (const StoreError& error) {
        logger().error(LogSystem::ui, "Couldn't read the imported gallery {}: {}", name, error.what());
    }
    if (!found) {
        // The gallery exists on the service and in the store; the user
        // must know its files did not follow.
        logger().error(LogSystem::ui, "The gallery {} was created but could not be read; its files were not queued.",
                       name);
        fail(folder, FolderImportError::halfDone, formatWithArgument(localized("folder_import_half_done"), name));
        return;
    }
    if (!gallery) {
        fail(folder, FolderImportError::galleryCreationError);
        return;
    }
    const GalleryItem item{gallery->objectID()};
    // The gallery is recorded before its uploads are queued, and next continues the chain.
    result_.galleries.push_back(item.gallery);
    if (services_.queueUploads) services_.queueUploads(item, std::move(files));
    next();
}

void FolderImport::fail(const std::filesystem::path& folder, FolderImportError error, std::string message) {
    result_.error = error;
    result_.failedFolder = folder;
    // Example: noValidMedia with no message shows localized("folder_import_no_media").
    result_.message = message.empty() ? localized(folderImportMessageKey(error)) : std::move(message);
    finish();
}

void FolderImport::finish() {
    // The callback is moved into a local and the member set to nullptr, because a moved-from
    // std::function is left unspecified. Together with the early return, this makes the callback
    // run at most once.
    if (!finished_) return;
    auto finished = std::move(finished_);
    finished_ = nullptr;
    finished(result_);
}

}  // namespace tolvane

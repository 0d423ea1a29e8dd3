/*
 * Turns the item chosen in the source list into the upload pane's content, or none. A gallery item
 * is looked up in the store's main context and wrapped in an UploadAlbumDataSource; its duplicate
 * menu and status bar are closures built here. A watched-folder item becomes a
 * FolderContentDataSource with its own status bar, and any other kind gives none. The gallery
 * closures reach the finished source through a shared weak slot that is filled after create(), so
 * they can ask it for section counts without keeping it alive. uploadDataSourceMaker binds
 * services and hooks so the pane calls it with an item alone.
 */
#include "presentation/upload_pane/upload_data_source_factory.h"

#include <exception>

#include "presentation/upload_pane/duplicate_menu.h"
#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/gallery_upload_actions.h"
#include "presentation/upload_pane/status_accessory_factories.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "presentation/upload_pane/upload_section.h"
#include "autoupload/auto_upload_folder.h"
#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {
namespace {

// The gallery of a source-list row, read from the main context; none when
// its row is gone or the store cannot be read.
std::shared_ptr<UploadAlbumEntity> storedGallery(const ApplicationServices& services, const ObjectID& id) {
    // Without a store there is no gallery: none here makes makeUploadDataSource return none, and
    // the pane keeps its empty state.
    if (!services.dataManager) return nullptr;
    try {
        auto gallery = services.dataManager->mainContext()->existing<UploadAlbumEntity>(id);
        // A row that is found but marked deleted in the main context counts as gone, the same as
        // one not found.
        if (gallery && gallery->isDeleted()) return nullptr;
        return gallery;
    } catch (const std::exception& error) {
        // A failed read is logged and turned into none, so the exception never reaches the pane.
        TNLogger::shared().error(LogSystem::ui, "The chosen gallery could not be read: {}", error.what());
        return nullptr;
    }
}

GallerySectionCounts countsOf(const UploadAlbumDataSource& source) {
    // Each count asks the source with the section's enum value as its index, so the counts are
    // whatever the listing shown at that moment holds.
    auto count = [&](UploadSection section) { return source.numberOfItems(static_cast<int>(section)); };
    GallerySectionCounts counts;
    counts.uploading = count(UploadSection::uploading);
    counts.duplicate = count(UploadSection::duplicate);
    counts.cancelled = count(UploadSection::cancelled);
    counts.error = count(UploadSection::error);
    counts.completed = count(UploadSection::completed);
    return counts;
}

std::shared_ptr<UploadDataSource> makeGallerySource(const ApplicationServices& services,
                                                    const UploadDataSourceHooks& hooks,
                                                    std::shared_ptr<UploadAlbumEntity> gallery) {
    // The closures the source keeps reach it through this weak slot, filled
    // once it exists, so the source does not own itself.
    auto self = std::make_shared<std::weak_ptr<UploadAlbumDataSource>>();
    // Held weakly, so the menu closure does not keep the upload manager alive after the services
    // drop it.
    std::weak_ptr<UploadManager> manager = services.uploadManager;

    UploadAlbumDataSourceServices sourceServices;
    sourceServices.uploadManager = services.uploadManager;
    sourceServices.dataManager = services.dataManager;
    sourceServices.classifyFile = makeSignedInFileClassifier(
        services.uploadLimitsManager, services.dataManager ? services.dataManager->mainContext() : nullptr);
    sourceServices.thumbnails = hooks.thumbnails;
    sourceServices.showInFileManager = hooks.showInFileManager;
    if (hooks.showDuplicateMenu) {
        // The gallery argument is ignored: the menu is built from the manager and whatever source
        // the slot holds when the button is pressed.
        sourceServices.showDuplicateMenu = [self, manager, show = hooks.showDuplicateMenu](
                                               const std::shared_ptr<UploadAlbumEntity>&) {
            show(duplicateMenu(duplicateMenuActions(manager, *self)));
        };
    }
    sourceServices.makeStatusBar = [self, addFiles = hooks.addFiles](
                                       const std::shared_ptr<UploadManager>& barManager,
                                       const std::shared_ptr<UploadAlbumEntity>& barGallery) {
        GalleryPaneActions actions = galleryUploadActions(barManager, barGallery);
        // The add action is replaced only when the window supplied an addFiles hook; otherwise
        // galleryUploadActions' own action stays.
        if (addFiles) actions.addFiles = [addFiles, barGallery] { addFiles(barGallery); };
        actions.sectionCounts = [self] {
            // The slot is empty before create() returns and expired once the source is gone; in
            // both cases the bar gets all-zero counts instead of touching a missing source.
            auto source = self->lock();
            return source ? countsOf(*source) : GallerySectionCounts{};
        };
        return makeGalleryStatusAccessory(barManager, barGallery, std::move(actions));
    };

    auto source = UploadAlbumDataSource::create(std::move(gallery), std::move(sourceServices));
    *self = source;
    return source;
}

std::shared_ptr<UploadDataSource> makeWatchedFolderSource(const ApplicationServices& services,
                                                          const UploadDataSourceHooks& hooks,
                                                          std::shared_ptr<AutoUploadFolder> folder) {
    FolderContentDataSourceServices sourceServices;
    useAutoUploadManager(sourceServices, services.autoUploadManager);
    sourceServices.thumbnails = hooks.thumbnails;
    sourceServices.showInFileManager = hooks.showInFileManager;
    std::weak_ptr<AutoUploadManager> manager = services.autoUploadManager;
    // The folder's bar also captures its manager weakly.
    sourceServices.makeStatusBar = [manager](const std::shared_ptr<AutoUploadFolder>& barFolder) {
        return makeWatchedFolderStatusAccessory(manager, barFolder);
    };
    return FolderContentDataSource::create(std::move(folder), std::move(sourceServices));
}

}  // namespace

std::shared_ptr<UploadDataSource> makeUploadDataSource(const ApplicationServices& services,
                                                       const UploadDataSourceHooks& hooks, const SourceItem& item) {
    // The variant's kinds are checked in turn; the first match decides.
    if (const auto* galleryItem = std::get_if<GalleryItem>(&item)) {
        auto gallery = storedGallery(services, galleryItem->gallery);
        if (!gallery) return nullptr;
        return makeGallerySource(services, hooks, std::move(gallery));
    }
    if (const auto* watched = std::get_if<WatchedFolderItem>(&item)) {
        // A watched-folder item with a null folder gives none, like an item without content.
        if (!watched->folder) return nullptr;
        return makeWatchedFolderSource(services, hooks, watched->folder);
    }
    // Every other kind of item has no pane content.
    return nullptr;
}

UploadDataSourceMaker uploadDataSourceMaker(ApplicationServices services, UploadDataSourceHooks hooks) {
    // Services and hooks are moved into the closure, so the maker does not depend on the caller's
    // copies.
    return [services = std::move(services), hooks = std::move(hooks)](const SourceItem& item) {
        return makeUploadDataSource(services, hooks, item);
    };
}

}  // namespace tolvane

/*
 * Runs the source list's row menus. factsFor counts a gallery's uploads by status and reads a
 * watched folder's flags; menuFor turns those facts into entries; perform sends a picked entry to
 * the helper for the row's kind. Galleries and folders are looked up by id in the data manager's
 * main context. Each helper skips any service that is null, and the delegate is reached through a
 * weak pointer, so a gone delegate is simply not told.
 */
#include "presentation/source_actions/source_actions.h"

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "uploads/upload_status.h"

namespace tolvane {

namespace {

// Success, error and canceled all count as finished. Error and canceled are also retryable, so one
// failed upload adds one to both counts.
bool isFinished(std::int16_t code) {
    return code == UploadCode::success || code == UploadCode::error || code == UploadCode::canceled;
}

bool isRetryable(std::int16_t code) { return code == UploadCode::error || code == UploadCode::canceled; }

bool isPlainWebAddress(const std::string& text) {
    const bool scheme = text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
    if (!scheme || text.size() > 4096) return false;
    const auto hostStart = text.find("://") + 3;
    if (hostStart >= text.size() || text[hostStart] == '/') return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

SourceActions::SourceActions(Services services, std::weak_ptr<SourceActionsDelegate> delegate)
    : services_(std::move(services)), delegate_(std::move(delegate)) {}

// With no center injected, the process's default center is used.
NotificationCenter& SourceActions::center() const {
    return services_.center ? *services_.center : NotificationCenter::defaultCenter();
}

std::shared_ptr<UploadAlbumEntity> SourceActions::gallery(const GalleryItem& item) {
    // A missing data manager, an invalid id or a failed lookup all give null; the error is logged,
    // so every caller treats them alike.
    if (!services_.dataManager || !item.gallery.isValid()) return nullptr;
    try {
        return services_.dataManager->mainContext()->existing<UploadAlbumEntity>(item.gallery);
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "Could not read the gallery of a source-list row: {}", error.what());
        return nullptr;
    }
}

SourceMenuFacts SourceActions::factsFor(const SourceItem& item) {
    SourceMenuFacts facts;
    // Read from the cached account, so building a menu never waits on the limits provider.
    facts.allowsRawUploading = services_.account && services_.account->allowsRawUploading();
    if (const auto* row = std::get_if<GalleryItem>(&item)) {
        if (auto album = gallery(*row)) {
            for (const auto& upload : album->uploads()) {
                const auto code = normalizedCode(upload->rawStatus());
                if (isFinished(code)) ++facts.finishedRows;
                if (isRetryable(code)) ++facts.retryableRows;
                if (isActiveCode(code)) ++facts.activeRows;
            }
        }
    } else if (const auto* watched = std::get_if<WatchedFolderItem>(&item); watched && watched->folder) {
        facts.folderHasError = watched->folder->error().has_value();
        facts.folderUploadsRaw = watched->folder->uploadRaw();
    }
    return facts;
}

std::vector<SourceMenuEntry> SourceActions::menuFor(const SourceItem& item) {
    requireMainThread("SourceActions::menuFor");
    // A watched-folder row with no folder gets no menu at all; every other row goes on to
    // sourceMenu.
    if (const auto* watched = std::get_if<WatchedFolderItem>(&item); watched && !watched->folder) return {};
    return sourceMenu(item, factsFor(item));
}

// `checked` is the entry's current check mark; toggleUploadRaw stores its opposite.
void SourceActions::perform(SourceMenuAction action, const SourceItem& item, bool checked) {
    requireMainThread("SourceActions::perform");
    using A = SourceMenuAction;
    const auto* galleryRow = std::get_if<GalleryItem>(&item);
    const auto* folderRow = std::get_if<FolderItem>(&item);
    const auto* watched = std::get_if<WatchedFolderItem>(&item);
    const AutoUploadFolderRef folder = watched ? watched->folder : nullptr;
    // A command only ever comes from the row's own menu; anything else is
    // logged and ignored rather than acted on.
    auto mismatch = [&] {
        TNLogger::shared().error(LogSystem::ui, "A source-list command was sent for a row that does not have it.");
    };
    // Each action checks that the row is of the kind it needs. openInBrowser takes any row, since
    // browserAddress sorts the kinds out itself.
    switch (action) {
        case A::queueUploads: return galleryRow ? showUploadMediaChooser(*galleryRow) : mismatch();
        case A::openInBrowser: return openInBrowser(item);
        case A::clearUploads: return galleryRow ? clearUploads(*galleryRow) : mismatch();
        case A::retryAll: return galleryRow ? retryFailedUploads(*galleryRow) : mismatch();
        case A::cancelUploads: return galleryRow ? cancelUploads(*galleryRow) : mismatch();
        case A::createGallery:
        case A::createFolder:
            if (!folderRow) return mismatch();
            if (auto delegate = delegate_.lock()) {
                delegate->sourceListCreateNode(action == A::createGallery ? NodeType::album : NodeType::folder,
                                               *folderRow);
            }
            return;
        case A::showInFileManager: return folder ? showInFileManager(folder) : mismatch();
        case A::removeFolder: return folder ? removeWatchedFolder(folder) : mismatch();
        case A::toggleUploadRaw: return folder ? setUploadRaw(!checked, folder) : mismatch();
    }
}

void SourceActions::removeWatchedFolder(const AutoUploadFolderRef& folder, std::function<void()> done) {
    requireMainThread("SourceActions::removeWatchedFolder");
    if (!folder) return;
    // The path is read before the folder is removed; it is what selects the records to delete.
    const std::string path = folder->url().string();
    if (services_.folderManager) services_.folderManager->remove(folder);
    if (auto delegate = delegate_.lock()) delegate->sourceListDidClear(WatchedFolderItem{folder}, TopLevelItem::autoUpload);
    // With nothing to delete, done runs at once, still on the main thread.
    if (!services_.dataManager || path.empty()) {
        if (done) done();
        return;
    }
    // A private context of its own: a folder of many files has as many
    // records, and deleting them is no work for the main thread.
    auto context = services_.dataManager->newPrivateContext("Watched folder removal");
    // Deletion runs inside the private context's perform; done is then posted to the main queue,
    // so callers always get it there.
    context->perform([context, path, done = std::move(done)]() mutable {
        AutoUploadMediaEntity::deleteAll(path, *context);
        if (done) mainQueue().async(std::move(done));
    });
}

void SourceActions::showUploadMediaChooser(const GalleryItem& gallery) {
    auto album = this->gallery(gallery);
    if (!album) return;
    // The chooser is not shown here. A notification carries the gallery as the upload destination
    // to whoever shows it.
    center().post(kShowUploadMediaChooserNotification, this, UserInfo{{kUploadDestinationKey, album}});
}

void SourceActions::clearUploads(const GalleryItem& item) {
    auto album = gallery(item);
    if (!album || !services_.uploadManager) return;
    // Only finished uploads are cleared; queued and active ones stay.
    std::vector<std::shared_ptr<UploadEntity>> finished;
    for (const auto& upload : album->uploads()) {
        if (isFinished(normalizedCode(upload->rawStatus()))) finished.push_back(upload);
    }
    services_.uploadManager->clearUploads(finished, ScreenName::sourceList);
    // The delegate is told the row is cleared only when the gallery has no uploads left after the
    // clear.
    if (album->uploads().empty()) {
        if (auto delegate = delegate_.lock()) delegate->sourceListDidClear(item, TopLevelItem::manualUpload);
    }
}

void SourceActions::cancelUploads(const GalleryItem& item) {
    auto album = gallery(item);
    if (album && services_.uploadManager) services_.uploadManager->cancelUploadsInAlbums({album});
}

void SourceActions::retryFailedUploads(const GalleryItem& item) {
    auto album = gallery(item);
    if (album && services_.uploadManager) services_.uploadManager->retryAllFailed({album});
}

void SourceActions::setUploadRaw(bool uploadRaw, const AutoUploadFolderRef& folder) {
    if (!folder) return;
    folder->setUploadRaw(uploadRaw);
    if (services_.folderManager) services_.folderManager->save();
    center().post(FolderManagerNotification::includeRawChanged, this,
                  UserInfo{{FolderManagerNotification::folderKey, folder}});
}

void SourceActions::showInFileManager(const AutoUploadFolderRef& folder) {
    if (!folder) return;
    // An injected reveal takes precedence over the platform's own.
    if (services_.reveal) services_.reveal(folder->url());
    else revealInFileManagerAsync(folder->url());
}

std::optional<std::string> SourceActions::browserAddress(const SourceItem& item) {
    std::optional<std::string> address;
    if (const auto* row = std::get_if<GalleryItem>(&item)) {
        if (auto album = gallery(*row)) address = album->webUri();
    } else if (const auto* row = std::get_if<FolderItem>(&item)) {
        if (services_.dataManager && row->folder.isValid()) {
            if (auto folder = services_.dataManager->mainContext()->existing<Folder>(row->folder)) {
                address = folder->webUri();
            }
        }
    }
    // Rows of other kinds, missing records, and any address not accepted by isPlainWebAddress all
    // give none, so openInBrowser opens nothing.
    if (!address || !isPlainWebAddress(*address)) return std::nullopt;
    return address;
}

void SourceActions::openInBrowser(const SourceItem& item) {
    if (auto address = browserAddress(item); address && services_.openURL) services_.openURL(*address);
}

}  // namespace tolvane

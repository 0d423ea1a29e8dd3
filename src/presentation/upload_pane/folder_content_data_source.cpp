/*
 * Lists one watched folder's files for the upload pane, grouped by directory, and keeps the list
 * current. create registers the notification observers. A change to this folder starts a listing
 * that is grouped off the main thread, and only the newest listing is applied. Progress
 * notifications refresh one file's status through the delegate, and pause or resume reloads the
 * view. Statuses, retries, thumbnails, folder listing and the status bar come from injected
 * services, each of which may be absent; later callbacks hold the source weakly and do nothing
 * once it is gone.
 */
#include "presentation/upload_pane/folder_content_data_source.h"

#include "presentation/upload_pane/upload_pane_text.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

void useAutoUploadManager(FolderContentDataSourceServices& services,
                          const std::shared_ptr<AutoUploadManager>& manager) {
    // The manager is held weakly: once it is released, status falls back to a default UploadStatus
    // and a retry does nothing.
    std::weak_ptr<AutoUploadManager> weakManager = manager;
    services.uploadStatus = [weakManager](const FileMediaAssetRef& asset) {
        auto manager = weakManager.lock();
        return manager ? manager->uploadStatus(asset) : UploadStatus{};
    };
    services.retryFile = [weakManager](const FileMediaAssetRef& asset) {
        if (auto manager = weakManager.lock()) manager->retryAsset(asset);
    };
}

std::shared_ptr<FolderContentDataSource> FolderContentDataSource::create(std::shared_ptr<AutoUploadFolder> folder,
                                                                         FolderContentDataSourceServices services) {
    requireMainThread("FolderContentDataSource::create");
    // create is what registers the observers, and the shared ownership it sets up is what
    // weak_from_this relies on in the later callbacks.
    std::shared_ptr<FolderContentDataSource> source(
        new FolderContentDataSource(std::move(folder), std::move(services)));
    source->observeNotifications();
    return source;
}

FolderContentDataSource::FolderContentDataSource(std::shared_ptr<AutoUploadFolder> folder,
                                                 FolderContentDataSourceServices services)
    : folder_(std::move(folder)), services_(std::move(services)) {}

FolderContentDataSource::~FolderContentDataSource() {
    // Only the thumbnails still pending are cancelled here; each arrived one was already removed
    // by its callback.
    if (services_.thumbnails) {
        for (const auto& asset : pendingThumbnails_) services_.thumbnails->cancelThumbnail(*asset);
    }
}

void FolderContentDataSource::observeNotifications() {
    auto& center = NotificationCenter::defaultCenter();
    // Posted on the main thread, where the source is also destroyed: the
    // observers are gone before `this` is.
    auto changed = [this](const Notification& note) {
        auto changedFolder = note.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey);
        // Folders are matched by URL, so a notification without a folder, or about another folder,
        // is ignored.
        if (changedFolder && *changedFolder && (*changedFolder)->url() == folder_->url()) reloadUploads();
    };
    for (const char* name : {FolderManagerNotification::folderChanged, FolderManagerNotification::includeRawChanged}) {
        observers_.emplace_back(center, center.addObserver(name, changed));
    }
    auto progressed = [this](const Notification& note) { refreshFile(note); };
    for (const char* name : {UploadNotification::autoUploadStarted, UploadNotification::autoUploadCompleted,
                             UploadNotification::uploadProgressUpdate}) {
        observers_.emplace_back(center, center.addObserver(name, progressed));
    }
    // The files are the same; only their statuses read differently.
    auto pausedOrResumed = [this](const Notification&) {
        if (auto delegate = delegate_.lock()) delegate->reload();
    };
    for (const char* name : {UploadNotification::uploadingPaused, UploadNotification::uploadingResumed}) {
        observers_.emplace_back(center, center.addObserver(name, pausedOrResumed));
    }
}

std::string FolderContentDataSource::title() const { return folder_->displayName(); }

std::optional<FolderError> FolderContentDataSource::error() const { return folder_->error(); }

int FolderContentDataSource::numberOfSections() const {
    // A folder in error shows no sections, even if an earlier listing left groups behind.
    if (folder_->error()) return 0;
    return static_cast<int>(groups_.directories.size());
}

int FolderContentDataSource::numberOfItems(int section) const {
    if (section < 0 || static_cast<std::size_t>(section) >= groups_.files.size()) return 0;
    return static_cast<int>(groups_.files[section].size());
}

FileMediaAssetRef FolderContentDataSource::file(UploadIndexPath path) const {
    // An index out of range gives nullptr rather than failing, and the callers below treat that as
    // no file.
    if (path.section < 0 || static_cast<std::size_t>(path.section) >= groups_.files.size()) return nullptr;
    const auto& files = groups_.files[path.section];
    if (path.item < 0 || static_cast<std::size_t>(path.item) >= files.size()) return nullptr;
    return files[path.item];
}

UploadStatus FolderContentDataSource::uploadStatus(UploadIndexPath path) const {
    requireMainThread("FolderContentDataSource::uploadStatus");
    auto found = file(path);
    // With no file or no status service, the result is a default status.
    if (!found || !services_.uploadStatus) return UploadStatus{};
    return services_.uploadStatus(found);
}

UploadTileContent FolderContentDataSource::itemContent(UploadIndexPath path) {
    requireMainThread("FolderContentDataSource::itemContent");
    UploadTileContent content;
    auto found = file(path);
    if (!found) return content;
    content.asset = found;
    content.status = uploadStatus(path);
    content.typeLabel = fileTypeLabel(found->uploadType());
    // A watched folder's file offers only the reveal and the retry.
    if (services_.showInFileManager) {
        // The reveal exists only when the service does, and it reveals the asset passed at call
        // time.
        content.actions.showInFileManager = [show = services_.showInFileManager](const FileMediaAssetRef& asset) {
            if (asset) show(asset->url());
        };
    }
    std::weak_ptr<FolderContentDataSource> weakSelf = weak_from_this();
    // The retry entry is always set, but it does nothing once the source is gone or when there is
    // no retry service.
    content.actions.retryFailed = [weakSelf](const FileMediaAssetRef& asset) {
        auto self = weakSelf.lock();
        if (self && asset && self->services_.retryFile) self->services_.retryFile(asset);
    };
    return content;
}

UploadSectionHeaderContent FolderContentDataSource::sectionHeader(int section) {
    UploadSectionHeaderContent header;
    if (section < 0 || static_cast<std::size_t>(section) >= groups_.directories.size()) return header;
    header.label = directoryHeaderText(groups_.directories[section]);
    return header;
}

UploadDestinationHeaderContent FolderContentDataSource::destinationHeader() {
    // The folder name takes a fixed, unlocalised " (Private Gallery)" suffix.
    return {title() + " (Private Gallery)", localized("auto_upload_help_label")};
}

void FolderContentDataSource::requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) {
    if (!asset || !services_.thumbnails) return;
    // The asset is marked pending before the request, so a destructor that runs before the reply
    // still cancels it.
    pendingThumbnails_.insert(asset);
    std::weak_ptr<FolderContentDataSource> weakSelf = weak_from_this();
    services_.thumbnails->requestThumbnail(
        asset, pixelSize, [weakSelf, asset, path](std::shared_ptr<const ThumbnailImage> image) {
            auto self = weakSelf.lock();
            if (!self) return;
            // The pending mark is cleared on arrival even when no delegate is left to show the
            // image.
            self->pendingThumbnails_.erase(asset);
            if (auto delegate = self->delegate_.lock()) delegate->applyThumbnail(std::move(image), *asset, path);
        });
}

void FolderContentDataSource::cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath) {
    if (!services_.thumbnails) return;
    services_.thumbnails->cancelThumbnail(asset);
    pendingThumbnails_.erase(
        std::make_shared<FileMediaAsset>(asset.url(), asset.uploadType(), asset.modificationDate()));
}

void FolderContentDataSource::reloadUploads() {
    requireMainThread("FolderContentDataSource::reloadUploads");
    // Each reload takes a new listing number, and only the newest one is ever applied.
    const std::uint64_t listing = ++listingsStarted_;
    std::weak_ptr<FolderContentDataSource> weakSelf = weak_from_this();
    // The root is copied now, so the grouping closure reads no member of the source off the main
    // thread.
    const std::filesystem::path root = folder_->url();
    auto grouped = [weakSelf, listing, root](std::vector<FileMediaAssetRef> files) {
        // Still on the listing's thread: grouping never runs on the main one.
        auto groups = std::make_shared<FolderListingGroups>(groupFolderListing(files, root));
        mainQueue().async([weakSelf, listing, groups] {
            // If the source is gone by the time the main queue runs this, the listing is dropped.
            if (auto self = weakSelf.lock()) self->applyListing(listing, std::move(*groups));
        });
    };
    // An injected listing service takes precedence over the folder's own loading.
    if (services_.listFolder) {
        services_.listFolder(folder_, std::move(grouped));
    } else {
        folder_->loadContents(std::move(grouped));
    }
}

void FolderContentDataSource::applyListing(std::uint64_t listing, FolderListingGroups groups) {
    // An older listing that finished late would show files since changed.
    if (listing != listingsStarted_) return;
    groups_ = std::move(groups);
    ++appliedListings_;
    if (auto delegate = delegate_.lock()) delegate->reload();
}

void FolderContentDataSource::refreshFile(const Notification& note) {
    requireMainThread("FolderContentDataSource::refreshFile");
    // A manual upload's progress carries no file and is not ours.
    auto asset = note.value<FileMediaAssetRef>(UploadNotificationKey::asset);
    if (!asset || !*asset) return;
    // Files missing from the current listing are ignored; the position found is the one passed to
    // the delegate.
    auto found = groups_.places.find(*asset);
    if (found == groups_.places.end()) return;
    if (auto delegate = delegate_.lock()) delegate->refreshItemStatus(found->second, *this);
}

std::shared_ptr<UploadPaneAccessory> FolderContentDataSource::makeAccessory() {
    // There is no status bar while the folder is in error or when no factory was given.
    if (folder_->error() || !services_.makeStatusBar) return nullptr;
    return services_.makeStatusBar(folder_);
}

}  // namespace tolvane

#include "presentation/source_actions/upload_roads.h"

#include "presentation/source_actions/drag_reading.h"
#include "presentation/source_actions/dragged_items.h"
#include "transport/upload/upload_request.h"

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {

namespace {

// What the chooser handed over is read as a drop is: only regular files (a
// link counts as its target) whose names the upload request can carry. A
// FIFO or device named ".jpg" is named as skipped, never queued, so nothing
// later opens it. Reading stats each item, so the intake does it off the
// main thread, a slice at a time, as it makes the slices.
std::vector<std::filesystem::path> checkChosenSlice(std::vector<std::string> files,
                                                    std::vector<SkippedDragItem>& skipped) {
    return DragReading::checkFiles(files, skipped);
}

}  // namespace

std::shared_ptr<UploadRoads> UploadRoads::create(Services services, std::weak_ptr<UploadRoadsHost> host) {
    return std::shared_ptr<UploadRoads>(new UploadRoads(std::move(services), std::move(host)));
}

UploadRoads::UploadRoads(Services services, std::weak_ptr<UploadRoadsHost> host)
    : services_(std::move(services)), host_(std::move(host)) {}

bool UploadRoads::isUploadingPaused() const {
    if (services_.uploadingPaused) return services_.uploadingPaused();
    const bool manual = services_.uploadManager && services_.uploadManager->pause().has_value();
    const bool automatic = services_.autoUploadManager && services_.autoUploadManager->pause().has_value();
    return manual && automatic;
}

void UploadRoads::uploadMedia(std::optional<GalleryItem> gallery,
                              std::optional<std::vector<std::filesystem::path>> urls, ScreenName location) {
    requireMainThread("UploadRoads::uploadMedia");
    auto host = host_.lock();
    if (!host || !host->hasWindow()) return;
    if (services_.account && services_.account->isLoading()) {
        // Right after start-up or a sign-in the name is still being read:
        // the request waits for it rather than finding nobody signed in.
        std::weak_ptr<UploadRoads> weak = weak_from_this();
        services_.account->whenLoaded([weak, gallery, urls = std::move(urls), location]() mutable {
            if (auto self = weak.lock()) self->uploadMedia(gallery, std::move(urls), location);
        });
        return;
    }
    const auto username = services_.account ? services_.account->username() : std::nullopt;
    if (!username) {
        // Nobody is signed in as far as the window knows: back to the sheet.
        if (services_.userManager) services_.userManager->logout();
        return;
    }
    if (!gallery && selection_) {
        if (auto selected = selection_(); selected) {
            if (const auto* row = std::get_if<GalleryItem>(&*selected)) gallery = *row;
        }
    }
    if (!gallery || !services_.dataManager) return;
    std::shared_ptr<UploadAlbumEntity> album;
    try {
        album = services_.dataManager->mainContext()->existing<UploadAlbumEntity>(gallery->gallery);
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "Could not read the gallery to upload to: {}", error.what());
    }
    if (!album) return;
    if (album->deletedExternally()) {
        host->showAlert("gallery_deleted_title", "gallery_deleted_detail");
        return;
    }
    std::weak_ptr<UploadRoads> weak = weak_from_this();
    std::weak_ptr<UploadRoadsHost> weakHost = host_;
    auto presentChooser = [weakHost](std::vector<std::string> extensions, std::function<void(ChosenFiles)> chosen) {
        auto host = weakHost.lock();
        if (!host || !host->hasWindow()) return;
        host->presentFileChooser(std::move(extensions), std::move(chosen));
    };
    // Counted over the slices of this one choice.
    auto queued = std::make_shared<long long>(0);
    auto completion = [weak, location, queued](std::vector<FileMediaAssetRef> assets, const UploadDestinationWrapper& to,
                                               std::function<void()> next) {
        if (auto self = weak.lock()) self->queueChosenMedia(std::move(assets), to, location, std::move(next), *queued);
    };
    workflow_ = MediaUploadWorkflow::create(services_.uploadLimitsManager, username, std::move(presentChooser),
                                            std::move(completion));
    // The user picked these by hand: one that can never be sent is named,
    // not dropped without a word as an unaccepted type is.
    workflow_->checkChosenFiles(checkChosenSlice, [weakHost](std::vector<SkippedDragItem> skipped) {
        if (auto host = weakHost.lock()) host->showAlert("drop_items_skipped_title", describeSkipped(skipped), true);
    });
    workflow_->start(std::move(urls), UploadDestinationWrapper::entity(album->objectID(), album->uri()));
}

void UploadRoads::queueChosenMedia(std::vector<FileMediaAssetRef> assets, const UploadDestinationWrapper& destination,
                                   ScreenName location, std::function<void()> next, long long& queued) {
    queued += static_cast<long long>(assets.size());
    if (!assets.empty() && services_.uploadManager) {
        // The next slice once this one's rows are stored: the slices reach
        // the store one after another.
        services_.uploadManager->queueUploads(std::move(assets), destination,
                                              [next](const QueueUploadsOutcome&) {
                                                  if (next) next();
                                              });
    } else if (next) {
        next();
    }
    if (next) return;  // more slices to come
    if (workflow_ && workflow_->isDone()) workflow_.reset();
    // Every file was refused (its type, its name): nothing was queued, so
    // nothing is counted, tracked or offered to resume.
    if (queued == 0) return;
    if (services_.analytics) services_.analytics->track(AppEvents::uploadsQueued(queued, location));
    if (isUploadingPaused()) showResumePrompt();
    else if (services_.ratings) services_.ratings->increment(RatingsPromptCalculator::EngagementEvent::queueUploads);
}

void UploadRoads::showUploadMediaChooser(const Notification& notification) {
    std::optional<GalleryItem> gallery;
    if (const auto* album = notification.value<std::shared_ptr<UploadAlbumEntity>>("destination"); album && *album) {
        gallery = GalleryItem{(*album)->objectID()};
    }
    uploadMedia(gallery, std::nullopt, ScreenName::sourceList);
}

void UploadRoads::chooseWatchedFolder() {
    requireMainThread("UploadRoads::chooseWatchedFolder");
    auto host = host_.lock();
    if (!host || !host->hasWindow()) return;
    std::weak_ptr<UploadRoads> weak = weak_from_this();
    host->presentFolderChooser([weak](std::filesystem::path folder) {
        auto self = weak.lock();
        if (!self || folder.empty()) return;
        self->addWatchedFolder(AutoUploadFolder::make(std::move(folder)));
    });
}

bool UploadRoads::addWatchedFolder(const AutoUploadFolderRef& folder) {
    requireMainThread("UploadRoads::addWatchedFolder");
    if (!folder || !services_.folderManager) return false;
    try {
        services_.folderManager->add(folder);
    } catch (const FolderError& error) {
        const char* key = "folder_error_unknown";
        if (error.kind() == FolderError::Kind::alreadyExists) key = "folder_error_already_exists";
        else if (error.kind() == FolderError::Kind::childOfExistingParent) key = "folder_error_child_of_parent";
        if (auto host = host_.lock()) host->showAlert(key, "folder_choose_another");
        return false;
    }
    if (isUploadingPaused()) showResumePrompt();
    if (services_.ratings) services_.ratings->increment(RatingsPromptCalculator::EngagementEvent::addAutoUploadFolder);
    return true;
}

void UploadRoads::showResumePrompt() {
    auto host = host_.lock();
    if (!host || !host->hasWindow()) return;
    std::weak_ptr<UploadRoads> weak = weak_from_this();
    host->askToResume([weak](bool resume) {
        auto self = weak.lock();
        // Resumed meanwhile (the menu, the schedule): nothing to do.
        if (!self || !resume || !self->isUploadingPaused()) return;
        if (self->services_.uploadScheduler) self->services_.uploadScheduler->setUserPaused(false);
    });
}

void UploadRoads::performDrop(const DropAction& action) {
    requireMainThread("UploadRoads::performDrop");
    switch (action.kind) {
        case DropAction::Kind::refuse: return;
        case DropAction::Kind::addWatchedFolders:
            for (const auto& folder : action.urls) addWatchedFolder(AutoUploadFolder::make(folder));
            return;
        case DropAction::Kind::uploadToGallery:
            if (action.destination) uploadMedia(GalleryItem{*action.destination}, action.urls, ScreenName::dragAndDrop);
            return;
        case DropAction::Kind::importFolders:
            if (action.destination && importFolders_) importFolders_(action.urls, FolderItem{*action.destination});
            return;
    }
}

}  // namespace tolvane

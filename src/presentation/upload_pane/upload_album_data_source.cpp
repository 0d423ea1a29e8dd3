#include "presentation/upload_pane/upload_album_data_source.h"

#include <algorithm>

#include "api/limits/upload_limits_manager.h"
#include "presentation/upload_pane/upload_pane_text.h"
#include "core/logging/log_excerpt.h"
#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

TNLogger& logger() { return TNLogger::shared(); }

// Rows tiles read lately that stay held; past this, the hold starts afresh.
constexpr std::size_t kShownRowsHeld = 1024;
// Rows with news while not listed that are remembered (unlistedNews_).
constexpr std::size_t kUnlistedNewsHeld = 4096;
// Rows read ahead of the rest when a gallery opens: more than a tall window
// shows of its first screen and the one below it.
constexpr std::size_t kFirstRows = 256;

const char* privacyWord(NodePrivacyLevel level) {
    switch (level) {
        case NodePrivacyLevel::public_: return "Public";
        case NodePrivacyLevel::unlisted: return "Unlisted";
        case NodePrivacyLevel::private_: return "Private";
    }
    return "Private";
}

}  // namespace

std::shared_ptr<UploadAlbumDataSource> UploadAlbumDataSource::create(std::shared_ptr<UploadAlbumEntity> gallery,
                                                                     UploadAlbumDataSourceServices services) {
    requireMainThread("UploadAlbumDataSource::create");
    std::shared_ptr<UploadAlbumDataSource> source(new UploadAlbumDataSource(std::move(gallery), std::move(services)));
    source->observeNotifications();
    return source;
}

UploadAlbumDataSource::UploadAlbumDataSource(std::shared_ptr<UploadAlbumEntity> gallery,
                                             UploadAlbumDataSourceServices services)
    : gallery_(std::move(gallery)), services_(std::move(services)) {}

UploadAlbumDataSource::~UploadAlbumDataSource() {
    // The observers go with their ScopedObserver members; work the shell
    // still holds for this source's tiles is dropped.
    if (services_.thumbnails) {
        for (const auto& asset : pendingThumbnails_) services_.thumbnails->cancelThumbnail(*asset);
    }
}

void UploadAlbumDataSource::observeNotifications() {
    auto& center = NotificationCenter::defaultCenter();
    // Posted on the main thread, where the source is also destroyed: the
    // observers are gone before `this` is.
    auto reload = [this](const Notification&) { reloadUploads(); };
    auto update = [this](const Notification& note) { updateRow(note); };
    observers_.emplace_back(center, center.addObserver(UploadNotification::uploadsQueued,
                                                       [this](const Notification& note) { rowsQueued(note); }));
    for (const char* name : {UploadNotification::uploadsCleared, UploadNotification::uploadingPaused,
                             UploadNotification::uploadingResumed}) {
        observers_.emplace_back(center, center.addObserver(name, reload));
    }
    for (const char* name : {UploadNotification::uploadProgressUpdate, UploadNotification::uploadStarted,
                             UploadNotification::uploadCompleted}) {
        observers_.emplace_back(center, center.addObserver(name, update));
    }
    // Tiles were filled with the limits known then; the account's answer
    // (posted on the thread that received it) may give them another kind.
    // The sections do not depend on kinds: the pane only reads tiles again.
    std::weak_ptr<UploadAlbumDataSource> weak = weak_from_this();
    observers_.emplace_back(center, center.addObserver(kUploadLimitsChangedNotification, [weak](const Notification& note) {
        const bool* kindsChanged = note.value<bool>(kUploadLimitsKindsChangedKey);
        if (kindsChanged && !*kindsChanged) return;
        mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->reload();
        });
    }));
}

std::string UploadAlbumDataSource::title() const {
    auto name = gallery_->name();
    return name && !name->empty() ? *name : "Gallery";
}

NodePrivacyLevel UploadAlbumDataSource::storedPrivacy() const {
    const auto raw = gallery_->rawPrivacyLevel();
    if (raw >= 0 && raw < static_cast<std::int16_t>(allNodePrivacyLevels.size())) return allNodePrivacyLevels[raw];
    logger().error(LogSystem::ui, "Gallery '{}' has the stored privacy {}, which names no level; shown as private.",
                   logExcerpt(gallery_->uri()), raw);
    return NodePrivacyLevel::private_;
}

NodePrivacyLevel UploadAlbumDataSource::privacyLevel() const { return storedPrivacy(); }

int UploadAlbumDataSource::numberOfItems(int section) const {
    auto found = uploadSectionFromIndex(section);
    return found ? static_cast<int>(listing_.count(section)) : 0;
}

std::shared_ptr<UploadEntity> UploadAlbumDataSource::row(UploadIndexPath path) const {
    if (!uploadSectionFromIndex(path.section)) return nullptr;
    const auto& rows = listing_.section(path.section);
    if (path.item < 0 || static_cast<std::size_t>(path.item) >= rows.size()) return nullptr;
    return rowWithID(rows[static_cast<std::size_t>(path.item)].id);
}

std::shared_ptr<UploadEntity> UploadAlbumDataSource::rowWithID(const ObjectID& id) const {
    requireMainThread("UploadAlbumDataSource::row");
    if (auto held = shownRows_.find(id); held != shownRows_.end()) return held->second;
    auto context = gallery_->managedObjectContext();
    if (!context) return nullptr;
    std::shared_ptr<UploadEntity> found;
    try {
        found = context->existing<UploadEntity>(id);
    } catch (const std::exception& error) {
        // An unreadable row shows a blank tile rather than stopping.
        logger().error(LogSystem::ui, "Couldn't read an upload of gallery '{}': {}", logExcerpt(gallery_->uri()),
                       error.what());
        return nullptr;
    }
    if (!found) return nullptr;
    if (shownRows_.size() >= kShownRowsHeld) shownRows_.clear();
    shownRows_.emplace(id, found);
    return found;
}

UploadStatus UploadAlbumDataSource::uploadStatus(UploadIndexPath path) const {
    auto found = row(path);
    if (!found || !services_.uploadManager) return UploadStatus{};
    return services_.uploadManager->displayStatus(*found);
}

UploadTileContent UploadAlbumDataSource::itemContent(UploadIndexPath path) {
    requireMainThread("UploadAlbumDataSource::itemContent");
    UploadTileContent content;
    auto found = row(path);
    // A row deleted meanwhile, nobody signed in or a kind the account does
    // not take: the tile stays blank.
    if (!found || found->isDeleted() || !found->managedObjectContext()) return content;
    const auto file = found->sourceFileURL();
    auto type = services_.classifyFile ? services_.classifyFile(file) : std::nullopt;
    if (!type) return content;
    content.asset = std::make_shared<FileMediaAsset>(file, *type);
    content.status = uploadStatus(path);
    content.typeLabel = fileTypeLabel(*type);
    content.actions = tileActions(found->objectID());
    return content;
}

UploadTileActions UploadAlbumDataSource::tileActions(const ObjectID& row) {
    UploadTileActions actions;
    if (services_.showInFileManager) {
        actions.showInFileManager = [show = services_.showInFileManager](const FileMediaAssetRef& asset) {
            if (asset) show(asset->url());
        };
    }
    // The actions may outlive the source (a menu still open): they do
    // nothing once it is gone, and never keep it alive. The row is read when
    // the action runs: the source holds only its id.
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    auto withManager = [weakSelf, row](auto act) {
        return [weakSelf, row, act](const FileMediaAssetRef&) {
            auto self = weakSelf.lock();
            if (!self || !self->services_.uploadManager) return;
            auto entity = self->rowWithID(row);
            if (!entity || entity->isDeleted()) return;
            act(*self->services_.uploadManager, entity);
        };
    };
    actions.retryFailed = withManager([](UploadManager& m, const std::shared_ptr<UploadEntity>& r) { m.retryUpload(r); });
    actions.cancel = withManager([](UploadManager& m, const std::shared_ptr<UploadEntity>& r) { m.cancelUploads({r}); });
    actions.allowDuplicate = withManager([](UploadManager& m, const std::shared_ptr<UploadEntity>& r) {
        m.resolveDuplicates({r}, UploadEntity::DuplicateUploadStrategy::allowDuplicate);
    });
    actions.replaceDuplicate = withManager([](UploadManager& m, const std::shared_ptr<UploadEntity>& r) {
        m.resolveDuplicates({r}, UploadEntity::DuplicateUploadStrategy::replaceOriginal);
    });
    actions.clearDuplicate = withManager(
        [](UploadManager& m, const std::shared_ptr<UploadEntity>& r) { m.clearUploads({r}, ScreenName::detailView); });
    return actions;
}

UploadSectionHeaderContent UploadAlbumDataSource::sectionHeader(int section) {
    UploadSectionHeaderContent header;
    auto which = uploadSectionFromIndex(section);
    if (!which) return header;
    header.label = uppercasedText(fmt::format("{} ({})", uploadSectionTitle(*which), listing_.count(section)));
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    if (*which == UploadSection::duplicate && services_.showDuplicateMenu) {
        static const std::string resolveTitle = localized("Resolve…");
        header.buttonTitle = resolveTitle;
        header.buttonAction = [weakSelf] {
            if (auto self = weakSelf.lock()) self->services_.showDuplicateMenu(self->gallery_);
        };
    } else if (*which == UploadSection::error) {
        static const std::string retryTitle = localized("retry_failed_uploads");
        header.buttonTitle = retryTitle;
        header.buttonAction = [weakSelf] {
            auto self = weakSelf.lock();
            if (self && self->services_.uploadManager) self->services_.uploadManager->retryAllFailed({self->gallery_});
        };
    }
    return header;
}

UploadDestinationHeaderContent UploadAlbumDataSource::destinationHeader() {
    UploadDestinationHeaderContent header;
    auto name = gallery_->name();
    const std::string shown = name && !name->empty() ? *name : "Untitled";
    if (gallery_->deletedExternally()) {
        header.title = shown + " (Deleted Gallery)";
        header.subtitle = localized("manual_upload_deleted_label");
    } else {
        header.title = fmt::format("{} ({} Gallery)", shown, privacyWord(storedPrivacy()));
        header.subtitle = localized("manual_upload_help_label");
    }
    return header;
}

void UploadAlbumDataSource::requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) {
    if (!asset || !services_.thumbnails) return;
    pendingThumbnails_.insert(asset);
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    services_.thumbnails->requestThumbnail(
        asset, pixelSize, [weakSelf, asset, path](std::shared_ptr<const ThumbnailImage> image) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->pendingThumbnails_.erase(asset);
            if (auto delegate = self->delegate_.lock()) delegate->applyThumbnail(std::move(image), *asset, path);
        });
}

void UploadAlbumDataSource::cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath) {
    if (!services_.thumbnails) return;
    services_.thumbnails->cancelThumbnail(asset);
    auto key = std::make_shared<FileMediaAsset>(asset.url(), asset.uploadType(), asset.modificationDate());
    pendingThumbnails_.erase(key);
}

void UploadAlbumDataSource::reloadUploads() {
    requireMainThread("UploadAlbumDataSource::reloadUploads");
    ++reloadsAsked_;
    // One read at a time: a reload asked meanwhile is read when it is back.
    if (!reading_) readListing();
}

void UploadAlbumDataSource::readListing() {
    reading_ = true;
    const std::uint64_t reload = reloadsAsked_;
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    auto done = [weakSelf, reload](std::optional<GalleryUploadListing> listing) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (listing && !listing->isWhole()) self->firstRowsArrived(reload, std::move(*listing));
        else self->listingArrived(reload, std::move(listing));
    };
    // Only a gallery showing nothing yet gains by its first rows.
    const std::size_t firstRows = appliedListings_ == 0 ? kFirstRows : 0;
    if (services_.readListing) {
        services_.readListing(gallery_->objectID(), firstRows, std::move(done));
    } else if (services_.dataManager) {
        loadGalleryUploadListing(services_.dataManager, gallery_->objectID(), firstRows, std::move(done));
    } else {
        logger().error(LogSystem::ui, "The upload pane of gallery '{}' has no store to read its uploads from.",
                       logExcerpt(gallery_->uri()));
        mainQueue().async([done = std::move(done)] { done(GalleryUploadListing{}); });
    }
}

void UploadAlbumDataSource::listingArrived(std::uint64_t reload, std::optional<GalleryUploadListing> listing) {
    requireMainThread("UploadAlbumDataSource::listingArrived");
    reading_ = false;
    // Queued, cleared, paused or resumed again while this was read: it may
    // miss rows or hold rows since gone, so it is dropped for a fresh read.
    if (reload != reloadsAsked_) {
        readListing();
        return;
    }
    if (!listing) {
        // An unreadable store shows an empty gallery rather than stopping.
        logger().error(LogSystem::ui, "Couldn't read the uploads of gallery '{}'.", logExcerpt(gallery_->uri()));
        listing.emplace();
    }
    takeChangedRows(*listing, true);
    listing_ = std::move(*listing);
    ++appliedListings_;
    if (auto delegate = delegate_.lock()) delegate->reload();
}

void UploadAlbumDataSource::firstRowsArrived(std::uint64_t reload, GalleryUploadListing listing) {
    requireMainThread("UploadAlbumDataSource::firstRowsArrived");
    // Behind a newer reload, or after a listing was shown: the whole
    // listing still to come decides.
    if (!reading_ || reload != reloadsAsked_ || appliedListings_ != 0) return;
    // The read goes on: the rows changed so far, and those changed from now
    // on, are taken into the whole listing too, which may have been read
    // before their change.
    takeChangedRows(listing, false);
    listing_ = std::move(listing);
    ++appliedListings_;
    if (auto delegate = delegate_.lock()) delegate->reload();
}

void UploadAlbumDataSource::takeChangedRows(GalleryUploadListing& listing, bool forget) {
    std::unordered_set<ObjectID, ObjectIDHash> stillUnsaved;
    for (const auto& id : changedRows_) {
        const auto place = listing.find(id);
        // A row the listing does not hold is another gallery's or came after
        // the reload asked; the next reload brings it.
        if (!place) continue;
        auto entity = rowWithID(id);
        if (!entity || entity->isDeleted()) {
            listing.remove(id);
            continue;
        }
        const int section = static_cast<int>(uploadSectionForCode(entity->rawStatus()));
        if (section != place->section) listing.place(id, section, entity->dateStarted());
        if (entity->hasChanges()) stillUnsaved.insert(id);
    }
    if (forget) changedRows_ = std::move(stillUnsaved);
}

void UploadAlbumDataSource::rowsQueued(const Notification& note) {
    requireMainThread("UploadAlbumDataSource::rowsQueued");
    // A large choice is queued in slices: reading every row of the gallery
    // again for each slice made each file cost more the more were chosen.
    if (!placeQueuedRows(note)) reloadUploads();
    unlistedNews_.clear();
    unlistedNewsOverflowed_ = false;
}

bool UploadAlbumDataSource::placeQueuedRows(const Notification& note) {
    const auto* albums = note.value<std::vector<std::shared_ptr<UploadAlbumEntity>>>(UploadNotificationKey::albums);
    const auto* rows = note.value<std::vector<QueuedUploadRow>>(UploadNotificationKey::queuedRows);
    // A listing being read or not read yet, rows not named, or news of rows
    // this listing did not hold: read all.
    if (!albums || !rows || reading_ || appliedListings_ == 0 || unlistedNewsOverflowed_) return false;
    const bool ours = std::any_of(albums->begin(), albums->end(), [this](const auto& album) {
        return album && album->objectID() == gallery_->objectID();
    });
    // Another gallery's rows change nothing here.
    if (!ours) return true;
    for (const auto& row : *rows) {
        if (unlistedNews_.contains(row.id)) return false;
    }
    const int section = static_cast<int>(uploadSectionForCode(UploadCode::queued));
    for (const auto& row : *rows) listing_.place(row.id, section, row.started);
    if (auto delegate = delegate_.lock()) delegate->reload();
    return true;
}

void UploadAlbumDataSource::updateRow(const Notification& note) {
    requireMainThread("UploadAlbumDataSource::updateRow");
    auto posted = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
    if (!posted || !*posted) return;
    const auto& target = *posted;
    const ObjectID id = target->objectID();
    // A listing being read may have read the row before this change, and
    // no listing sees a change the main context has not saved.
    if (reading_ || target->hasChanges()) changedRows_.insert(id);
    // Rows of other galleries are in no section and change nothing here.
    const auto from = listing_.find(id);
    if (!from) {
        if (unlistedNews_.size() < kUnlistedNewsHeld) unlistedNews_.insert(id);
        else unlistedNewsOverflowed_ = true;
        return;
    }
    auto delegate = delegate_.lock();
    const int toSection = static_cast<int>(uploadSectionForCode(target->rawStatus()));
    if (toSection == from->section) {
        if (delegate) delegate->refreshItemStatus(*from, *this);
        return;
    }
    const auto to = listing_.place(id, toSection, target->dateStarted());
    if (delegate) delegate->moveItem(*from, to, *this);
}

std::shared_ptr<UploadPaneAccessory> UploadAlbumDataSource::makeAccessory() {
    if (!services_.makeStatusBar) return nullptr;
    return services_.makeStatusBar(services_.uploadManager, gallery_);
}

std::function<std::optional<FileType>(const std::filesystem::path&)> makeSignedInFileClassifier(
    std::shared_ptr<UploadLimitsManager> limits, std::shared_ptr<TNManagedObjectContext> mainContext) {
    auto username = std::make_shared<std::optional<std::string>>();
    return [limits = std::move(limits), mainContext = std::move(mainContext),
            username](const std::filesystem::path& file) -> std::optional<FileType> {
        if (!limits || !mainContext) return std::nullopt;
        if (!*username) {
            if (auto user = UserEntity::current(*mainContext); user && !user->username().empty()) {
                *username = user->username();
            }
        }
        if (!*username) return std::nullopt;
        return limits->fileType(file, *username);
    };
}

}  // namespace tolvane

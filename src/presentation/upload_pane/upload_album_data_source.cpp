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
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

TNLogger& logger() { return TNLogger::shared(); }

// Newest start first.
bool startedLater(const std::shared_ptr<UploadEntity>& a, const std::shared_ptr<UploadEntity>& b) {
    return a->dateStarted() > b->dateStarted();
}

// Where a row lands in a section sorted newest first (as a stable sort
// puts it): behind every row that started at the same time or later.
std::size_t insertSorted(std::vector<std::shared_ptr<UploadEntity>>& rows, std::shared_ptr<UploadEntity> row) {
    const double started = row->dateStarted();
    auto place = std::partition_point(rows.begin(), rows.end(),
                                      [&](const std::shared_ptr<UploadEntity>& r) { return r->dateStarted() >= started; });
    place = rows.insert(place, std::move(row));
    return static_cast<std::size_t>(place - rows.begin());
}

// Where the row is in its section: among the rows that started when it did,
// found by halving; a row whose start changed since it was placed is looked
// for everywhere.
std::optional<std::size_t> positionIn(const std::vector<std::shared_ptr<UploadEntity>>& rows,
                                      const std::shared_ptr<UploadEntity>& row) {
    const double started = row->dateStarted();
    const auto first = std::partition_point(rows.begin(), rows.end(),
                                            [&](const std::shared_ptr<UploadEntity>& r) { return r->dateStarted() > started; });
    for (auto it = first; it != rows.end() && (*it)->dateStarted() == started; ++it) {
        if (*it == row) return static_cast<std::size_t>(it - rows.begin());
    }
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (found == rows.end()) return std::nullopt;
    return static_cast<std::size_t>(found - rows.begin());
}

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
    for (const char* name : {UploadNotification::uploadsQueued, UploadNotification::uploadsCleared,
                             UploadNotification::uploadingPaused, UploadNotification::uploadingResumed}) {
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
    return found ? static_cast<int>(sections_[section].size()) : 0;
}

std::shared_ptr<UploadEntity> UploadAlbumDataSource::row(UploadIndexPath path) const {
    if (!uploadSectionFromIndex(path.section)) return nullptr;
    const auto& rows = sections_[path.section];
    if (path.item < 0 || static_cast<std::size_t>(path.item) >= rows.size()) return nullptr;
    return rows[path.item];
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
    content.actions = tileActions(found);
    return content;
}

UploadTileActions UploadAlbumDataSource::tileActions(const std::shared_ptr<UploadEntity>& row) {
    UploadTileActions actions;
    if (services_.showInFileManager) {
        actions.showInFileManager = [show = services_.showInFileManager](const FileMediaAssetRef& asset) {
            if (asset) show(asset->url());
        };
    }
    // The actions may outlive the source (a menu still open): they do
    // nothing once it is gone, and never keep it alive.
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    std::weak_ptr<UploadEntity> weakRow = row;
    auto withManager = [weakSelf, weakRow](auto act) {
        return [weakSelf, weakRow, act](const FileMediaAssetRef&) {
            auto self = weakSelf.lock();
            auto row = weakRow.lock();
            if (!self || !row || !self->services_.uploadManager) return;
            act(*self->services_.uploadManager, row);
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
    header.label = uppercasedText(fmt::format("{} ({})", uploadSectionTitle(*which), sections_[section].size()));
    std::weak_ptr<UploadAlbumDataSource> weakSelf = weak_from_this();
    if (*which == UploadSection::duplicate && services_.showDuplicateMenu) {
        static const std::string resolveTitle = localized("Resolve…");
        header.buttonTitle = resolveTitle;
        header.buttonAction = [weakSelf] {
            if (auto self = weakSelf.lock()) self->services_.showDuplicateMenu(self->gallery_);
        };
    } else if (*which == UploadSection::error) {
        static const std::string retryTitle = localized("Retry Failures");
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
    for (auto& rows : sections_) rows.clear();
    sectionOf_.clear();
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        rows = gallery_->uploads();
    } catch (const std::exception& error) {
        // An unreadable store shows an empty gallery rather than stopping.
        logger().error(LogSystem::ui, "Couldn't read the uploads of gallery '{}': {}", logExcerpt(gallery_->uri()),
                       error.what());
    }
    for (auto& row : rows) {
        if (!row || row->isDeleted()) continue;
        const int section = static_cast<int>(uploadSectionForCode(row->rawStatus()));
        sectionOf_[row.get()] = section;
        sections_[section].push_back(std::move(row));
    }
    for (auto& rows : sections_) std::stable_sort(rows.begin(), rows.end(), startedLater);
    if (auto delegate = delegate_.lock()) delegate->reload();
}

void UploadAlbumDataSource::updateRow(const Notification& note) {
    requireMainThread("UploadAlbumDataSource::updateRow");
    auto posted = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
    if (!posted || !*posted) return;
    const auto& target = *posted;
    // Rows of other galleries are in no section and change nothing here.
    const auto listed = sectionOf_.find(target.get());
    if (listed == sectionOf_.end()) return;
    const int fromSection = listed->second;
    const auto position = positionIn(sections_[fromSection], target);
    if (!position) return;
    const std::size_t fromItem = *position;
    auto delegate = delegate_.lock();
    const int toSection = static_cast<int>(uploadSectionForCode(target->rawStatus()));
    if (toSection == fromSection) {
        if (delegate) delegate->refreshItemStatus({fromSection, static_cast<int>(fromItem)}, *this);
        return;
    }
    auto& from = sections_[fromSection];
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(fromItem));
    const std::size_t toItem = insertSorted(sections_[toSection], target);
    listed->second = toSection;
    if (delegate) {
        delegate->moveItem({fromSection, static_cast<int>(fromItem)}, {toSection, static_cast<int>(toItem)}, *this);
    }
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

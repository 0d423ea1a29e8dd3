#pragma once
// The upload pane's content for one gallery: its manual upload rows in five
// sections (uploading, duplicate, cancelled, error, completed), each newest
// start first, with their headers, tiles and the tiles' actions.
//
// The whole grouping is rebuilt only on reloadUploads(), which queueing,
// clearing, pausing and resuming anywhere trigger, and never on the main
// thread: the rows are read and grouped on a store context of their own
// (gallery_upload_listing.h) and the finished listing is swapped in on the
// main queue, so importing thousands of files into a gallery of tens of
// thousands never holds up the window. Until it arrives the pane keeps what
// it showed. A gallery opened shows its first screen before that: its first
// rows and its sections' counts come first (the rows further down are
// blank tiles until the whole listing comes, the next few frames). Only the newest reload's listing is shown; a listing read
// before a row's start, progress or completion takes that row's state
// before it is shown. Tiles read their row (by id) only when the pane asks.
//
// A row's start, progress and completion touch that row alone: its tile is
// refreshed in place, or, when its status now belongs to another section,
// moved there (the delegate's moveItem), so a gallery of tens of thousands
// of rows never regroups for one of them.
//
// Tiles are classified with the limits known at the time (never waiting for
// the service); when the account's answer comes, the pane reads them again.
//
// Main thread only, apart from the reading. The notification observers are
// removed when the source goes; thumbnails still pending then are cancelled.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/model/file_type.h"
#include "presentation/upload_pane/gallery_upload_listing.h"
#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "presentation/upload_pane/upload_section.h"
#include "platform/notification_center.h"

namespace tolvane {

class DataManager;
class UploadAlbumEntity;
class UploadEntity;
class UploadManager;

// Reads a gallery's listing off the main thread and hands it to the callback
// on the main queue (nothing when the store could not be read). Asked for
// `firstRows`, it may first hand over a listing of that many first rows
// (GalleryUploadListing::isWhole() false), then the whole one.
using GalleryListingReader = std::function<void(const ObjectID& gallery, std::size_t firstRows,
                                                std::function<void(std::optional<GalleryUploadListing>)> done)>;

struct UploadAlbumDataSourceServices {
    std::shared_ptr<UploadManager> uploadManager;
    // The store the gallery lives in: its rows are read on a private context
    // of it (loadGalleryUploadListing).
    std::shared_ptr<DataManager> dataManager;
    // Replaces that reading (tests order the answers). Without either, the
    // gallery shows no rows and says so in the log.
    GalleryListingReader readListing;
    // The kind of a row's file for its tile; none (nobody signed in, a kind
    // the account does not take) leaves the tile blank.
    std::function<std::optional<FileType>(const std::filesystem::path&)> classifyFile;
    std::shared_ptr<ThumbnailProvider> thumbnails;
    // Shows the file selected in the desktop's file manager.
    std::function<void(const std::filesystem::path&)> showInFileManager;
    // The duplicates header's "Resolve…" button: the gallery's duplicate menu.
    std::function<void(const std::shared_ptr<UploadAlbumEntity>&)> showDuplicateMenu;
    // The gallery's status bar; none keeps the pane's previous one.
    std::function<std::shared_ptr<UploadPaneAccessory>(const std::shared_ptr<UploadManager>&,
                                                       const std::shared_ptr<UploadAlbumEntity>&)>
        makeStatusBar;
};

class UploadAlbumDataSource final : public UploadDataSource,
                                    public std::enable_shared_from_this<UploadAlbumDataSource> {
public:
    // `gallery` lives in the main context. Rows are read on the first
    // reloadUploads(); the pane shows them when the delegate's reload says.
    static std::shared_ptr<UploadAlbumDataSource> create(std::shared_ptr<UploadAlbumEntity> gallery,
                                                         UploadAlbumDataSourceServices services);
    ~UploadAlbumDataSource() override;
    UploadAlbumDataSource(const UploadAlbumDataSource&) = delete;
    UploadAlbumDataSource& operator=(const UploadAlbumDataSource&) = delete;

    std::string title() const override;
    NodePrivacyLevel privacyLevel() const override;
    int numberOfSections() const override { return uploadSectionCount; }
    bool isReadingFirstContent() const override { return appliedListings_ == 0; }
    std::optional<FolderError> error() const override { return std::nullopt; }
    void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) override { delegate_ = std::move(delegate); }

    // A section or item index outside the content answers empty (0 items, a
    // blank tile or header, a queued status): the pane may ask about a tile
    // a moment after it went. A tile without an asset is left blank (its row
    // was deleted, nobody is signed in, or the account takes no such file).
    int numberOfItems(int section) const override;
    UploadTileContent itemContent(UploadIndexPath path) override;
    UploadSectionHeaderContent sectionHeader(int section) override;
    UploadDestinationHeaderContent destinationHeader() override;
    UploadStatus uploadStatus(UploadIndexPath path) const override;

    void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) override;
    void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath path) override;

    // Reads the rows again off the main thread; the delegate reloads when
    // the listing is in. A reload while one is read waits for it and reads
    // again: the older listing is never shown.
    void reloadUploads() override;
    std::shared_ptr<UploadPaneAccessory> makeAccessory() override;

    const std::shared_ptr<UploadAlbumEntity>& gallery() const { return gallery_; }
    // The row shown at `path` (read from the main context), or none.
    std::shared_ptr<UploadEntity> row(UploadIndexPath path) const;
    // How many listings have been shown (tests and benches).
    std::uint64_t appliedListings() const { return appliedListings_; }
    // Whether the listing shown holds every row, not only the first.
    bool holdsEveryRow() const { return listing_.isWhole(); }

private:
    UploadAlbumDataSource(std::shared_ptr<UploadAlbumEntity> gallery, UploadAlbumDataSourceServices services);
    void observeNotifications();
    void updateRow(const Notification& note);
    // Files queued: the rows named are placed in the listing shown, or all
    // are read again when it cannot take them as named.
    void rowsQueued(const Notification& note);
    bool placeQueuedRows(const Notification& note);
    void readListing();
    void listingArrived(std::uint64_t reload, std::optional<GalleryUploadListing> listing);
    // The first rows of the gallery opened, shown until the whole listing comes.
    void firstRowsArrived(std::uint64_t reload, GalleryUploadListing listing);
    // Brings the rows changed since the listing was read up to date in it;
    // `forget`: the listing is the whole one, and only rows still unsaved
    // stay to be brought into the next.
    void takeChangedRows(GalleryUploadListing& listing, bool forget);
    std::shared_ptr<UploadEntity> rowWithID(const ObjectID& id) const;
    // The privacy as stored, read as private (and logged) when out of range.
    NodePrivacyLevel storedPrivacy() const;
    UploadTileActions tileActions(const ObjectID& row);

    std::shared_ptr<UploadAlbumEntity> gallery_;
    UploadAlbumDataSourceServices services_;
    std::weak_ptr<UploadDataSourceDelegate> delegate_;
    GalleryUploadListing listing_;
    std::uint64_t reloadsAsked_ = 0;
    std::uint64_t appliedListings_ = 0;
    bool reading_ = false;
    // Rows whose state a listing being read may miss: changed while it is
    // read, or changed in the main context and not saved yet.
    std::unordered_set<ObjectID, ObjectIDHash> changedRows_;
    // Rows whose news came while the listing shown did not hold them (a row
    // of another gallery, or one started before its queueing was said): a
    // row queued among them is read with the rest, in its state then. Past
    // a bound, the next queueing reads all.
    std::unordered_set<ObjectID, ObjectIDHash> unlistedNews_;
    bool unlistedNewsOverflowed_ = false;
    // The rows tiles asked for lately, kept in the main context so painting
    // them again reads nothing; dropped in one go past a few screens' worth.
    mutable std::unordered_map<ObjectID, std::shared_ptr<UploadEntity>, ObjectIDHash> shownRows_;
    std::unordered_set<FileMediaAssetRef, FileMediaAssetRefHash, FileMediaAssetRefEqual> pendingThumbnails_;
    std::vector<ScopedObserver> observers_;
};

// Classifies files with the account's limits as known now (never waiting)
// and the signed-in user's name, read from the main context the first time
// one is there.
std::function<std::optional<FileType>(const std::filesystem::path&)> makeSignedInFileClassifier(
    std::shared_ptr<class UploadLimitsManager> limits, std::shared_ptr<class TNManagedObjectContext> mainContext);

}  // namespace tolvane

#pragma once
// The upload pane's content for one watched folder: the files its scan
// finds, a section per directory that holds files (folder_listing_groups.h),
// each file with its automatic-upload status.
//
// Listing and grouping run on a background thread (a folder of tens of
// thousands of files never holds up the window); the result replaces the
// content on the main queue, and only the newest listing is applied. Asking
// a file's status reads the upload records and never writes them.
//
// Main thread only, apart from the listing. The notification observers are
// removed when the source goes; thumbnails still pending then are cancelled.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "presentation/upload_pane/folder_listing_groups.h"
#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "platform/notification_center.h"

namespace tolvane {

class AutoUploadFolder;
class AutoUploadManager;

struct FolderContentDataSourceServices {
    // A file's status as the automatic-upload manager reports it.
    std::function<UploadStatus(const FileMediaAssetRef&)> uploadStatus;
    // Offers a file that failed too often to the next scan again.
    std::function<void(const FileMediaAssetRef&)> retryFile;
    std::shared_ptr<ThumbnailProvider> thumbnails;
    std::function<void(const std::filesystem::path&)> showInFileManager;
    // The folder's status bar; none keeps the pane's previous one.
    std::function<std::shared_ptr<UploadPaneAccessory>(const std::shared_ptr<AutoUploadFolder>&)> makeStatusBar;
    // Lists the folder and calls back on a background thread. Empty: the
    // folder's own background listing.
    std::function<void(const std::shared_ptr<AutoUploadFolder>&,
                       std::function<void(std::vector<FileMediaAssetRef>)>)>
        listFolder;
};

// uploadStatus and retryFile through `manager`, held weakly (queued, and
// nothing done, once it is gone).
void useAutoUploadManager(FolderContentDataSourceServices& services, const std::shared_ptr<AutoUploadManager>& manager);

class FolderContentDataSource final : public UploadDataSource,
                                      public std::enable_shared_from_this<FolderContentDataSource> {
public:
    static std::shared_ptr<FolderContentDataSource> create(std::shared_ptr<AutoUploadFolder> folder,
                                                           FolderContentDataSourceServices services);
    ~FolderContentDataSource() override;
    FolderContentDataSource(const FolderContentDataSource&) = delete;
    FolderContentDataSource& operator=(const FolderContentDataSource&) = delete;

    std::string title() const override;
    NodePrivacyLevel privacyLevel() const override { return NodePrivacyLevel::private_; }
    // 0 while the folder has an error.
    int numberOfSections() const override;
    std::optional<FolderError> error() const override;
    void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) override { delegate_ = std::move(delegate); }

    // Indexes outside the content answer empty.
    int numberOfItems(int section) const override;
    UploadTileContent itemContent(UploadIndexPath path) override;
    UploadSectionHeaderContent sectionHeader(int section) override;
    UploadDestinationHeaderContent destinationHeader() override;
    UploadStatus uploadStatus(UploadIndexPath path) const override;

    void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) override;
    void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath path) override;

    // Lists the folder again in the background; the delegate reloads when
    // the listing is in.
    void reloadUploads() override;
    // None while the folder has an error.
    std::shared_ptr<UploadPaneAccessory> makeAccessory() override;

    const std::shared_ptr<AutoUploadFolder>& folder() const { return folder_; }
    // The file shown at `path`, or none.
    FileMediaAssetRef file(UploadIndexPath path) const;
    // How many listings have been applied (for tests and the bench).
    std::uint64_t appliedListings() const { return appliedListings_; }

private:
    FolderContentDataSource(std::shared_ptr<AutoUploadFolder> folder, FolderContentDataSourceServices services);
    void observeNotifications();
    void applyListing(std::uint64_t listing, FolderListingGroups groups);
    void refreshFile(const Notification& note);

    std::shared_ptr<AutoUploadFolder> folder_;
    FolderContentDataSourceServices services_;
    std::weak_ptr<UploadDataSourceDelegate> delegate_;
    FolderListingGroups groups_;
    std::uint64_t listingsStarted_ = 0;
    std::uint64_t appliedListings_ = 0;
    std::unordered_set<FileMediaAssetRef, FileMediaAssetRefHash, FileMediaAssetRefEqual> pendingThumbnails_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace tolvane

/*
 * Keeps sections of tiles in plain vectors that tests fill directly or through addSection, and
 * answers the pane's UploadDataSource calls from them. It counts content reads and reloads and
 * records each thumbnail request and cancellation. setStatus and move change the vectors first and
 * only then tell the delegate, so the pane reads the new state when told. The delegate is held
 * weakly and is called only while it still exists. With provider set, thumbnail requests are
 * forwarded and answers go to the delegate; without it they are only recorded.
 */
#pragma once
// A data source for the pane's tests: sections of tiles kept in memory,
// with a record of what the pane asked (contents read, thumbnails asked
// and cancelled), and helpers that change a tile and tell the delegate as
// a real source would.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane::test {

class FakeAccessory final : public UploadPaneAccessory {
public:
    std::string text = "Uploading 3 of 10";
};

class FakeUploadDataSource final : public UploadDataSource {
public:
    std::string name = "Summer";
    NodePrivacyLevel privacy = NodePrivacyLevel::unlisted;
    // While set, numberOfSections reports 0, though sections keeps its tiles.
    std::optional<FolderError> folderError;
    bool readingFirstContent = false;
    std::vector<std::string> sectionLabels;
    std::vector<std::vector<UploadTileContent>> sections;
    std::shared_ptr<UploadPaneAccessory> accessory;
    // When set, thumbnails go to it and its answers to the delegate.
    std::shared_ptr<ThumbnailProvider> provider;
    std::string subtitle = "Unlisted Gallery";
    // A section's header button: its title and action.
    std::map<int, std::pair<std::string, std::function<void()>>> headerButtons;

    // What the pane asked.
    int contentReads = 0;
    int reloadUploadsCalls = 0;
    // Grows with thumbnailSizes, one entry each per request, so the same index matches a request
    // to its size.
    std::vector<std::pair<FileMediaAssetRef, UploadIndexPath>> thumbnailRequests;
    std::vector<int> thumbnailSizes;  // the pixel size of each request, in order
    std::vector<std::pair<std::string, UploadIndexPath>> cancelled;

    static FileMediaAssetRef asset(const std::string& path, FileType type = FileType::image) {
        return std::make_shared<FileMediaAsset>(path, type);
    }
    static UploadTileContent tile(const std::string& path, UploadStatus::Kind kind = UploadStatus::Kind::queued) {
        UploadTileContent content;
        content.asset = asset(path);
        content.status.kind = kind;
        return content;
    }
    // `count` tiles named <prefix><n>.jpg in a new section.
    void addSection(const std::string& label, int count, const std::string& prefix = "/photos/") {
        sectionLabels.push_back(label);
        sections.emplace_back();
        for (int i = 0; i < count; ++i) {
            sections.back().push_back(tile(prefix + std::to_string(sections.size()) + "-" + std::to_string(i) + ".jpg"));
        }
    }
    std::shared_ptr<UploadDataSourceDelegate> delegate() const { return delegate_.lock(); }

    // A tile's status changed where it is.
    void setStatus(UploadIndexPath path, UploadStatus status) {
        // Indexes without bounds checks, so path must name an existing tile.
        sections[path.section][path.item].status = std::move(status);
        if (auto target = delegate()) target->refreshItemStatus(path, *this);
    }
    // A tile moved to another section (at `to`).
    void move(UploadIndexPath from, UploadIndexPath to, UploadStatus status) {
        // Copied before the erase. to indexes the section after the removal: moving item 0 to item
        // 2 in [a, b, c] leaves [b, c] and then gives [b, c, a].
        auto content = sections[from.section][from.item];
        sections[from.section].erase(sections[from.section].begin() + from.item);
        content.status = std::move(status);
        sections[to.section].insert(sections[to.section].begin() + to.item, content);
        if (auto target = delegate()) target->moveItem(from, to, *this);
    }

    std::string title() const override { return name; }
    NodePrivacyLevel privacyLevel() const override { return privacy; }
    int numberOfSections() const override { return folderError ? 0 : static_cast<int>(sections.size()); }
    std::optional<FolderError> error() const override { return folderError; }
    bool isReadingFirstContent() const override { return readingFirstContent; }
    void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) override { delegate_ = std::move(delegate); }
    int numberOfItems(int section) const override {
        // Out-of-range sections count as empty; sectionHeader relies on this for its count.
        return section >= 0 && section < static_cast<int>(sections.size()) ? static_cast<int>(sections[section].size()) : 0;
    }
    UploadTileContent itemContent(UploadIndexPath path) override {
        ++contentReads;
        // at() throws on a path outside the tiles, unlike setStatus and move.
        return sections.at(path.section).at(path.item);
    }
    UploadSectionHeaderContent sectionHeader(int section) override {
        UploadSectionHeaderContent header;
        // Missing labels read "SECTION"; a label "Today" with 3 tiles gives "Today (3)".
        const auto label = section < static_cast<int>(sectionLabels.size()) ? sectionLabels[section] : "SECTION";
        header.label = label + " (" + std::to_string(numberOfItems(section)) + ")";
        if (auto button = headerButtons.find(section); button != headerButtons.end()) {
            header.buttonTitle = button->second.first;
            header.buttonAction = button->second.second;
        }
        return header;
    }
    UploadDestinationHeaderContent destinationHeader() override { return {name, subtitle}; }
    UploadStatus uploadStatus(UploadIndexPath path) const override {
        return sections.at(path.section).at(path.item).status;
    }
    void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) override {
        thumbnailRequests.emplace_back(asset, path);
        thumbnailSizes.push_back(pixelSize);
        if (!provider) return;
        // A weak copy, so an answer that arrives after the delegate is gone is dropped.
        std::weak_ptr<UploadDataSourceDelegate> weak = delegate_;
        provider->requestThumbnail(asset, pixelSize, [weak, asset, path](std::shared_ptr<const ThumbnailImage> image) {
            if (auto target = weak.lock()) target->applyThumbnail(image, *asset, path);
        });
    }
    void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath path) override {
        // Cancellations are recorded by the asset's URL text, next to the path asked.
        cancelled.emplace_back(asset.urlText(), path);
        if (provider) provider->cancelThumbnail(asset);
    }
    void reloadUploads() override {
        ++reloadUploadsCalls;
        if (auto target = delegate()) target->reload();
    }
    std::shared_ptr<UploadPaneAccessory> makeAccessory() override { return accessory; }

private:
    std::weak_ptr<UploadDataSourceDelegate> delegate_;
};

}  // namespace tolvane::test

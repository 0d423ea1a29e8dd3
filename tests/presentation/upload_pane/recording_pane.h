#pragma once
// Stand-ins for the shell's side of the upload pane: a delegate that
// records what a source tells it (reading headers back the way the pane
// does after a move), and a thumbnail provider whose answers the test sends.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane::test {

class RecordingPane final : public UploadDataSourceDelegate {
public:
    void reload() override { ++reloads; }
    void refreshItemStatus(UploadIndexPath path, UploadDataSource& source) override {
        refreshed.push_back(path);
        refreshedStatuses.push_back(source.uploadStatus(path));
    }
    void moveItem(UploadIndexPath from, UploadIndexPath to, UploadDataSource& source) override {
        moves.emplace_back(from, to);
        // As the pane does: every section header afresh, then the moved tile.
        headersAfterMove.clear();
        for (int s = 0; s < source.numberOfSections(); ++s) headersAfterMove.push_back(source.sectionHeader(s).label);
        movedStatuses.push_back(source.uploadStatus(to));
    }
    void applyThumbnail(std::shared_ptr<const ThumbnailImage> image, const FileMediaAsset& asset,
                        UploadIndexPath path) override {
        thumbnails.push_back({image, asset.urlText(), path});
    }

    struct AppliedThumbnail {
        std::shared_ptr<const ThumbnailImage> image;
        std::string file;
        UploadIndexPath path;
    };
    int reloads = 0;
    std::vector<UploadIndexPath> refreshed;
    std::vector<UploadStatus> refreshedStatuses;
    std::vector<std::pair<UploadIndexPath, UploadIndexPath>> moves;
    std::vector<std::string> headersAfterMove;
    std::vector<UploadStatus> movedStatuses;
    std::vector<AppliedThumbnail> thumbnails;

    int calls() const {
        return reloads + static_cast<int>(refreshed.size() + moves.size() + thumbnails.size());
    }
};

class SizedImage final : public ThumbnailImage {
public:
    explicit SizedImage(int side) : side_(side) {}
    int width() const override { return side_; }
    int height() const override { return side_; }

private:
    int side_;
};

// Holds every request until the test answers or the source cancels it.
class ScriptedThumbnails final : public ThumbnailProvider {
public:
    void requestThumbnail(const FileMediaAssetRef& asset, int pixelSize, Completion completion) override {
        requests.push_back({asset, pixelSize});
        pending[asset->urlText()] = std::move(completion);
    }
    void cancelThumbnail(const FileMediaAsset& asset) override {
        cancelled.push_back(asset.urlText());
        pending.erase(asset.urlText());
    }
    // Answers a pending request as the shell would, on the main queue.
    bool answer(const std::string& file, std::shared_ptr<const ThumbnailImage> image) {
        auto found = pending.find(file);
        if (found == pending.end()) return false;
        auto completion = std::move(found->second);
        pending.erase(found);
        completion(std::move(image));
        return true;
    }

    struct Request {
        FileMediaAssetRef asset;
        int pixelSize = 0;
    };
    std::vector<Request> requests;
    std::vector<std::string> cancelled;
    std::map<std::string, Completion> pending;
};

}  // namespace tolvane::test

#pragma once
// A file's upload source that also knows the digest its duplicate check
// read, with the version it is of: the session then digests the body only
// where another version goes (client/url_request.h).

#include <memory>
#include <optional>
#include <utility>

#include "core/files/file_providers.h"
#include "uploads/file_media_asset.h"

namespace tolvane {

class AssetFileProvider final : public FileURLProvider {
public:
    AssetFileProvider(std::shared_ptr<FileURLProvider> file, FileMediaAssetRef asset)
        : file_(std::move(file)), asset_(std::move(asset)) {}

    void fileURL(Completion completion) override { file_->fileURL(std::move(completion)); }
    void releaseFileURL() override { file_->releaseFileURL(); }
    std::optional<FileVersionDigest> knownDigest() const override { return asset_->versionDigest(); }

private:
    std::shared_ptr<FileURLProvider> file_;
    FileMediaAssetRef asset_;
};

}  // namespace tolvane

#pragma once
// The files of the watched folders whose last attempt failed and that wait
// for their next one, each with the reason its tile, its folder's bar and
// the tray show. A file waits from the end of a failed attempt until its
// next attempt succeeds, it is given up, retried by hand, or nobody is
// signed in; while it waits, its folder is not up to date.
//
// Main-thread object of AutoUploadManager; no locking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "autoupload/auto_upload_folder.h"
#include "uploads/file_media_asset.h"

namespace tolvane {

class AutoUploadMediaEntity;

class RetryWaits {
public:
    struct Summary {
        std::int64_t files = 0;
        std::string reason;  // of the latest failure among them; empty without files
        bool operator==(const Summary&) const = default;
    };

    void note(const std::filesystem::path& file, const std::filesystem::path& folder, std::string reason);
    void clear(const std::filesystem::path& file);
    void clearAll() { waits_.clear(); }

    std::optional<std::string> reasonFor(const std::filesystem::path& file) const;
    Summary summary(const std::filesystem::path& folder) const;
    std::size_t size() const { return waits_.size(); }

private:
    struct Wait {
        std::filesystem::path folder;
        std::string reason;
        std::uint64_t order = 0;
    };
    std::unordered_map<std::string, Wait> waits_;  // by file path
    std::uint64_t nextOrder_ = 0;
};

// After one of the file's attempts ended: it waits, with `error`, when the
// attempt failed and its record says it is neither uploaded nor given up
// (`maxRetries` failures); otherwise it no longer waits. A cancelled attempt
// (no error) leaves it to the next scan.
void noteRetryWait(RetryWaits& waits, const FileMediaAsset& file, const AutoUploadFolderRef& folder,
                   const AutoUploadMediaEntity* record, const std::optional<std::string>& error, int maxRetries);

}  // namespace tolvane

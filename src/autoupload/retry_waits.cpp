/*
 * Tracks, for each file path, why the file waits for a retry, together with its folder and a
 * rising order number. summary counts a folder's waiting files and reports the reason noted most
 * recently.
 */
#include "autoupload/retry_waits.h"

#include "store/entities/auto_upload_media_entity.h"

namespace tolvane {

void RetryWaits::note(const std::filesystem::path& file, const std::filesystem::path& folder, std::string reason) {
    // Noting the same file again replaces its wait and gives it a newer order, so it becomes the
    // latest.
    waits_[file.string()] = Wait{folder, std::move(reason), ++nextOrder_};
}

void RetryWaits::clear(const std::filesystem::path& file) { waits_.erase(file.string()); }

std::optional<std::string> RetryWaits::reasonFor(const std::filesystem::path& file) const {
    const auto found = waits_.find(file.string());
    if (found == waits_.end()) return std::nullopt;
    return found->second.reason;
}

RetryWaits::Summary RetryWaits::summary(const std::filesystem::path& folder) const {
    Summary summary;
    std::uint64_t latest = 0;
    for (const auto& [file, wait] : waits_) {
        if (wait.folder != folder) continue;
        ++summary.files;
        if (wait.order > latest) {
            latest = wait.order;
            summary.reason = wait.reason;
        }
    }
    return summary;
}

void noteRetryWait(RetryWaits& waits, const FileMediaAsset& file, const AutoUploadFolderRef& folder,
                   const AutoUploadMediaEntity* record, const std::optional<std::string>& error, int maxRetries) {
    // A file waits only with an error, a folder and a record not yet uploaded that has fewer
    // errors than maxRetries; otherwise any earlier wait is cleared.
    const bool waiting = error && folder && record && !record->isUploaded() && record->errorCount() < maxRetries;
    if (waiting) waits.note(file.url(), folder->url(), *error);
    else waits.clear(file.url());
}

}  // namespace tolvane

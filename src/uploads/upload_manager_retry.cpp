// Retrying failed rows. A set goes back to the queue as one change: one
// save, one "uploadsQueued" and one pump, so a gallery pane regroups once
// for "Retry Failed Uploads" and not once per row.

#include <set>

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

bool UploadManager::retryUpload(const std::shared_ptr<UploadEntity>& row) { return retryUploads({row}); }

bool UploadManager::retryUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows) {
    requireMainThread("UploadManager::retryUploads");
    std::vector<std::shared_ptr<UploadEntity>> retried;
    for (const auto& row : rows) {
        if (!row || row->isDeleted()) continue;
        const auto status = normalizedCode(row->rawStatus());
        // Failed and cancelled rows are offered "Retry"; both go back.
        if (status != UploadCode::error && status != UploadCode::canceled) continue;
        row->setRawStatus(UploadCode::queued);
        row->setRawDateFinished(0);
        row->setErrorMessage(std::nullopt);
        retried.push_back(row);
    }
    if (retried.empty()) return true;
    TNLogger::shared().debug(LogSystem::uploadManager, "Retrying {} failed item(s).", retried.size());
    const bool saved = saveMainContext(retried.size() == 1 ? "the retried upload" : "the retried uploads");
    if (saved) postQueuedAgain(retried);
    pumpQueue();
    return saved;
}

void UploadManager::postQueuedAgain(const std::vector<std::shared_ptr<UploadEntity>>& rows) {
    // One row tells which file came back, as a retry from its tile always did.
    if (rows.size() == 1) {
        postQueuedAgain(rows.front());
        return;
    }
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    std::set<const UploadAlbumEntity*> seen;
    for (const auto& row : rows) {
        auto album = row->album();
        if (album && seen.insert(album.get()).second) albums.push_back(std::move(album));
    }
    UserInfo info;
    if (!albums.empty()) info[UploadNotificationKey::albums] = std::move(albums);
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, this, std::move(info));
}

void UploadManager::retryAllFailed(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums) {
    std::vector<std::shared_ptr<UploadEntity>> rows;
    for (const auto& album : albums) {
        if (!album) continue;
        auto uploads = album->uploads();
        rows.insert(rows.end(), std::make_move_iterator(uploads.begin()), std::make_move_iterator(uploads.end()));
        TNLogger::shared().debug(LogSystem::uploadManager, "Retrying all failed uploads in {}.",
                                 album->name().value_or("(no name)"));
    }
    retryUploads(rows);
}

}  // namespace tolvane

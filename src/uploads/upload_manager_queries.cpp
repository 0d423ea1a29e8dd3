// What the window reads of the uploads: a gallery's work state and counts.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"

#include <algorithm>
#include <unordered_set>

namespace tolvane {

using namespace upload_manager_detail;

// ---------------------------------------------------------------------------
// Queries

UploadWorkState UploadManager::workStateForAlbum(const UploadAlbumEntity& album) {
    const auto uploads = album.uploads();
    int completed = 0;
    bool active = false;
    try {
        completed = static_cast<int>(countRows({UploadCode::success}, &album));
    } catch (const std::exception&) {
    }
    try {
        active = countRows({0, 11, 1, 2, 3, 8, 10, 12, 9}, &album) > 0;
    } catch (const std::exception&) {
    }
    const int total = static_cast<int>(uploads.size());
    if (pause_) return UploadWorkState::paused(*pause_, completed, total);
    return active ? UploadWorkState::uploading(completed, total) : UploadWorkState::idle(completed, total);
}

void UploadManager::accumulateFolderWorkState(const Folder& folder, int& completed, int& total, bool& active) {
    for (const auto& album : folder.galleries()) {
        const auto state = workStateForAlbum(*album);
        completed += state.completed;
        total += state.total;
        if (state.kind == UploadWorkState::Kind::uploading) active = true;
    }
    for (const auto& child : folder.folders()) accumulateFolderWorkState(*child, completed, total, active);
}

UploadWorkState UploadManager::workStateForFolder(const Folder& folder) {
    int completed = 0;
    int total = 0;
    bool active = false;
    accumulateFolderWorkState(folder, completed, total, active);
    if (total == 0) return UploadWorkState::idle(0, 0);
    if (pause_) return UploadWorkState::paused(*pause_, completed, total);
    return active ? UploadWorkState::uploading(completed, total) : UploadWorkState::idle(completed, total);
}

bool UploadManager::hasActiveUploads() {
    requireMainThread("UploadManager::hasActiveUploads");
    try {
        return countRows({0, 11, 1, 2, 3, 8, 10, 12, 9}) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

int UploadManager::failedUploadCount() {
    requireMainThread("UploadManager::failedUploadCount");
    try {
        return static_cast<int>(countRows({UploadCode::error, UploadCode::canceled}));
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<std::shared_ptr<UploadAlbumEntity>> UploadManager::destinationAlbums() {
    requireMainThread("UploadManager::destinationAlbums");
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    try {
        // From the uploads' side: one read of the rows that name a gallery,
        // not one read per stored gallery (thousands, most without uploads;
        // the status line asks this before the window's first paint).
        FetchRequest request(UploadEntity::entityDescription());
        request.whereNotNil(UploadEntity::Attribute::album);
        std::unordered_set<ObjectID, ObjectIDHash> seen;
        for (const auto& upload : mainContext()->fetch<UploadEntity>(request)) {
            auto album = upload->album();
            if (album && !album->isDeleted() && seen.insert(album->objectID()).second) albums.push_back(std::move(album));
        }
        // In the galleries' stored order, as a read of the galleries gives them.
        std::sort(albums.begin(), albums.end(),
                  [](const auto& a, const auto& b) { return a->objectID().key < b->objectID().key; });
    } catch (const std::exception&) {
        logger().error(LogSystem::network, "failed to fetch destination albums");
        return {};
    }
    return albums;
}

UploadStatus UploadManager::displayStatus(const UploadEntity& row) {
    requireMainThread("UploadManager::displayStatus");
    if (pause_ && isActiveCode(row.rawStatus())) return UploadStatus{UploadStatus::Kind::paused, 0.0, UploadEntity::DuplicateUploadStrategy::unknown, std::nullopt};
    std::optional<double> progress =
        row.rawStatus() == UploadCode::success ? std::optional<double>(1.0) : inFlightProgress(row.objectID());
    return UploadStatus::make(row.rawStatus(), progress.value_or(0.0), row.errorMessage());
}

}  // namespace tolvane

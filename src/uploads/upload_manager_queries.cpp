// What the window reads of the uploads: a gallery's work state and counts.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "platform/clock.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {

using namespace upload_manager_detail;

namespace {

// The codes a gallery is busy with: waiting, preparing, sending (as
// hasActiveUploads asks for them).
constexpr std::array<std::int16_t, 9> kBusyCodes{0, 11, 1, 2, 3, 8, 10, 12, 9};

bool isBusyCode(std::int64_t code) {
    return std::find(kBusyCodes.begin(), kBusyCodes.end(), code) != kBusyCodes.end();
}

// The rows per status of the gallery (of all galleries without one), as
// the store's tally keeps them, with the main context's unsaved rows moved
// between its lines: a few lines and the unsaved rows read, however long
// the queue (the tray's line, the bar and the pie ask after every upload,
// while the drain's changes are pending). Nothing when it cannot be read.
std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> statusTally(TNManagedObjectContext& context,
                                                                              const UploadAlbumEntity* album) {
    static const TNManagedObjectContext::TallyKey key{UploadEntity::statusTally, UploadEntity::Attribute::album,
                                                      UploadEntity::Attribute::rawStatus};
    try {
        return context.tally(UploadEntity::entityDescription(), key,
                             album ? std::optional<std::int64_t>(album->objectID().key) : std::nullopt);
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't read the uploads' tally: {}", error.what());
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

UploadWorkState UploadManager::workStateForAlbum(const UploadAlbumEntity& album) {
    int completed = 0;
    int total = 0;
    int duplicates = 0;
    bool active = false;
    if (auto tally = statusTally(*mainContext(), &album)) {
        for (const auto& [code, rows] : *tally) {
            total += static_cast<int>(rows);
            if (code == UploadCode::success) completed += static_cast<int>(rows);
            if (code == UploadCode::duplicate) duplicates += static_cast<int>(rows);
            if (rows > 0 && isBusyCode(code)) active = true;
        }
    } else {
        // The tally could not be read: counted from the rows.
        countWorkStateRows(album, completed, total, active);
        try {
            duplicates = static_cast<int>(countRows({UploadCode::duplicate}, &album));
        } catch (const std::exception&) {
        }
    }
    UploadWorkState state = pause_                ? UploadWorkState::paused(*pause_, completed, total)
                            : active              ? UploadWorkState::uploading(completed, total)
                                                  : UploadWorkState::idle(completed, total);
    state.duplicates = duplicates;
    return state;
}

void UploadManager::countWorkStateRows(const UploadAlbumEntity& album, int& completed, int& total, bool& active) {
    try {
        completed = static_cast<int>(countRows({UploadCode::success}, &album));
    } catch (const std::exception&) {
    }
    try {
        active = anyRows({0, 11, 1, 2, 3, 8, 10, 12, 9}, &album);
    } catch (const std::exception&) {
    }
    try {
        // Counted, not read: the pane's bar and the source list's pie ask
        // this after every finished upload.
        FetchRequest request(UploadEntity::entityDescription());
        request.whereRelated(UploadEntity::Attribute::album, album.objectID());
        total = static_cast<int>(mainContext()->count(request));
    } catch (const std::exception&) {
    }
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

std::optional<std::size_t> UploadManager::inFlightRowCount() {
    // Only a run of this manager moves a row to preparing, and every road
    // that forgets a run moves its row on (cancelled, queued again, gone):
    // the rows in flight are the runs' rows still in those codes (a row the
    // check found a duplicate leaves its place before its run ends). No
    // count of the store, no read of the unsaved rows, for every finished
    // file.
    std::size_t rows = 0;
    for (const auto& [id, run] : runs_) {
        if (!run.row || run.row->isDeleted()) continue;
        const auto code = run.row->rawStatus();
        if (std::find(std::begin(UploadCode::inFlight), std::end(UploadCode::inFlight), code) !=
            std::end(UploadCode::inFlight)) {
            ++rows;
        }
    }
    return rows;
}

bool UploadManager::hasActiveUploads() {
    requireMainThread("UploadManager::hasActiveUploads");
    try {
        return anyRows({0, 11, 1, 2, 3, 8, 10, 12, 9});
    } catch (const std::exception&) {
        return false;
    }
}

int UploadManager::failedUploadCount() {
    requireMainThread("UploadManager::failedUploadCount");
    if (auto tally = statusTally(*mainContext(), nullptr)) {
        std::int64_t failed = 0;
        for (const auto& [code, rows] : *tally) {
            if (code == UploadCode::error || code == UploadCode::canceled) failed += rows;
        }
        return static_cast<int>(failed);
    }
    try {
        return static_cast<int>(countRows({UploadCode::error, UploadCode::canceled}));
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t UploadManager::finishedUploadCount() {
    requireMainThread("UploadManager::finishedUploadCount");
    if (auto tally = statusTally(*mainContext(), nullptr)) {
        std::int64_t finished = 0;
        for (const auto& [code, rows] : *tally) {
            if (code == UploadCode::success || code == UploadCode::error || code == UploadCode::canceled) {
                finished += rows;
            }
        }
        return static_cast<std::size_t>(std::max<std::int64_t>(finished, 0));
    }
    try {
        return countRows({UploadCode::success, UploadCode::error, UploadCode::canceled});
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
        // The distinct galleries are read over the gallery's index, not the
        // rows (the tray's line asks this after every finished upload).
        FetchRequest request(UploadEntity::entityDescription());
        request.whereNotNil(UploadEntity::Attribute::album);
        auto context = mainContext();
        for (const auto& value : context->distinctValues(request, UploadEntity::Attribute::album)) {
            const auto* key = std::get_if<std::int64_t>(&value);
            if (key == nullptr) continue;
            auto album = context->existing<UploadAlbumEntity>(ObjectID{&UploadAlbumEntity::entityDescription(), *key});
            if (album && !album->isDeleted()) albums.push_back(std::move(album));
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
    // Held while a copy of an abandoned transfer may still arrive: it goes
    // (or is found) by itself once the hold is over, and says so.
    if (row.rawStatus() == UploadCode::queued) {
        if (const auto until = row.resendNotBefore(); until && *until > currentClock().now()) {
            return UploadStatus{UploadStatus::Kind::waitingToRetry, 0.0, UploadEntity::DuplicateUploadStrategy::unknown,
                                uploadCopyMayStillArriveDescription()};
        }
    }
    std::optional<double> progress =
        row.rawStatus() == UploadCode::success ? std::optional<double>(1.0) : inFlightProgress(row.objectID());
    return UploadStatus::make(row.rawStatus(), progress.value_or(0.0), row.errorMessage());
}

}  // namespace tolvane

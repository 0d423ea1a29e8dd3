// Rows reported started or finished, saved together with the rows started
// in the places freed, in one commit per turn. Four transfers end
// and begin every few milliseconds; a save of each one on the main thread
// kept the next reports waiting behind it, and the freed places with them.
// Every report already on the main queue is applied first, then one save
// keeps them all, and only then are they announced: a row is never said
// started or finished before the store keeps it so. The saves of the drain
// do not wait for the disk on the main thread: the store syncs them on a
// thread of its own shortly after (store/stack/wal_durability.h), and a
// killed process loses none of them. Nor does the main thread wait for the
// store's write lock: that thread holds it through a sync when it starts the
// log again. A turn that finds it held keeps its reports and comes back once
// it is free; the reports arriving meanwhile join them.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"

#include "platform/quiet_memory_return.h"

namespace tolvane {

using namespace upload_manager_detail;

void UploadManager::pumpSoon() {
    pumpWanted_ = true;
    commitTurnSoon();
}

void UploadManager::commitTurnSoon() {
    if (commitTurnQueued_ || commitTurnWaitsForStore_) return;
    commitTurnQueued_ = true;
    // Behind the reports already posted, so they share this save.
    std::weak_ptr<UploadManager> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto self = weak.lock()) self->runCommitTurn();
    });
}

void UploadManager::runCommitTurn() {
    commitTurnQueued_ = false;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    // Held for the saves of the turn (the pump's too), so none of them waits.
    auto writing = dataManager_->persistentStore()->tryHoldWrites([weak] {
        // On the thread letting the lock go.
        mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->commitTurnWaitsForStore_ = false;
            self->commitTurnSoon();
        });
    });
    if (!writing.owns_lock()) {
        commitTurnWaitsForStore_ = true;
        return;
    }
    const auto started = std::move(startedUncommitted_);
    const auto finished = std::move(finishedUncommitted_);
    auto recordedUploads = std::move(recordedUploadsUncommitted_);
    startedUncommitted_.clear();
    finishedUncommitted_.clear();
    recordedUploadsUncommitted_.clear();
    // The rows that take the finished ones' places are started first, so
    // their ends and the new starts are one transaction on the way from
    // finished transfers to the next ones: one commit for the turn, however
    // many rows it commits.
    StartedOperations toSchedule;
    std::vector<std::shared_ptr<UploadEntity>> failedToStart;
    if (!finished.empty() || pumpWanted_) {
        pumpWanted_ = false;
        startQueuedRows(toSchedule, failedToStart);
    }
    // Not synced to disk here: only a crash of the system before the
    // store's background sync can lose a start, and the row then reads
    // preparing, which the next run treats as uploading (held back, then
    // checked again); the uploads go to the scheduler only once it synced.
    if (mainContext()->hasChanges()) {
        try {
            mainContext()->saveWithoutSync();
        } catch (const std::exception& error) {
            logger().error(LogSystem::uploadManager, "Couldn't save {} started and {} finished upload(s): {}",
                           started.size(), finished.size(), error.what());
            reportSaveFailure(error.what());
            // The store still reads them as uploading: whoever shows the
            // rows must not show them uploaded. Should a later save keep
            // this, they read failed, and a retry finds the stored copy.
            for (const auto& row : finished) {
                if (row->rawStatus() != UploadCode::success) continue;
                row->setRawStatus(UploadCode::error);
                row->setErrorMessage(uploadNotRecordedDescription(error.what()));
            }
        }
    }
    // Uploads whose rows now record that their file may go: after this
    // save is synced, as the starts' uploads.
    toSchedule.uploads.insert(toSchedule.uploads.end(), recordedUploads.begin(), recordedUploads.end());
    handOverStarted(std::move(toSchedule), failedToStart);
    writing.unlock();
    releaseRetiredRuns();
    // Starts before ends: a row reported both since the last save was
    // started first. A row deleted meanwhile is not announced.
    for (const auto& row : started) {
        if (!row->isDeleted()) postRowNotification(UploadNotification::uploadStarted, row);
    }
    for (const auto& row : finished) {
        if (!row->isDeleted()) postRowNotification(UploadNotification::uploadCompleted, row);
    }
    if (!finished.empty() && runningRowCount() == 0) {
        // The queue ran dry. What the drain's threads freed (transfers'
        // buffers, replies, rows, listings, pictures decoded for the tiles)
        // stays in their arenas, more of it the longer the queue: given
        // back now rather than never.
        returnFreedMemoryOnceQuiet();
        returnFreedMemoryOnceDrained();
    }
}

}  // namespace tolvane

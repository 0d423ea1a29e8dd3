// The manual queue: rows made for the user's files, and the pump that
// starts at most five of them at a time.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"
#include "api/tq_api_stored_token.h"
#include "platform/quiet_memory_return.h"

#include <algorithm>
#include <iterator>

namespace tolvane {

using namespace upload_manager_detail;

// ---------------------------------------------------------------------------
// Queueing

void UploadManager::queueUploads(std::vector<FileMediaAssetRef> assets, UploadDestinationWrapper destination,
                                 QueueCompletion completion) {
    requireMainThread("UploadManager::queueUploads");
    // A user who queues files again acts anew: a later refusal of the
    // credential deserves its own notice.
    credentialRefusalReported_ = false;
    auto context = dataManager_->newPrivateContext();
    std::weak_ptr<UploadManager> weak = weak_from_this();
    // Only the block holds the context; it goes when the block is done.
    context->perform([weak, context, assets = std::move(assets), destination = std::move(destination),
                      completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        QueueUploadsOutcome outcome;
        self->createQueuedUploads(assets, destination, *context, outcome);
        if (outcome.kind == QueueUploadsOutcome::Kind::notSignedIn) {
            if (completion) mainQueue().async([completion, outcome] { completion(outcome); });
            return;
        }
        mainQueue().async([weak, destination, outcome, completion] {
            if (auto manager = weak.lock()) manager->didQueueUploads(destination, outcome, completion);
        });
    });
}

void UploadManager::createQueuedUploads(const std::vector<FileMediaAssetRef>& assets,
                                        const UploadDestinationWrapper& destination, TNManagedObjectContext& context,
                                        QueueUploadsOutcome& outcome) {
    if (!UserEntity::current(context)) {
        logger().error(LogSystem::uploadManager, "User is not logged in, skipping upload.");
        outcome.kind = QueueUploadsOutcome::Kind::notSignedIn;
        return;
    }
    const std::string albumUri = destination.albumUri();
    const auto* apiAlbum = std::get_if<UploadDestinationWrapper::ApiAlbum>(&destination.value);
    // All rows at once: one read of the store for their keys in place of
    // two per file, which at ten thousand files kept the first upload
    // waiting for a second.
    std::vector<FileMediaAssetRef> given;
    std::vector<std::filesystem::path> files;
    for (const auto& asset : assets) {
        if (!asset) continue;
        given.push_back(asset);
        files.push_back(asset->url());
    }
    auto rows = UploadEntity::findOrCreateAll(files, albumUri, context);
    if (rows.size() != given.size()) {
        logger().error(LogSystem::uploadManager, "Couldn't create upload entities.");
        outcome.rowsFailed += given.size();
        given.clear();
    }
    std::vector<std::shared_ptr<UploadEntity>> queued;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const auto& asset = given[i];
        const auto& row = rows[i];
        if (apiAlbum && apiAlbum->album) {
            if (auto album = row->album()) album->update(*apiAlbum->album, std::nullopt);
        }
        // A row that is still waiting or running keeps its state: resetting
        // it would let a later pump start the file a second time while the
        // first run still writes into the row.
        if (!row->isInserted() && isActiveCode(row->rawStatus())) {
            logger().debug(LogSystem::uploadManager, "'{}' is already queued or uploading to '{}'.",
                           asset->url().string(), albumUri);
            ++outcome.rowsSkipped;
            continue;
        }
        row->setDestinationFileName(lastPathComponent(asset->url().string()));
        row->setRawStatus(UploadCode::queued);
        row->setErrorMessage(std::nullopt);  // an earlier end's words are not this run's
        ++outcome.rowsQueued;
        queued.push_back(row);
        logger().debug(LogSystem::uploadManager, "'{}' queued for upload to '{}'.", asset->url().string(), albumUri);
    }
    try {
        if (context.hasChanges()) context.save();
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't save the queued uploads: {}", error.what());
        context.rollback();
        outcome.kind = QueueUploadsOutcome::Kind::saveFailed;
        outcome.error = error.what();
        outcome.rowsQueued = 0;
        return;
    }
    // Saved: every row has its lasting id now (else none is named, and
    // whoever shows the gallery reads it again).
    std::vector<QueuedUploadRow> named;
    named.reserve(queued.size());
    for (const auto& row : queued) {
        if (row->objectID().isTemporary()) return;
        named.push_back(QueuedUploadRow{row->objectID(), row->dateStarted()});
    }
    outcome.rows = std::move(named);
}

void UploadManager::didQueueUploads(const UploadDestinationWrapper& destination, const QueueUploadsOutcome& outcome,
                                    const QueueCompletion& completion) {
    // Announce only rows that were stored.
    if (outcome.kind == QueueUploadsOutcome::Kind::stored) {
        auto album = albumEntity(destination);
        UserInfo info;
        if (album) {
            info[UploadNotificationKey::albums] = std::vector<std::shared_ptr<UploadAlbumEntity>>{album};
            if (outcome.rows) info[UploadNotificationKey::queuedRows] = *outcome.rows;
        }
        NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, this, std::move(info));
    }
    if (completion) completion(outcome);
    pumpQueue();
    // The queueing thread read and wrote a row per file, and the pane reads
    // the gallery's listing again: tens of MiB at ten thousand files, kept
    // in the threads' arenas until a trim.
    returnFreedMemoryOnceQuiet();
}

std::shared_ptr<UploadAlbumEntity> UploadManager::albumEntity(const UploadDestinationWrapper& destination) {
    requireMainThread("UploadManager::albumEntity");
    auto context = mainContext();
    try {
        if (const auto* entity = std::get_if<UploadDestinationWrapper::Entity>(&destination.value)) {
            return context->existing<UploadAlbumEntity>(entity->uploadAlbumEntityID);
        }
        return URIEntity::fetchOrCreate<UploadAlbumEntity>(destination.albumUri(), false, *context);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The pump

std::optional<std::string> UploadManager::loggedInUsername() {
    if (!cachedLoggedInUsername_) {
        if (auto user = UserEntity::current(*mainContext())) {
            if (!user->username().empty()) cachedLoggedInUsername_ = user->username();
        }
    }
    return cachedLoggedInUsername_;
}

std::shared_ptr<UserEntity> UploadManager::signedInUser() {
    // The row UserEntity::current answered, held between pumps: reading it
    // again for every finished upload cost the drain a query per file. A
    // sign-in stores its user row before its token, so a token other than
    // the one the row was read under reads it again; a sign-out deletes the
    // row (the main context's merge says so) or clears the token; another
    // row marked as the signed-in one unmarks this one.
    auto token = TQAPI::storedToken();
    if (!token) {
        signedInUser_.reset();
        return nullptr;
    }
    if (signedInUser_ && signedInUser_->row && !signedInUser_->row->isDeleted() && signedInUser_->token == *token &&
        signedInUser_->row->authenticated() == signedInUser_->authenticated) {
        return signedInUser_->row;
    }
    signedInUser_.reset();
    auto user = UserEntity::current(*mainContext());
    if (user) signedInUser_ = SignedInUser{user, std::move(*token), user->authenticated()};
    return user;
}

std::optional<FileType> UploadManager::fileTypeOf(const UploadEntity& row) { return classificationOf(row).type; }

UploadLimitsManager::Classification UploadManager::classificationOf(const UploadEntity& row) {
    auto username = loggedInUsername();
    if (!username) return {};
    return uploadLimitsManager_->classify(row.sourceFileURL(), username);
}

bool UploadManager::anyRows(std::initializer_list<std::int16_t> codes, const UploadAlbumEntity* album) {
    return countRows(codes, album, 1) > 0;
}

std::size_t UploadManager::countRows(std::initializer_list<std::int16_t> codes, const UploadAlbumEntity* album,
                                     std::size_t limit) {
    // One count for all the codes: SQLite counts over the status (and the
    // gallery's) index, no row is read.
    std::vector<StoredValue> values;
    for (auto code : codes) values.emplace_back(std::int64_t{code});
    FetchRequest request(UploadEntity::entityDescription());
    request.whereIn(UploadEntity::Attribute::rawStatus, std::move(values));
    if (album) request.whereRelated(UploadEntity::Attribute::album, album->objectID());
    request.limitedTo(limit);
    return mainContext()->count(request);
}

std::vector<std::shared_ptr<UploadEntity>> UploadManager::rowsWithStatus(std::initializer_list<std::int16_t> codes,
                                                                          std::size_t limitPerCode, bool sendableOnly) {
    auto context = mainContext();
    std::vector<std::shared_ptr<UploadEntity>> rows;
    for (auto code : codes) {
        FetchRequest request(UploadEntity::entityDescription());
        request.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{code}));
        if (sendableOnly) request.whereNil(UploadEntity::Attribute::resendNotBefore);
        if (limitPerCode) request.sortedBy(UploadEntity::Attribute::dateStarted, false).limitedTo(limitPerCode);
        auto found = context->fetch<UploadEntity>(request);
        rows.insert(rows.end(), found.begin(), found.end());
    }
    return rows;
}

void UploadManager::pumpQueue() {
    requireMainThread("UploadManager::pumpQueue");
    // Called when the queue may have changed (rows queued, retried,
    // resumed, released): the rows in line are read again.
    rowsInLineStale_ = true;
    StartedOperations toSchedule;
    std::vector<std::shared_ptr<UploadEntity>> failed;
    startQueuedRows(toSchedule, failed);
    // No file is sent before the rows read as started, on disk: a run
    // killed or a system that crashed from here on leaves them in flight,
    // and the next run holds them back (and sets their duplicate choice
    // aside). The commit does not wait for the disk on this thread; the
    // uploads go to the scheduler from the store's thread once it has
    // synced the log. A start lost to a crash before then sent no file:
    // only its duplicate check may have asked the service meanwhile.
    saveMainContext("started uploads", false);
    handOverStarted(std::move(toSchedule), failed);
}

void UploadManager::handOverStarted(StartedOperations toSchedule,
                                    const std::vector<std::shared_ptr<UploadEntity>>& failed) {
    if (!toSchedule.checks.empty() || !toSchedule.uploads.empty()) scheduleOnceDurable(std::move(toSchedule));
    for (const auto& row : failed) postRowNotification(UploadNotification::uploadCompleted, row);
}

void UploadManager::startQueuedRows(StartedOperations& toSchedule, std::vector<std::shared_ptr<UploadEntity>>& failed) {
    auto user = signedInUser();
    if (!user) {
        logger().error(LogSystem::uploadManager, "User is not logged in, skipping upload.");
        return;
    }
    if (pause_) {
        logger().debug(LogSystem::uploadManager, "Manual uploads are paused, waiting to queue network operations.");
        return;
    }
    // Rows that cannot start fail at once and leave their places to the
    // next rows in line; each pass turns at least one row away from the
    // queue, so the loop ends. Rows held for the account's limits stay
    // queued and are passed over (they count once, so the loop still ends).
    // Nothing is saved here: the caller commits every pass at once.
    std::unordered_set<ObjectID, ObjectIDHash> heldForLimits;
    std::vector<std::shared_ptr<UploadEntity>> rows;
    for (;;) {
        const auto inFlight = inFlightRowCount();
        if (!inFlight) {
            logger().error(LogSystem::uploadManager, "Error fetching upload queue batch size, aborting.");
            break;
        }
        const int freePlaces = maxRowsInFlight - static_cast<int>(std::min<std::size_t>(*inFlight, maxRowsInFlight));
        if (freePlaces <= 0) {
            logger().debug(LogSystem::uploadManager, "Already uploading a full batch, will try again later.");
            break;
        }
        const std::size_t wanted = static_cast<std::size_t>(freePlaces) + heldForLimits.size();
        // The rows to start and, behind them, the rows whose digests are
        // read ahead.
        const std::size_t lookAhead = wanted + DigestPrefetcher::defaultDepth;
        try {
            rows = rowsInLine(lookAhead);
        } catch (const std::exception&) {
            rows.clear();
            break;
        }
        logger().debug(LogSystem::uploadManager, "Fetched {} queued upload entities.", rows.size());
        if (rows.empty()) break;

        const std::size_t failedBefore = failed.size();
        bool heldMore = false;
        int starting = 0;
        for (const auto& row : rows) {
            if (heldForLimits.count(row->objectID()) > 0) continue;
            if (starting == freePlaces) break;
            if (!loggedInUsername()) {
                // Without the account's name nothing can be classified; the
                // rows stay queued for a pump after sign-in.
                logger().error(LogSystem::uploadManager, "Failed to create data for upload {}.", fileNameOf(*row));
                break;
            }
            const auto classified = classificationOf(*row);
            // A kind the defaults do not know may be the account's: the row
            // waits for the first limits answer, which pumps again.
            if (!classified.type && !classified.settled) {
                heldMore = heldForLimits.insert(row->objectID()).second || heldMore;
                continue;
            }
            const auto& type = classified.type;
            auto album = row->album();
            auto node = album ? album->asBasicNode() : std::nullopt;
            if (!type || !node) {
                // A row that cannot start would be fetched first by every
                // later pump and keep older rows from ever starting.
                logger().error(LogSystem::uploadManager, "Failed to create data for upload {}.", fileNameOf(*row));
                failStart(*row, localized(!type ? "upload_security_scope_error" : "upload_system_error"));
                failed.push_back(row);
                continue;
            }
            auto asset = std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type);
            if (startUpload(row, *user, asset, *node, toSchedule)) ++starting;
            else failed.push_back(row);
        }
        if (failed.size() == failedBefore && !heldMore) break;
    }
    if (!rows.empty()) prefetchNextDigests(rows);
}

namespace {
// A row the pump may take: waiting, not held back for a late copy, not
// deleted. Read from the row as this context has it, unsaved changes too.
bool waitsInLine(const UploadEntity& row) {
    if (row.isDeleted() || row.resendNotBefore()) return false;
    const auto code = row.rawStatus();
    return std::find(std::begin(UploadCode::startable), std::end(UploadCode::startable), code) !=
           std::end(UploadCode::startable);
}
}  // namespace

std::vector<std::shared_ptr<UploadEntity>> UploadManager::rowsInLine(std::size_t count) {
    const auto take = [this, count] {
        while (!rowsInLine_.empty() && !waitsInLine(*rowsInLine_.front())) rowsInLine_.pop_front();
        std::vector<std::shared_ptr<UploadEntity>> rows;
        for (const auto& row : rowsInLine_) {
            if (rows.size() == count) break;
            if (waitsInLine(*row)) rows.push_back(row);
        }
        return rows;
    };
    if (!rowsInLineStale_) {
        auto rows = take();
        // Enough kept, or every waiting row was read last time.
        if (rows.size() == count || rowsInLineComplete_) return rows;
    }
    // One read for many pumps: a drain's finished files take their
    // followers from memory, not from a query of the store each.
    const std::size_t batch = count * rowsInLineBatches;
    auto read = rowsWithStatus({0, 10, 12}, batch, true);
    // The most recently created rows first, across the three codes.
    std::stable_sort(read.begin(), read.end(),
                     [](const auto& a, const auto& b) { return a->dateStarted() > b->dateStarted(); });
    // Past the batch the codes' rows may interleave with unread ones.
    rowsInLineComplete_ = read.size() < batch;
    if (read.size() > batch) read.resize(batch);
    rowsInLine_.assign(read.begin(), read.end());
    rowsInLineStale_ = false;
    return take();
}

void UploadManager::scheduleOnceDurable(StartedOperations operations) {
    auto network = networkManager_.wrappedValue();
    // A check asks whether the service has the file and changes nothing
    // there: it reads the digest and asks while the disk syncs the start.
    // Each upload depends on its check, so it waits for both.
    network->addOperations(operations.checks);
    if (operations.uploads.empty()) return;
    dataManager_->persistentStore()->durability().afterSync(
        [network, uploads = std::move(operations.uploads)] { network->addOperations(uploads); });
}

void UploadManager::failStart(UploadEntity& row, const std::string& message) {
    row.setRawStatus(UploadCode::error);
    row.setErrorMessage(message);
    row.setRawDateFinished(nowSinceReferenceDate());
}

bool UploadManager::saveMainContext(const char* what, bool syncToDisk) {
    auto context = mainContext();
    if (!context->hasChanges()) return true;
    try {
        if (syncToDisk) context->save();
        else context->saveWithoutSync();
        return true;
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't save {}: {}", what, error.what());
        reportSaveFailure(error.what());
        return false;
    }
}

void UploadManager::reportSaveFailure(const std::string& error) {
    // A full disk or a damaged store: whoever shows the uploads must say
    // so, not report rows as done that the store does not keep.
    NotificationCenter::defaultCenter().post(UploadNotification::uploadStoreNotSaved, this,
                                             UserInfo{{UploadNotificationKey::error, error}});
}

void UploadManager::postRowNotification(const char* name, const std::shared_ptr<UploadEntity>& row) {
    NotificationCenter::defaultCenter().post(name, this, UserInfo{{UploadNotificationKey::upload, row}});
}

}  // namespace tolvane

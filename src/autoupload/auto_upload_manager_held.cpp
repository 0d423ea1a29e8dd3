// Held files asking whether their own copy arrived while they wait.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

std::vector<std::shared_ptr<AutoUploadMediaEntity>> AutoUploadManager::heldRecords() {
    requireMainThread("AutoUploadManager::heldRecords");
    FetchRequest request(AutoUploadMediaEntity::entityDescription());
    request.whereNotNil(AutoUploadMediaEntity::Attribute::resendNotBefore);
    try {
        return mainContext()->fetch<AutoUploadMediaEntity>(request);
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Could not read the held files: {}", error.what());
        return {};
    }
}

bool AutoUploadManager::runsFile(const std::string& path) const {
    return std::any_of(runs_.begin(), runs_.end(),
                       [&](const auto& entry) { return entry.second->asset->url().string() == path; });
}

std::optional<WallTime> AutoUploadManager::nextHeldCheckOf(const AutoUploadMediaEntity& record, WallTime now) {
    // Asked only while its hold lasts and nothing of it runs, never while
    // paused; once the hold is over the provider offers it again.
    const auto until = record.resendNotBefore();
    if (pause_ || !providerContext_ || !until || *until <= now || record.isUploaded()) return std::nullopt;
    const std::string path = record.localIdentifier();
    if (runsFile(path)) return std::nullopt;
    const auto& held = heldChecks_.try_emplace(path, HeldCheck{now}).first->second;
    if (held.awaited) return std::nullopt;
    return nextHeldCheck(held.since, held.asked, *until);
}

void AutoUploadManager::armHeldCheckTimer() {
    heldCheckTimer_.reset();
    const auto records = heldRecords();
    const WallTime now = currentClock().now();
    std::optional<WallTime> next;
    std::unordered_set<std::string> held;
    for (const auto& record : records) {
        held.insert(record->localIdentifier());
        const auto ask = nextHeldCheckOf(*record, now);
        if (ask && (!next || *ask < *next)) next = ask;
    }
    // A file whose hold ended starts afresh at its next hold.
    std::erase_if(heldChecks_, [&](const auto& entry) { return held.count(entry.first) == 0; });
    if (!next) return;
    const auto delay = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), *next - now);
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    heldCheckTimer_ = Timer::once(mainQueue(), delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto fired = std::move(self->heldCheckTimer_);
        self->askHeldFiles();
    });
}

void AutoUploadManager::askHeldFiles() {
    const WallTime now = currentClock().now();
    for (const auto& record : heldRecords()) {
        if (const auto ask = nextHeldCheckOf(*record, now); ask && *ask <= now) askHeldFile(record);
    }
    armHeldCheckTimer();
}

void AutoUploadManager::askHeldFile(const std::shared_ptr<AutoUploadMediaEntity>& record) {
    const std::string path = record->localIdentifier();
    auto& held = heldChecks_[path];
    // Counted as asked even when it cannot be: the next try waits longer.
    ++held.asked;
    auto asset = std::make_shared<FileMediaAsset>(std::filesystem::path(path), FileType::image);
    auto provider = std::find_if(providers_.begin(), providers_.end(), [&](const auto& candidate) {
        return asset->relativeDirectoryURL(candidate->folder()->url()).has_value();
    });
    auto user = signedInUser();
    if (provider == providers_.end() || !user || user->username().empty() || signInRefused()) return;
    auto galleryNames = galleryPath(*asset, *(*provider)->folder());
    const auto rootNodeUri = user->rootNodeUri();
    if (!galleryNames || !rootNodeUri || rootNodeUri->empty()) return;
    const std::string tag = autoUploadTagPrefix + std::to_string(nextRunNumber_++);
    // Its gallery as the file's own road finds it (resolved anew after a
    // restart; the files after it share it).
    auto resolution = resolveGallery(*rootNodeUri, std::move(*galleryNames), tag);
    // Asked by the version that went when the record knows it (in_flight.h,
    // rule 5): the copy that may cross is of that version.
    std::shared_ptr<FileMD5Provider> digest = asset;
    if (const auto went = record->changedSendMD5()) digest = std::make_shared<SentBytesDigest>(*went);
    const std::string fileName = fileNameOf(*asset);
    auto check = DetectDuplicateFileOperation::make({path, fileName, digest, user->username()}, resolution.gallery,
                                                    apiManager_.wrappedValue(), tag, autoUploadRunnableConditions());
    check->setQueuePriority(Operation::lowQueuePriority);
    if (resolution.creation) check->addDependency(resolution.creation);
    check->setShouldStartMainBlock(galleryKnownBy(resolution.creation));
    held.awaited = true;
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    check->setCompletionBlock([weak, weakCheck, path, gallery = resolution.gallery] {
        std::optional<DuplicateCheckResult> result;
        if (auto operation = weakCheck.lock()) result = operation->result();
        mainQueue().async([weak, path, gallery, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            // Deleted on the service (or full): the next file resolves it again.
            if (result && result->isFailure() && saysGalleryIsGone(result->error())) {
                if (auto node = gallery->node()) self->galleries_.forget(node->uri());
            }
            self->handleHeldCheck(path, result);
        });
    });
    logger().debug(LogSystem::autoBackup, "Asking whether the copy of held {} arrived.", fileName);
    if (resolution.isNewCreation) {
        resolution.creation->setQueuePriority(Operation::lowQueuePriority);
        networkManager_->addOperations({resolution.creation, check});
    } else {
        networkManager_->addOperation(check);
    }
}

void AutoUploadManager::handleHeldCheck(const std::string& path, const std::optional<DuplicateCheckResult>& result) {
    auto held = heldChecks_.find(path);
    // Cancelled with the others (a pause, a sign-out, the end): forgotten.
    if (held == heldChecks_.end()) return;
    held->second.awaited = false;
    auto record = AutoUploadMediaEntity::fetchExisting(std::filesystem::path(path), *mainContext());
    const bool stillHeld = record && nextHeldCheckOf(*record, currentClock().now());
    if (stillHeld && result && result->isSuccess() && result->value().isDuplicate) {
        // Asked by the version that went, it is at the service: no copy is
        // still crossing. Asked by the file as it is, only the record's own
        // copy (it is still marked) ends the hold; another file's waits for
        // the check after the hold. Either way the file's own road judges.
        const bool own = record->changedSendMD5() ||
                         endOfCheck(true, record->inFlightSince().has_value()) == CheckEnd::uploaded;
        if (own) {
            logger().debug(LogSystem::autoBackup, "{}: the version that went is at the service.",
                           lastPathComponent(path));
            endHold(*record);
            return;
        }
    }
    armHeldCheckTimer();
}

void AutoUploadManager::endHold(AutoUploadMediaEntity& record) {
    const std::string path = record.localIdentifier();
    record.setResendNotBefore(std::nullopt);
    heldChecks_.erase(path);
    saveMainContext("the released file");
    for (const auto& provider : providers_) {
        provider->invalidateListing();
        provider->endFailureWaits({std::filesystem::path(path)});
    }
    armHeldCheckTimer();
    requestScan();
}

}  // namespace tolvane

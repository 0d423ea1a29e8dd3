/*
 * Turns the application's services into the facts the menu is enabled and titled from, and carries
 * out the menu's commands on those services. The two fact readers and the commands check that they
 * run on the main thread. The debug-log copy reads the journal on a serial executor of its own and
 * hands the text back through the main queue. Store reads go through the data manager's main
 * context; a failed read is logged and counts as holding nothing, so the entries it feeds stay
 * disabled instead of the menu failing. selectionOf reduces the selection to a kind and a name,
 * and the upload counts come from the upload managers' tallies.
 */
#include "presentation/app_menu/app_menu_commands.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "autoupload/auto_upload_manager.h"
#include "autoupload/upload_scheduler.h"
#include "client/tolvane_urls.h"
#include "core/logging/log_system.h"
#include "platform/executor.h"
#include "platform/main_queue.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "transport/upload/uploading_item_status.h"
#include "uploads/upload_manager.h"

namespace tolvane {

namespace {

// The three statuses a row can end in. rowsWithCode matches a single status, so
// clearCompletedUploads fetches each one separately.
constexpr std::int16_t finishedCodes[] = {
    static_cast<std::int16_t>(TQUploadingItemStatus::success),
    static_cast<std::int16_t>(TQUploadingItemStatus::error),
    static_cast<std::int16_t>(TQUploadingItemStatus::canceled),
};

// A fetch of every upload row whose stored status equals code, compared as a 64-bit stored value.
FetchRequest rowsWithCode(std::int16_t code) {
    FetchRequest request(UploadEntity::entityDescription());
    request.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{code}));
    return request;
}

// A folder or gallery whose id is invalid or whose row is gone reads as other, and a missing name
// reads as empty. No item at all reads as none.
AppMenuSelection selectionOf(TNManagedObjectContext& context, const std::optional<SourceItem>& item) {
    using Kind = AppMenuSelection::Kind;
    if (!item) return {};
    if (const auto* folder = std::get_if<FolderItem>(&*item)) {
        auto row = folder->folder.isValid() ? context.existing<Folder>(folder->folder) : nullptr;
        return row ? AppMenuSelection{Kind::folder, row->name().value_or("")} : AppMenuSelection{Kind::other, {}};
    }
    if (const auto* gallery = std::get_if<GalleryItem>(&*item)) {
        auto row = gallery->gallery.isValid() ? context.existing<UploadAlbumEntity>(gallery->gallery) : nullptr;
        return row ? AppMenuSelection{Kind::gallery, row->name().value_or("")} : AppMenuSelection{Kind::other, {}};
    }
    // A section header counts as nothing chosen; a watched folder as other.
    if (std::holds_alternative<TopLevelItem>(*item)) return {};
    return {Kind::other, {}};
}

// The log's own executor: reading the journal may take a while, and the
// main thread never waits for it. Never destroyed, as it may still run
// while the process exits.
SerialExecutor& logCopyExecutor() {
    // A function-local static, so it is created once, on first use, even when several threads ask
    // at the same moment.
    static auto* executor = new SerialExecutor("com.Tolvane.copyDebugLogs");
    return *executor;
}

}  // namespace

bool appMenuSignedIn(const ApplicationServices& services) {
    // From memory: the menus and the tray ask on every opening and upload
    // notification, and the main thread never waits for the keyring or the
    // store (SignedInFacts).
    if (services.signedInFacts) return services.signedInFacts->current().signedIn;
    // Without the snapshot service, the user manager's current user id decides. With neither
    // service, nobody counts as signed in.
    return services.userManager && services.userManager->currentUserObjectID().has_value();
}

// Leaves the selection, the counts and hasRootFolder at their defaults. A missing manager leaves
// its pause reading false, and a missing auto-upload manager leaves autoUploadsIdle true.
AppMenuFacts readAppMenuPauseFacts(const ApplicationServices& services) {
    requireMainThread("readAppMenuPauseFacts");
    AppMenuFacts facts;
    facts.signedIn = appMenuSignedIn(services);
    if (services.uploadManager) {
        facts.manualPaused = services.uploadManager->pause().has_value();
        facts.hasActiveUploads = services.uploadManager->hasActiveUploads();
    }
    if (services.autoUploadManager) {
        facts.autoPaused = services.autoUploadManager->pause().has_value();
        // Idle means the watched folders have nothing to pause, so they alone cannot enable the
        // pause entry.
        facts.autoUploadsIdle = !services.autoUploadManager->hasWorkToPause();
    }
    return facts;
}

AppMenuFacts readAppMenuFacts(const ApplicationServices& services, const std::optional<SourceItem>& selection) {
    requireMainThread("readAppMenuFacts");
    AppMenuFacts facts = readAppMenuPauseFacts(services);
    // The snapshot answers hasRootFolder from memory. Without it, the user manager's root folder
    // ids are asked below.
    std::optional<SignedInFacts::Snapshot> account;
    if (services.signedInFacts) account = services.signedInFacts->current();
    if (services.uploadManager) {
        // Negative tallies are clamped to zero before the cast, so a -1 never turns into a huge
        // size_t.
        facts.failedUploads = static_cast<std::size_t>(std::max(0, services.uploadManager->failedUploadCount()));
    }
    if (services.autoUploadManager) {
        facts.givenUpWatchedFiles =
            static_cast<std::size_t>(std::max<std::int64_t>(0, services.autoUploadManager->givenUpFileCount()));
    }
    // Signed out or without a store, the selection stays none and hasRootFolder stays false. The
    // pauses and failure counts already read are kept.
    if (!facts.signedIn || !services.dataManager) return facts;
    facts.hasRootFolder = account ? account->hasRootFolder : !services.userManager->rootFolderObjectIDs().empty();
    try {
        auto context = services.dataManager->mainContext();
        facts.selection = selectionOf(*context, selection);
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::app, "The menu's facts could not be read: {}", error.what());
        // Other disables the creation entries and the upload entry, since those need a folder, a
        // gallery or nothing selected.
        facts.selection = {AppMenuSelection::Kind::other, {}};
    }
    // The store's tally, not a count of the rows: the menus and the tray
    // ask after every upload notification, and a count of the finished
    // rows grew with every file the drain sent.
    if (services.uploadManager) facts.finishedUploads = services.uploadManager->finishedUploadCount();
    return facts;
}

std::size_t clearCompletedUploads(const ApplicationServices& services) {
    requireMainThread("clearCompletedUploads");
    // Without a store or an upload manager, nothing is cleared and zero is returned.
    if (!services.dataManager || !services.uploadManager) return 0;
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        auto context = services.dataManager->mainContext();
        // One fetch per finished status. The rows are all gathered before anything is cleared, so
        // a throw from any fetch clears nothing.
        for (const auto code : finishedCodes) {
            for (auto& row : context->fetch<UploadEntity>(rowsWithCode(code))) rows.push_back(std::move(row));
        }
    } catch (const std::exception&) {
        TNLogger::shared().error(LogSystem::app, "failed to fetch upload entities!");
        return 0;
    }
    // Nothing finished, so the upload manager is not called at all.
    if (rows.empty()) return 0;
    services.uploadManager->clearUploads(rows, ScreenName::mainMenu);
    return rows.size();
}

void retryAllUploadAlbums(const ApplicationServices& services) {
    requireMainThread("retryAllUploadAlbums");
    if (services.uploadManager) services.uploadManager->retryAllFailed(services.uploadManager->destinationAlbums());
    // The watched folders' files given up go again too.
    if (services.autoUploadManager) services.autoUploadManager->retryGivenUpFiles();
}

void pauseOrResumeUploads(const ApplicationServices& services) {
    requireMainThread("pauseOrResumeUploads");
    // All three services are needed; if any is missing, the command does nothing.
    if (!services.uploadScheduler || !services.uploadManager || !services.autoUploadManager) return;
    // E.g. manual paused and watched folders running: bothPaused is false, so setUserPaused(true)
    // asks for a pause. Only when both roads are paused does setUserPaused(false) resume.
    const bool bothPaused = services.uploadManager->pause().has_value() && services.autoUploadManager->pause().has_value();
    services.uploadScheduler->setUserPaused(!bothPaused);
}

const std::vector<std::string>& debugLogCategories() {
    // Built once. The first five names and the throughput name are literal category names; the
    // others come from the log systems, in the order the copy takes them.
    static const std::vector<std::string> names = {
        "☁️ Detect Duplicate Operation",
        "📡 Network Manager",
        "⬆️ Upload Session Manager",
        "⬆️ Upload Operation",
        "☁️ TQUploading",
        LogSystem::app.categoryName,
        LogSystem::ui.categoryName,
        LogSystem::autoBackup.categoryName,
        LogSystem::mediaProvider.categoryName,
        LogSystem::node.categoryName,
        LogSystem::folderManager.categoryName,
        LogSystem::fileAccess.categoryName,
        LogSystem::network.categoryName,
        LogSystem::uploadManager.categoryName,
        LogSystem::uploadScheduler.categoryName,
        LogSystem::ratingsPrompt.categoryName,
        LogSystem::machineLearning.categoryName,
        "⏱️ Throughput",
        DefaultLogs::global.categoryName,
    };
    return names;
}

std::string debugLogText(const std::vector<LogMessage>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) text += '\n';
        // Flooring to whole seconds drops the fraction, so an entry at 15:04:05.9 prints as
        // 15:04:05. gmtime gives UTC, which is why the zone is a fixed +0000.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(entry.date);
        text += fmt::format("{:%Y-%m-%d %H:%M:%S} +0000 ", fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)));
        text += entry.message;
    }
    return text;
}

void copyDebugLogsAsync(std::function<void(std::string text)> deliver) {
    // The 24 hours are measured from the clock when the command is given, not when the executor
    // gets to it, so a copy that waits in the queue still covers the day before the command.
    const auto since = currentClock().now() - std::chrono::hours(24);
    logCopyExecutor().async([since, deliver = std::move(deliver)]() mutable {
        std::string text;
        try {
            // get() waits on this executor's thread for the fetch. A throw leaves the text empty,
            // and that empty text is still delivered.
            text = debugLogText(TNLogger::shared().fetchLogs(since, debugLogCategories()).get().entries);
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::app, "The log could not be read for copying: {}", error.what());
        }
        mainQueue().async([text = std::move(text), deliver = std::move(deliver)] {
            // A null deliver is tolerated: the log is still read, and its text is dropped.
            if (deliver) deliver(text);
        });
    });
}

std::string aboutVersionText(const std::string& bundleIdentifier, const std::string& shortVersion,
                             const std::string& build) {
    // Matched by substring, and the first mark is checked first, so an identifier holding both
    // gets the first label. These two forms never show the build.
    if (bundleIdentifier.find("Lumadesk") != std::string::npos) return "Version " + shortVersion + " \u2022 Direct";
    if (bundleIdentifier.find("OSX") != std::string::npos) return "Version " + shortVersion + " \u2022 App Store";
    return build.empty() ? "Version " + shortVersion : "Version " + shortVersion + " (" + build + ")";
}

// The help host is the service's domain with a help prefix, followed by a trailing slash.
std::string onlineSupportAddress() { return "https://help." + TolvaneURLs::domain() + "/"; }

std::string storageProductAddress() { return TolvaneURLs::secureBase() + "/features/raw-photo-storage-management"; }

}  // namespace tolvane

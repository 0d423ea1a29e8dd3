// "Retry Failures" on a gallery of 4,000 upload rows, 400 of them failed,
// with the gallery's pane open (its source regroups on "uploadsQueued") and
// the upload manager running on an unreachable network (the pump starts
// its five rows, whose transfers wait):
//   set:  retryAllFailed() of the gallery until the main queue is idle (the
//         pane's listing, read off the main thread, is waited for apart);
//   one:  one row's retry from its tile, the same way.
// Reference, in the same run: plain SQLite putting the same 400 rows back
// in one transaction. Each figure is the best of three runs; one
// "key value" per line:
//   rows, failed, set_ms, one_ms, reference_set_ms, ratio_set
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_manager.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/sqlite_connection.h"
#include "transport/network/application_power_manager.h"
#include "uploads/file_upload_maker.h"
#include "uploads/upload_manager.h"

namespace {

using namespace tolvane;

// failedRow marks every tenth row, since 4000 / 400 = 10: indices 0, 10, …, 3990, which makes
// exactly 400 failed rows.
constexpr int kRows = 4000;
constexpr int kFailed = 400;
const std::string kAlbumUri = "/api/v2/album/Bench";
const std::string kUser = "bench";

// Each index gives a distinct path. For example, row 7 gives IMG_100007.JPG.
std::string fileOf(int i) { return "/home/user/Pictures/2026/holiday/IMG_" + std::to_string(100000 + i) + ".JPG"; }
bool failedRow(int i) { return i % (kRows / kFailed) == 0; }

// Wall-clock milliseconds of one call to work.
double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Stands in for the pane's grid: on each callback it reads what a grid would read. sink adds up
// the values read, so each callback's reads take place.
class CountingPane final : public UploadDataSourceDelegate {
public:
    void reload() override { ++reloads; }
    void refreshItemStatus(UploadIndexPath path, UploadDataSource& source) override {
        sink += static_cast<int>(source.uploadStatus(path).kind);
    }
    void moveItem(UploadIndexPath, UploadIndexPath to, UploadDataSource& source) override {
        for (int s = 0; s < source.numberOfSections(); ++s) sink += source.sectionHeader(s).label.size();
        sink += static_cast<int>(source.uploadStatus(to).kind);
    }
    void applyThumbnail(std::shared_ptr<const ThumbnailImage>, const FileMediaAsset&, UploadIndexPath) override {}
    int reloads = 0;
    std::size_t sink = 0;
};

// Answers the built-in defaults at once: classification costs no waiting.
class DefaultLimits final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return nullptr; }
    void clearCache() override {}
};

// Saved in one save: an authenticated user, the album with node id N1, and kRows upload rows. Each
// row has a unique identifier made from its path and the album uri, and a start date that
// increases with the index.
void fill(TNManagedObjectContext& context) {
    UserRecordValues user;
    user.uri = "/api/v2/user/" + kUser;
    user.username = kUser;
    UserEntity::createOrUpdate(user, context)->setAuthenticated(true);
    auto album = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, true, context);
    album->setName("Holiday");
    album->setNodeID("N1");
    for (int i = 0; i < kRows; ++i) {
        auto upload = context.insertNew<UploadEntity>();
        upload->setSourceFileURL(fileOf(i));
        upload->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(fileOf(i), kAlbumUri));
        upload->setAlbum(album);
        upload->setDateStarted(800000000.0 + i);
        upload->setRawStatus(failedRow(i) ? UploadCode::error : UploadCode::success);
        if (failedRow(i)) upload->setErrorMessage(std::string("The connection was lost."));
    }
    context.save();
}

// Waits until the pane shows the listing of the last reload, read off the
// main thread (not a figure here).
void showListing(UploadAlbumDataSource& source) {
    // Records the applied-listings counter first and then waits for it to rise, so it needs a
    // reload issued before it is called. It throws if runUntil gives up.
    const auto shown = source.appliedListings();
    if (!mainQueue().runUntil([&] { return source.appliedListings() > shown; })) {
        throw std::runtime_error("the gallery's rows were not shown");
    }
}

// The failed rows failed again, with nothing in flight.
void failAgain(UploadManager& manager, UploadAlbumEntity& gallery, TNManagedObjectContext& context,
               UploadAlbumDataSource& source) {
    // Pausing first keeps transfers from changing rows while they are rewritten. Every row that is
    // not a success, including rows a retry has just restarted, goes back to error. Then the save,
    // reload, unpause and wait for the listing restore the starting state before the next timed
    // run.
    manager.setPause(UploadPause::userRequested());
    for (const auto& row : gallery.uploads()) {
        if (row->rawStatus() != UploadCode::success) {
            row->setRawStatus(UploadCode::error);
            row->setErrorMessage(std::string("The connection was lost."));
        }
    }
    context.save();
    source.reloadUploads();
    manager.setPause(std::nullopt);
    mainQueue().runPending();
    showListing(source);
}

// Times one transaction holding a single UPDATE on the table the store wrote. The second UPDATE,
// run outside the timing, puts the rows back so the next call finds them again.
double referenceSet(const std::filesystem::path& file) {
    SqliteConnection connection(file, false);
    const double elapsed = milliseconds([&] {
        connection.execute("BEGIN");
        auto& update = connection.prepare(
            R"(UPDATE "UploadEntity" SET "rawStatus" = 0, "errorMessage" = NULL, "rawDateFinished" = 0 )"
            R"(WHERE "rawStatus" = 5)");
        update.step();
        connection.execute("COMMIT");
    });
    connection.execute(R"(UPDATE "UploadEntity" SET "rawStatus" = 5 WHERE "rawStatus" = 0)");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        TNLogger::shared().setMinimumLevel(LogLevel::error);
        mainQueue().adoptCurrentThread();
        const std::filesystem::path file = std::filesystem::path(argv[1]) / "retry.sqlite";
        auto store = DataManager::open(file);
        auto context = store->mainContext();
        fill(*context);

        Dependencies::Container container;
        container.registerDependency(store);
        container.registerDependency(context, "mainContext");
        container.registerDependency(std::make_shared<NetworkManager>(
            std::make_shared<ManualNetworkReachability>(ReachabilityConnection::unavailable),
            std::make_shared<ApplicationPowerManager>()));
        auto limits = std::make_shared<UploadLimitsManager>(std::make_shared<DefaultLimits>());
        container.registerDependency(limits, "UploadLimitsManager");
        container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(TQAPIManager::create({})), "apiNodeStore");
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>()));
        auto manager = UploadManager::create(nullptr, container);

        // The same album entity that fill saved, found again by its uri.
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, false, *context);
        UploadAlbumDataSourceServices services;
        services.uploadManager = manager;
        services.dataManager = store;
        services.classifyFile = makeSignedInFileClassifier(limits, context);
        auto source = UploadAlbumDataSource::create(gallery, services);
        auto pane = std::make_shared<CountingPane>();
        source->setDelegate(pane);
        source->reloadUploads();
        showListing(*source);

        // Each figure starts at 1e9 ms and keeps the smallest of three runs.
        double set = 1e9, one = 1e9, reference = 1e9;
        for (int run = 0; run < 3; ++run) {
            failAgain(*manager, *gallery, *context, *source);
            // The timed span covers the retry call and the main-queue work it posts. The pane's
            // listing is waited for afterwards, outside the timing.
            set = std::min(set, milliseconds([&] {
                manager->retryAllFailed({gallery});
                mainQueue().runPending();
            }));
            showListing(*source);
            // Section 3 is treated as the failed rows: after a full retry it must be empty, and
            // its first row is the one retried from its tile.
            if (source->numberOfItems(3) != 0) throw std::runtime_error("failed rows are left");
            failAgain(*manager, *gallery, *context, *source);
            auto row = source->row({3, 0});
            if (!row) throw std::runtime_error("no failed row");
            one = std::min(one, milliseconds([&] {
                manager->retryUpload(row);
                mainQueue().runPending();
            }));
        }
        // The manager is paused and released along with the source, and the queue is drained. Then
        // the context and store are released, so nothing of the store is held when referenceSet
        // opens the file directly.
        manager->setPause(UploadPause::userRequested());
        source.reset();
        manager.reset();
        mainQueue().runPending();
        context.reset();
        store.reset();
        for (int run = 0; run < 3; ++run) reference = std::min(reference, referenceSet(file));

        // ratio_set is set / reference. For example, 30 ms against 3 ms prints 10.00.
        std::printf("rows %d\nfailed %d\nset_ms %.2f\none_ms %.2f\nreference_set_ms %.2f\nratio_set %.2f\n", kRows,
                    kFailed, set, one, reference, set / reference);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}

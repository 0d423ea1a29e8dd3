// A folder of FILES photos imported into one gallery, with the window's
// readers of the queue open, until the queue has drained against the
// in-process stand-in (real HTTPS, duplicate check and upload per file).
// Headless: the upload manager and, on the main queue as the window has
// them, the gallery's pane source (UploadAlbumDataSource over a pane that
// reads the moved tile and the section headers), its status bar
// (makeGalleryStatusAccessory), the tray's line (failed count, the galleries
// with uploads and each one's work state, as statusLineInputs reads them)
// and the source list's pie (the gallery's work state), each read on the
// main queue's turn after the notification as the window reads them, while
// the drain's changes are unsaved. No widgets are drawn: the figure is what
// the engine gives the window's thread; the window itself is measured by
// bench/window_drain_vs_command.sh.
//
// The main queue runs task by task here, each one timed: a turn is one task
// with everything its notifications set off. Prints the slowest turn and
// the 99th percentile while the queue drains (goal: under 16 ms), the total
// time, files per second, and the same for a queue of SMALL files in the
// same run as the reference (the slowest turn should not grow with the
// queue). TOLVANE_BENCH_SHOW_TURNS_OVER=<ms> names the task of every turn
// slower than that; a drain that does not upload every file prints where
// the rest went.
//
//   gallery_import_drain_bench [FILES [SMALL [KIB]]]   (10000, 1000, 20)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "platform/notification_center.h"
#include "presentation/upload_pane/gallery_pane_actions.h"
#include "presentation/upload_pane/status_accessory_factories.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "upload_bench_kit.h"
#include "uploads/file_upload_maker.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_notifications.h"

using namespace tolvane;
using namespace tolvane::bench;

namespace {

// The main queue handed to this loop, so each task can be timed alone.
class TimedMainQueue {
public:
    TimedMainQueue() {
        mainQueue().bindPoster([this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            arrived_.notify_one();
        });
    }
    ~TimedMainQueue() { mainQueue().bindPoster({}); }

    // Runs tasks until `done`, each timed; waiting for work is not a turn.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!arrived_.wait_for(lock, std::chrono::seconds(1), [this] { return !tasks_.empty(); })) continue;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            const auto start = std::chrono::steady_clock::now();
            const char* kind = task.target_type().name();
            const auto before = threadUsage();
            task();
            turns_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            const auto after = threadUsage();
            // The task's type names the lambda that posted it (c++filt reads
            // it): which road made the slow turn.
            if (showSlowerThan_ > 0 && turns_.back() > showSlowerThan_) {
                std::printf("  slow turn %.1f ms (turn %zu; on the processor %.1f ms, waited %ld times, preempted %ld "
                            "times): %s\n",
                            turns_.back(), turns_.size(), after.processorMs - before.processorMs,
                            after.waits - before.waits, after.preemptions - before.preemptions, kind);
            }
        }
    }
    std::vector<double> takeTurns() { return std::exchange(turns_, {}); }

private:
    // What the main thread spent of a turn on the processor, and how often
    // it gave the processor up (waiting: a lock, the disk) or lost it to
    // another thread: a slow turn is work, waiting or a loaded machine.
    struct Usage {
        double processorMs = 0;
        long waits = 0;
        long preemptions = 0;
    };
    static Usage threadUsage() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        timespec processor{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &processor);
        return {processor.tv_sec * 1e3 + processor.tv_nsec / 1e6, usage.ru_nvcsw, usage.ru_nivcsw};
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> tasks_;
    std::vector<double> turns_;
    // TOLVANE_BENCH_SHOW_TURNS_OVER=<ms> prints each slower turn's task.
    const double showSlowerThan_ = std::getenv("TOLVANE_BENCH_SHOW_TURNS_OVER")
                                       ? std::atof(std::getenv("TOLVANE_BENCH_SHOW_TURNS_OVER"))
                                       : 0.0;
};

class DefaultLimits final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return nullptr; }
    void clearCache() override {}
};

// The pane's grid: what it reads when a tile moves or changes.
class ReadingPane final : public UploadDataSourceDelegate {
public:
    void reload() override { ++reloads; }
    void refreshItemStatus(UploadIndexPath path, UploadDataSource& source) override {
        sink += static_cast<std::size_t>(source.uploadStatus(path).kind);
    }
    void moveItem(UploadIndexPath, UploadIndexPath to, UploadDataSource& source) override {
        for (int s = 0; s < source.numberOfSections(); ++s) sink += source.sectionHeader(s).label.size();
        sink += static_cast<std::size_t>(source.uploadStatus(to).kind);
    }
    void applyThumbnail(std::shared_ptr<const ThumbnailImage>, const FileMediaAsset&, UploadIndexPath) override {}
    int reloads = 0;
    std::size_t sink = 0;
};

struct Drain {
    double totalSeconds = 0;
    double slowestTurn = 0;
    double p99Turn = 0;
    std::size_t turns = 0;
    int succeeded = 0;
};

Drain importAndDrain(UploadBenchKit& kit, const BenchFiles& files, int count, const std::string& label) {
    const std::string nodeID = "bench-window-" + label;
    const std::string galleryUri = "/api/v2/node/" + nodeID;
    standin::duplicatesPresetsArea(kit.server())->addAlbum(nodeID);

    auto store = DataManager::open(kit.work() / ("Window-" + label + ".sqlite"));
    auto context = store->mainContext();
    UserRecordValues user;
    user.uri = "/api/v2/user/bench";
    user.username = "bench";
    UserEntity::createOrUpdate(user, *context)->setAuthenticated(true);
    auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(galleryUri, true, *context);
    gallery->setName("Card");
    gallery->setNodeID(nodeID);
    context->save();

    Dependencies::Container container;
    container.registerDependency(store);
    container.registerDependency(context, "mainContext");
    container.registerDependency(std::make_shared<NetworkManager>(
        std::make_shared<ManualNetworkReachability>(ReachabilityConnection::wifi), std::make_shared<ApplicationPowerManager>()));
    auto limits = std::make_shared<UploadLimitsManager>(std::make_shared<DefaultLimits>());
    container.registerDependency(limits, "UploadLimitsManager");
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(TQAPIManager::shared()), "apiNodeStore");
    container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>()));
    auto manager = UploadManager::create(nullptr, container);

    // What the window keeps open on this gallery.
    UploadAlbumDataSourceServices services;
    services.uploadManager = manager;
    services.dataManager = store;
    services.classifyFile = makeSignedInFileClassifier(limits, context);
    auto source = UploadAlbumDataSource::create(gallery, services);
    auto pane = std::make_shared<ReadingPane>();
    source->setDelegate(pane);
    source->reloadUploads();
    auto statusBar = makeGalleryStatusAccessory(manager, gallery, GalleryPaneActions{});
    std::size_t shown = 0;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<ScopedObserver> windowReaders;
    // As the window reads them: on the main queue's turn after the
    // notification (the tray's line and the pie are refreshed there, once
    // for the notifications of one turn), where the main context holds the
    // drain's unsaved changes, not inside the post, where it may not yet.
    bool readQueued = false;
    auto readAsTheWindowDoes = [&] {
        readQueued = false;
        // The tray's line and its pause entry.
        shown += static_cast<std::size_t>(manager->failedUploadCount());
        for (const auto& album : manager->destinationAlbums()) shown += manager->workStateForAlbum(*album).completed;
        shown += manager->hasActiveUploads() ? 1 : 0;
        // The source list's pie.
        shown += manager->workStateForAlbum(*gallery).total;
    };
    for (const char* name : {UploadNotification::uploadsQueued, UploadNotification::uploadStarted,
                             UploadNotification::uploadCompleted, UploadNotification::uploadsCleared}) {
        windowReaders.emplace_back(center, center.addObserver(name, [&](const Notification&) {
            if (readQueued) return;
            readQueued = true;
            mainQueue().async(readAsTheWindowDoes);
        }));
    }

    TimedMainQueue timed;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < count; ++i) assets.push_back(std::make_shared<FileMediaAsset>(files.paths[static_cast<std::size_t>(i)], FileType::image));
    bool queued = false;
    const auto start = std::chrono::steady_clock::now();
    manager->setPause(std::nullopt);
    manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), galleryUri),
                          [&](const QueueUploadsOutcome&) { queued = true; });
    timed.runUntil([&] { return queued && manager->runningRowCount() == 0 && !manager->hasActiveUploads(); });
    Drain drain;
    drain.totalSeconds = secondsSince(start);
    auto turns = timed.takeTurns();
    std::sort(turns.begin(), turns.end());
    drain.turns = turns.size();
    drain.slowestTurn = turns.empty() ? 0 : turns.back();
    drain.p99Turn = turns.empty() ? 0 : turns[turns.size() * 99 / 100];
    drain.succeeded = manager->workStateForAlbum(*gallery).completed;
    if (drain.succeeded != count) {
        // Where the others went: their statuses and messages.
        std::map<int, int> codes;
        std::map<std::string, int> messages;
        for (const auto& row : context->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
            ++codes[row->rawStatus()];
            if (row->errorMessage()) ++messages[*row->errorMessage()];
        }
        for (const auto& [code, rows] : codes) std::printf("  status %d: %d rows\n", code, rows);
        for (const auto& [message, rows] : messages) std::printf("  '%s': %d rows\n", message.c_str(), rows);
    }
    manager->setPause(UploadPause::userRequested());
    windowReaders.clear();
    statusBar.reset();
    source.reset();
    manager.reset();
    mainQueue().runPending();
    return drain;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc >= 2 ? std::atoi(argv[1]) : 10000;
    const int small = argc >= 3 ? std::atoi(argv[2]) : 1000;
    const std::size_t size = static_cast<std::size_t>(argc >= 4 ? std::atoi(argv[3]) : 20) * 1024;
    if (count <= 0 || small <= 0 || small > count || size < 16) return 2;
    TNLogger::shared().setMinimumLevel(LogLevel::error);
    mainQueue().adoptCurrentThread();
    UploadBenchKit kit({}, "window-drain-bench");
    if (!kit.ready()) return 1;
    const auto files = kit.writeFiles("files", count, size, size);

    std::printf("files        %d and %d of %zu KiB into one gallery, the pane, its bar, the tray line and the pie open\n",
                small, count, size >> 10);
    bool ok = true;
    for (const int n : {small, count}) {
        const auto drain = importAndDrain(kit, files, n, std::to_string(n));
        ok = ok && drain.succeeded == n;
        std::printf("%6d files  total %.2f s (%.0f files/s), %zu turns, slowest turn %.2f ms, 99th percentile %.2f ms, "
                    "uploaded %d (goal: slowest under 16 ms)\n",
                    n, drain.totalSeconds, n / drain.totalSeconds, drain.turns, drain.slowestTurn, drain.p99Turn,
                    drain.succeeded);
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}

// The window's file chooser over a folder of many files, all picked, and
// its Upload button pressed, over a gallery's upload pane as the window has
// it: the upload roads (opened for the gallery as its status bar's add
// button opens them), the upload manager on a store of its own (paused, so
// nothing is sent), the gallery's pane source from the window's factory,
// and the pane with its grid, status bar and thumbnails. The main queue
// runs in Qt's event loop as the window binds it. Each round picks the
// folder into a gallery of its own, empty before the press. Per round:
//   held:   the main thread's time from the press until the chooser has
//           closed and the events the press queued have run (the names
//           leave it as text, made into paths by the intake; the chooser
//           is kept, hidden, for the next opening);
//   rows:   from the press until the pane's source holds the first rows;
//   tiles:  from the press until the grid's first paint that shows tiles of
//           the picked files has ended ("began" is when that paint began);
//   all:    from the press until the source holds every picked file.
// The reference is the same folder's names read into a sorted list of paths,
// so the printed ratios say what the window adds. Medians of the rounds; the
// first round's first tiles are printed too, as a session's first Upload
// meets a heap that has not yet grown to hold the names (later rounds reuse
// what earlier ones freed). Upload is pressed once the chooser has listed
// and sorted the folder, as a person picks from a list that has settled.
// Each round's figures go to standard error with the press's time on the
// monotonic clock, to cut a profile to it: `perf record -k CLOCK_MONOTONIC`,
// then `perf report --time START,END`.
//
// tolvane_file_chooser_bench FILES [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "core/dependencies/dependencies.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "presentation/application_services.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/upload_roads.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "presentation/upload_pane/upload_data_source_factory.h"
#include "shell/main_queue_binding.h"
#include "shell/source_actions/window_upload_host.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/file_upload_maker.h"
#include "uploads/upload_manager.h"

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Runs Qt's loop (and with it the main queue) until `done`, or fails after
// a minute. What `done` reads changes only in the loop's events, so it is
// asked after each pass; the loop sleeps while the work is on other threads
// (a ticking timer wakes it to look at the clock).
template <typename Done>
void runUntil(Done done, const char* what) {
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.start(100);
    while (!done()) {
        if (waited.elapsed() > 60'000) fail(what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Answers the built-in defaults at once, as a cached answer would.
class DefaultLimits final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return nullptr; }
    void clearCache() override {}
};

// The grid's first paint that shows a tile of a file under `folder`: when
// it began and when it ended, on the round's timer. Once armed, each paint
// of the grid is delivered from here, so that its end is known, until that
// one has been seen; before, paints pass untouched.
class FirstTilesPaint final : public QObject {
public:
    FirstTilesPaint(shell::UploadGridView& grid, std::string folder) : grid_(grid), folder_(std::move(folder)) {
        grid.viewport()->installEventFilter(this);
    }
    void arm(const QElapsedTimer& timer) {
        timer_ = &timer;
        began_ = ended_ = -1;
    }
    bool painted() const { return ended_ >= 0; }
    double began() const { return began_; }
    double ended() const { return ended_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_ || !timer_ || painted()) return false;
        const double began = msSince(*timer_);
        inside_ = true;
        QCoreApplication::sendEvent(watched, event);
        inside_ = false;
        if (showsPickedTile()) {
            began_ = began;
            ended_ = msSince(*timer_);
        }
        return true;
    }

private:
    bool showsPickedTile() const {
        for (const auto& path : grid_.visibleTiles()) {
            const auto* content = grid_.visibleContent(path);
            if (content && content->asset && content->asset->urlText().starts_with(folder_)) return true;
        }
        return false;
    }

    shell::UploadGridView& grid_;
    std::string folder_;
    const QElapsedTimer* timer_ = nullptr;
    bool inside_ = false;
    double began_ = -1;
    double ended_ = -1;
};

// What the window holds: the store, the upload manager, the signed-in
// account, the roads and the pane.
struct Window {
    Dependencies::Container container;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<UploadLimitsManager> limits;
    std::shared_ptr<UploadManager> uploads;
    std::shared_ptr<SignedInUploadAccount> account;
    std::shared_ptr<shell::WindowUploadHost> host;
    std::shared_ptr<UploadRoads> roads;
    ApplicationServices services;
    shell::UploadPane* pane = nullptr;
    std::shared_ptr<shell::QtThumbnailProvider> thumbnails = std::make_shared<shell::QtThumbnailProvider>();

    void open(const fs::path& storeFile, QMainWindow& window) {
        // Signed in: a token as the keyring would hand it (no keyring here).
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(OAuthCredential{"key", "secret"}); });
        store = DataManager::open(storeFile);
        auto context = store->mainContext();
        UserRecordValues user;
        user.uri = "/api/v2/user/bench";
        user.username = "bench";
        UserEntity::createOrUpdate(user, *context)->setAuthenticated(true);
        context->save();

        container.registerDependency(store);
        container.registerDependency(context, "mainContext");
        container.registerDependency(std::make_shared<NetworkManager>(
            std::make_shared<ManualNetworkReachability>(ReachabilityConnection::unavailable),
            std::make_shared<ApplicationPowerManager>()));
        limits = std::make_shared<UploadLimitsManager>(std::make_shared<DefaultLimits>());
        container.registerDependency(limits, "UploadLimitsManager");
        container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(TQAPIManager::create({})), "apiNodeStore");
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>()));
        uploads = UploadManager::create(nullptr, container);
        uploads->setPause(UploadPause::userRequested());

        account = SignedInUploadAccount::create(store, limits);
        runUntil([&] { return !account->isLoading() && account->username(); }, "nobody was signed in");

        pane = new shell::UploadPane;
        pane->setAccessoryFactory(shell::makeUploadPaneStatusBar);
        window.setCentralWidget(pane);
        host = std::make_shared<shell::WindowUploadHost>(&window);
        UploadRoads::Services roadServices;
        roadServices.uploadManager = uploads;
        roadServices.uploadLimitsManager = limits;
        roadServices.dataManager = store;
        roadServices.account = account;
        roads = UploadRoads::create(roadServices, host);
        services.dataManager = store;
        services.uploadManager = uploads;
        services.uploadLimitsManager = limits;
    }

    // A new empty gallery shown in the pane, its first (empty) listing in.
    GalleryItem showNewGallery(int round) {
        auto context = store->mainContext();
        const std::string node = "bench" + std::to_string(round);
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/api/v2/album/" + node, true, *context);
        gallery->setName("Picked " + std::to_string(round));
        gallery->setNodeID(node);
        context->save();
        const GalleryItem item{gallery->objectID()};
        UploadDataSourceHooks hooks;
        hooks.thumbnails = thumbnails;
        auto source = makeUploadDataSource(services, hooks, item);
        auto album = std::dynamic_pointer_cast<UploadAlbumDataSource>(source);
        if (!album) fail("the pane's factory made no gallery source");
        pane->setDataSource(source);
        runUntil([&] { return album->appliedListings() > 0; }, "the empty gallery was not listed");
        return item;
    }

    std::size_t rowsShown() const {
        const auto& source = pane->dataSource();
        std::size_t rows = 0;
        for (int section = 0; section < source->numberOfSections(); ++section) {
            rows += static_cast<std::size_t>(source->numberOfItems(section));
        }
        return rows;
    }
};

// Until the chooser's list shows all files and has sorted them. Its model
// fills on a thread of its own and sorts what came in on the main thread
// once the last batch has landed: pressed before that sort, the press would
// be charged with it (70 ms of the main thread at 10,000 files), though it
// is the chooser's own listing, which a person sees settle before picking.
QListView* listedChooser(shell::WindowUploadHost& host, const fs::path& folder, int files) {
    runUntil([&] { return host.chooser() != nullptr; }, "no chooser opened");
    QPointer<QFileDialog> chooser = host.chooser();
    auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
    auto* model = list ? list->model() : nullptr;
    if (!model) fail("the chooser has no list");
    // The window keeps its chooser between openings, so after the first
    // round the folder is listed and sorted already.
    const QString wanted = QString::fromStdString(folder.string());
    bool sorted = chooser->directory().absolutePath() == wanted && model->rowCount(list->rootIndex()) >= files;
    const auto inserted = QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { sorted = false; });
    const auto laidOut = QObject::connect(model, &QAbstractItemModel::layoutChanged, [&] { sorted = true; });
    if (!sorted) chooser->setDirectory(wanted);
    runUntil([&] { return sorted && model->rowCount(list->rootIndex()) >= files; },
             "the chooser did not list the folder");
    QObject::disconnect(inserted);
    QObject::disconnect(laidOut);
    return list;
}

struct Round {
    double held = 0;
    double rows = 0;
    double tilesBegan = 0;
    double tiles = 0;
    double all = 0;
};

Round pressUpload(Window& window, FirstTilesPaint& paint, const fs::path& folder, int files, int round) {
    const GalleryItem gallery = window.showNewGallery(round);
    window.roads->uploadMedia(gallery, std::nullopt, ScreenName::accessoryBar);
    QListView* list = listedChooser(*window.host, folder, files);
    list->selectAll();
    QCoreApplication::processEvents();

    Round times;
    QElapsedTimer timer;
    timer.start();
    // The clock perf stamps its samples with (perf record -k CLOCK_MONOTONIC),
    // so a profile can be cut to the press and what follows it.
    const double pressedAt = monotonicSeconds();
    paint.arm(timer);
    static_cast<QDialog*>(window.host->chooser())->accept();
    const double pressed = msSince(timer);
    // What the press queued on the main thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    times.held = msSince(timer);
    std::fprintf(stderr, "  press %.1f ms, the events after it %.1f ms\n", pressed, times.held - pressed);

    runUntil(
        [&] {
            const double now = msSince(timer);
            const std::size_t shown = window.rowsShown();
            if (times.rows == 0 && shown > 0) times.rows = now;
            if (times.all == 0 && shown >= static_cast<std::size_t>(files)) times.all = now;
            return paint.painted() && times.all > 0 && !window.roads->uploadWorkflow();
        },
        "the picked files were not all shown");
    times.tilesBegan = paint.began();
    times.tiles = paint.ended();
    if (window.rowsShown() != static_cast<std::size_t>(files)) fail("the pane shows more rows than were picked");
    std::fprintf(stderr, "  rows %.1f ms, tiles began %.1f ms, painted %.1f ms, all %.1f ms (pressed at %.6f s)\n",
                 times.rows, times.tilesBegan, times.tiles, times.all, pressedAt);
    return times;
}

double readNames(const fs::path& folder) {
    QElapsedTimer timer;
    timer.start();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return msSince(timer);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TOLVANE_QT_FILE_DIALOG", "1");
    QApplication app(argc, argv);
    shell::bindMainQueueToQt();
    TNLogger::shared().setMinimumLevel(LogLevel::error);
    const int files = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100'000) : 10000;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 5;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "pick";
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) std::ofstream(folder / ("IMG_" + std::to_string(100000 + i) + ".jpg"));

    QMainWindow shown;
    shown.resize(1000, 700);
    Window window;
    window.open(fs::path(dir.path().toStdString()) / "bench.sqlite", shown);
    shown.show();
    FirstTilesPaint paint(*window.pane->grid(), (folder / "").string());
    std::vector<double> held, rows, tiles, all, reference;
    for (int round = 0; round < rounds; ++round) {
        const Round times = pressUpload(window, paint, folder, files, round);
        held.push_back(times.held);
        rows.push_back(times.rows);
        tiles.push_back(times.tiles);
        all.push_back(times.all);
        reference.push_back(readNames(folder));
    }
    const double base = median(reference);
    std::printf("files %d  press-to-gone %.1f ms (%.2f us/file)  reading the names %.1f ms  ratio %.1f\n", files,
                median(held), median(held) * 1000.0 / files, base, median(held) / base);
    std::printf("files %d  press-to-first-tiles-painted %.1f ms (rows in the pane %.1f ms, first round %.1f ms)  "
                "ratio %.1f  press-to-all-rows %.1f ms  ratio %.1f\n",
                files, median(tiles), median(rows), tiles.front(), median(tiles) / base, median(all), median(all) / base);
    return 0;
}

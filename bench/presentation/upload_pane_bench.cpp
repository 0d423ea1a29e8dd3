// A gallery of 20,000 upload rows (all but 50 completed) shown by the upload
// pane's gallery source, with a pane stand-in that reads the headers back
// after a move as the real pane does:
//   open:   the source made and reloadUploads() until the pane's first
//           reload, which shows the first screen's tiles, on a freshly opened
//           store (rows read from the file, off the main thread); whole: until
//           every row is in (what the first tiles waited for while the whole
//           listing was read before any was shown); open_main: the main
//           thread's share of it all (making the source, asking the reload,
//           the turns that swap the rows in);
//   update: one row's completion (a move from Uploading into the 19,950
//           completed rows and back) and one row's progress (a refresh in
//           place), per notification.
// References, in the same run: for open, plain prepared SQLite reading the
// same rows' status and start time in display order; for update, the bare
// container work of a move (erase from one sorted vector of start times,
// binary-search insert into the other). Each figure is the best of three
// runs; one "key value" per line:
//   rows, open_ms, whole_ms, open_main_ms, reference_open_ms, ratio_open, update_us, progress_us,
//   reference_update_us, ratio_update
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "presentation/upload_pane/upload_album_data_source.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/sqlite_connection.h"
#include "uploads/upload_notifications.h"

namespace {

using namespace tolvane;

constexpr int kRows = 20000;
constexpr int kUploading = 50;
constexpr int kUpdates = 2000;
const std::string kAlbumUri = "/api/v2/album/Bench";

std::string fileOf(int i) { return "/home/user/Pictures/2026/holiday/IMG_" + std::to_string(100000 + i) + ".JPG"; }

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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

void fill(const std::filesystem::path& file) {
    auto manager = DataManager::open(file);
    auto context = manager->newPrivateContext("bench");
    context->performAndWait([&] {
        auto album = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, true, *context);
        album->setName("Holiday");
        for (int i = 0; i < kRows; ++i) {
            auto upload = context->insertNew<UploadEntity>();
            upload->setSourceFileURL(fileOf(i));
            upload->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(fileOf(i), kAlbumUri));
            upload->setAlbum(album);
            upload->setDateStarted(800000000.0 + i);
            upload->setRawStatus(i % (kRows / kUploading) == 0 ? 1 : 4);
        }
        context->save();
    });
}

struct OpenTimes {
    double untilShownMs = 0;
    double untilWholeMs = 0;
    double mainThreadMs = 0;
};

OpenTimes openSource(const std::filesystem::path& file) {
    auto manager = DataManager::open(file);
    auto context = manager->mainContext();
    auto pane = std::make_shared<CountingPane>();
    std::shared_ptr<UploadAlbumDataSource> source;
    OpenTimes times;
    const auto start = std::chrono::steady_clock::now();
    times.mainThreadMs = milliseconds([&] {
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, false, *context);
        UploadAlbumDataSourceServices services;
        services.dataManager = manager;
        source = UploadAlbumDataSource::create(gallery, services);
        source->setDelegate(pane);
        source->reloadUploads();
    });
    // The main thread's turns until the rows are shown; waiting between
    // them is the reading thread's time, not the window's.
    auto runUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (mainQueue().pendingCount() == 0) {
                std::this_thread::yield();
                continue;
            }
            times.mainThreadMs += milliseconds([] { mainQueue().runPending(); });
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    times.untilShownMs = runUntil([&] { return pane->reloads > 0; });
    // The first screen counts every row, whether or not all are read yet.
    if (pane->reloads != 1 || source->numberOfItems(0) != kUploading || source->numberOfItems(4) != kRows - kUploading) {
        throw std::runtime_error("unexpected rows");
    }
    times.untilWholeMs = runUntil([&] { return source->holdsEveryRow(); });
    if (source->numberOfItems(0) != kUploading || source->numberOfItems(4) != kRows - kUploading) {
        throw std::runtime_error("unexpected rows in the whole listing");
    }
    return times;
}

double openReference(const std::filesystem::path& file) {
    SqliteConnection connection(file, false);
    std::vector<std::pair<std::int64_t, double>> rows;
    return milliseconds([&] {
        auto& select = connection.prepare(
            R"(SELECT u."rawStatus", u."dateStarted" FROM "UploadEntity" u JOIN "UploadAlbumEntity" a )"
            R"(ON u."album" = a."id" WHERE a."uri" = ? ORDER BY u."rawStatus", u."dateStarted" DESC)");
        select.bind(1, StoredValue(kAlbumUri));
        rows.reserve(kRows);
        while (select.step()) {
            const auto started = select.column(1);
            const double* seconds = std::get_if<double>(&started);
            rows.emplace_back(select.columnInt(0), seconds ? *seconds : 0.0);
        }
        if (rows.size() != static_cast<std::size_t>(kRows)) throw std::runtime_error("unexpected reference rows");
    });
}

struct UpdateTimes {
    double moveMicros = 0;
    double progressMicros = 0;
};

UpdateTimes updateSource(const std::filesystem::path& file) {
    auto manager = DataManager::open(file);
    auto context = manager->mainContext();
    auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, false, *context);
    UploadAlbumDataSourceServices services;
    services.dataManager = manager;
    auto source = UploadAlbumDataSource::create(gallery, services);
    auto pane = std::make_shared<CountingPane>();
    source->setDelegate(pane);
    source->reloadUploads();
    if (!mainQueue().runUntil([&] { return pane->reloads > 0 && source->holdsEveryRow(); })) {
        throw std::runtime_error("the rows were not shown");
    }
    auto row = source->row({0, kUploading / 2});
    auto& center = NotificationCenter::defaultCenter();
    const UserInfo info{{UploadNotificationKey::upload, row}, {UploadNotificationKey::progress, 0.5}};
    UpdateTimes times;
    times.moveMicros = milliseconds([&] {
        for (int i = 0; i < kUpdates; ++i) {
            row->setRawStatus(i % 2 == 0 ? 4 : 1);
            center.post(UploadNotification::uploadCompleted, nullptr, info);
        }
    }) * 1000.0 / kUpdates;
    times.progressMicros = milliseconds([&] {
        for (int i = 0; i < kUpdates; ++i) center.post(UploadNotification::uploadProgressUpdate, nullptr, info);
    }) * 1000.0 / kUpdates;
    if (source->numberOfItems(0) != kUploading) throw std::runtime_error("the row did not come back");
    return times;
}

double updateReference() {
    std::vector<double> uploading, completed;
    for (int i = 0; i < kRows; ++i) (i % (kRows / kUploading) == 0 ? uploading : completed).push_back(800000000.0 + i);
    std::sort(uploading.rbegin(), uploading.rend());
    std::sort(completed.rbegin(), completed.rend());
    const auto move = [](std::vector<double>& from, std::vector<double>& to, std::size_t at) {
        const double value = from[at];
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
        auto place = std::partition_point(to.begin(), to.end(), [&](double d) { return d >= value; });
        return static_cast<std::size_t>(to.insert(place, value) - to.begin());
    };
    std::size_t at = kUploading / 2;
    return milliseconds([&] {
        for (int i = 0; i < kUpdates; ++i) {
            at = i % 2 == 0 ? move(uploading, completed, at) : move(completed, uploading, at);
        }
    }) * 1000.0 / kUpdates;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        mainQueue().adoptCurrentThread();
        const std::filesystem::path file = std::filesystem::path(argv[1]) / "gallery.sqlite";
        fill(file);
        double open = 1e9, whole = 1e9, openMain = 1e9, referenceOpen = 1e9, move = 1e9, progress = 1e9, referenceUpdate = 1e9;
        for (int run = 0; run < 3; ++run) {
            referenceOpen = std::min(referenceOpen, openReference(file));
            const auto opened = openSource(file);
            open = std::min(open, opened.untilShownMs);
            whole = std::min(whole, opened.untilWholeMs);
            openMain = std::min(openMain, opened.mainThreadMs);
            const auto times = updateSource(file);
            move = std::min(move, times.moveMicros);
            progress = std::min(progress, times.progressMicros);
            referenceUpdate = std::min(referenceUpdate, updateReference());
            mainQueue().runPending();
        }
        std::printf("rows %d\nopen_ms %.2f\nwhole_ms %.2f\nopen_main_ms %.2f\nreference_open_ms %.2f\nratio_open %.2f\n"
                    "ratio_whole %.2f\nupdate_us %.2f\nprogress_us %.2f\nreference_update_us %.2f\nratio_update %.2f\n",
                    kRows, open, whole, openMain, referenceOpen, open / referenceOpen, whole / referenceOpen, move, progress,
                    referenceUpdate, move / referenceUpdate);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}

// The upload pane over a gallery of 20,000 uploads (five sections), with
// thumbnails of real JPEG files made as tiles come into view:
//   open:   setDataSource() and the first paint;
//   update: one tile's status change and its repaint;
//   scroll: from top to bottom a page at a time, each page painted at once
//           and the thumbnails that arrived meanwhile applied (the slowest
//           frame is the figure; the turns in which thumbnails land and
//           are painted are timed apart, as "landing");
//   wheel:  one wheel step (three lines) down from the event to its frame
//           painted, a step at a time from the top, after the first
//           screen's thumbnails arrived (the median and the slowest);
//   page:   Page Down with the grid focused, from the key to its frame painted;
//   gallery: the same pane over the gallery source reading a store of
//           20,000 rows (its rows read off the main thread, a tile's row
//           read from the main context as it comes into view): the first
//           tiles from setDataSource() to their frame painted, then a wheel
//           step and Page Down as above;
//   memory: the process's peak resident memory at the end, thumbnails included.
// The reference is Qt's own QListView in icon mode over a QStandardItemModel
// of the same 20,000 names, scrolled the same way in the same run.
// One "key value" per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include "presentation/upload_pane/upload_album_data_source.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "platform/main_queue.h"
#include "platform/process_memory.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/upload_pane.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"

namespace {

using namespace tolvane;

constexpr int kTiles = 20'000;
constexpr int kDistinctFiles = 400;
const int kSectionSizes[] = {100, 20, 30, 50, kTiles - 200};

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        mainQueue().runPending();
    }
}

class BenchSource final : public UploadDataSource {
public:
    BenchSource(std::vector<std::filesystem::path> files, std::shared_ptr<ThumbnailProvider> provider)
        : provider_(std::move(provider)) {
        int n = 0;
        for (int section = 0; section < 5; ++section) {
            sections_.emplace_back();
            for (int i = 0; i < kSectionSizes[section]; ++i, ++n) {
                UploadTileContent tile;
                // Each tile its own asset (a date makes them differ), files shared.
                tile.asset = std::make_shared<FileMediaAsset>(files[n % files.size()], FileType::image,
                                                              WallTime(std::chrono::seconds(n)));
                tile.status.kind = section == 0 ? UploadStatus::Kind::uploading
                                   : section == 4 ? UploadStatus::Kind::completed
                                                  : UploadStatus::Kind::fatalError;
                sections_.back().push_back(std::move(tile));
            }
        }
    }
    void toggle(UploadIndexPath path) {
        auto& status = sections_[path.section][path.item].status;
        status.progress = status.progress > 0.5 ? 0.1 : 0.9;
        if (auto delegate = delegate_.lock()) delegate->refreshItemStatus(path, *this);
    }

    std::string title() const override { return "Bench"; }
    NodePrivacyLevel privacyLevel() const override { return NodePrivacyLevel::private_; }
    int numberOfSections() const override { return 5; }
    std::optional<FolderError> error() const override { return std::nullopt; }
    void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) override { delegate_ = std::move(delegate); }
    int numberOfItems(int section) const override { return static_cast<int>(sections_[section].size()); }
    UploadTileContent itemContent(UploadIndexPath path) override { return sections_[path.section][path.item]; }
    UploadSectionHeaderContent sectionHeader(int section) override {
        return {"SECTION " + std::to_string(section) + " (" + std::to_string(numberOfItems(section)) + ")", {}, {}};
    }
    UploadDestinationHeaderContent destinationHeader() override { return {"Bench", "Private Gallery"}; }
    UploadStatus uploadStatus(UploadIndexPath path) const override { return sections_[path.section][path.item].status; }
    void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) override {
        std::weak_ptr<UploadDataSourceDelegate> weak = delegate_;
        provider_->requestThumbnail(asset, pixelSize, [weak, asset, path](std::shared_ptr<const ThumbnailImage> image) {
            if (auto delegate = weak.lock()) delegate->applyThumbnail(image, *asset, path);
        });
    }
    void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath) override { provider_->cancelThumbnail(asset); }
    void reloadUploads() override {
        if (auto delegate = delegate_.lock()) delegate->reload();
    }
    std::shared_ptr<UploadPaneAccessory> makeAccessory() override { return nullptr; }

private:
    std::shared_ptr<ThumbnailProvider> provider_;
    std::vector<std::vector<UploadTileContent>> sections_;
    std::weak_ptr<UploadDataSourceDelegate> delegate_;
};

struct Frames {
    double slowest = 0;
    double median = 0;
    std::size_t slowestIndex = 0;
    // The turns after each page in which its thumbnails land and are painted.
    double slowestLanding = 0;
    double medianLanding = 0;
};

// Pages from top to bottom, a page at a time.
// When each widget's paint of a frame began, for the frame parts.
class PaintStarts final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) starts.emplace_back(watched, std::chrono::steady_clock::now());
        return false;
    }
    std::vector<std::pair<QObject*, std::chrono::steady_clock::time_point>> starts;
};

Frames scrollThrough(QAbstractScrollArea& area, QWidget& painted) {
    PaintStarts paintStarts;
    const bool parts = std::getenv("TOLVANE_BENCH_FRAME_PARTS") != nullptr;
    if (parts) {
        painted.installEventFilter(&paintStarts);
        area.verticalScrollBar()->installEventFilter(&paintStarts);
    }
    std::vector<double> frames;
    std::vector<double> landings;
    auto* bar = area.verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        double scrollPart = 0, paintPart = 0;
        paintStarts.starts.clear();
        std::chrono::steady_clock::time_point paintBegan;
        frames.push_back(milliseconds([&] {
            scrollPart = milliseconds([&] { bar->setValue(value); });
            paintBegan = std::chrono::steady_clock::now();
            paintPart = milliseconds([&] { painted.repaint(); });
        }));
        // Where a frame's time goes: reading the tiles that came into view,
        // or painting (and there, when each widget's paint began: the time
        // before the first is the backing store's, after the last its own and the flush's).
        if (parts) {
            std::fprintf(stderr, "frame %zu scroll_ms %.3f paint_ms %.3f", frames.size() - 1, scrollPart, paintPart);
            for (const auto& [widget, at] : paintStarts.starts) {
                std::fprintf(stderr, " %s@%.3f", widget == &painted ? "view" : "bar",
                             std::chrono::duration<double, std::milli>(at - paintBegan).count());
            }
            std::fprintf(stderr, "\n");
        }
        // Thumbnails that arrived meanwhile, applied and painted: measured
        // apart, as the page's frame above is painted before they land.
        landings.push_back(milliseconds(settle));
    }
    Frames result;
    std::sort(landings.begin(), landings.end());
    result.slowestLanding = landings.back();
    result.medianLanding = landings[landings.size() / 2];
    const auto slowest = std::max_element(frames.begin(), frames.end());
    result.slowest = *slowest;
    result.slowestIndex = static_cast<std::size_t>(slowest - frames.begin());
    std::sort(frames.begin(), frames.end());
    result.median = frames[frames.size() / 2];
    return result;
}

struct Steps {
    double median = 0;
    double slowest = 0;
};

Steps summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// Wheel steps down from the top, each delivered as the window system
// delivers it and its frame painted at once; the thumbnails that arrive in
// between are applied outside the timing, as the page scroll does.
Steps wheelSteps(QAbstractScrollArea& area, QWidget& painted, int steps) {
    area.verticalScrollBar()->setValue(0);
    settle();
    std::vector<double> times;
    const QPointF at(painted.width() / 2.0, painted.height() / 2.0);
    for (int i = 0; i < steps; ++i) {
        times.push_back(milliseconds([&] {
            QWheelEvent wheel(at, painted.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(&painted, &wheel);
            painted.repaint();
        }));
        settle();
    }
    return summarise(std::move(times));
}

// Page Down from the top with the view focused, each frame painted at once.
Steps pageDowns(QAbstractScrollArea& area, QWidget& painted, int pages) {
    area.verticalScrollBar()->setValue(0);
    area.setFocus();
    settle();
    std::vector<double> times;
    for (int i = 0; i < pages; ++i) {
        times.push_back(milliseconds([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(&area, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(&area, &release);
            painted.repaint();
        }));
        settle();
    }
    return summarise(std::move(times));
}

constexpr int kWheelSteps = 60;
constexpr int kPages = 30;
constexpr int kUploading = 50;
const std::string kAlbumUri = "/api/v2/album/Bench";

// A gallery of kTiles rows of the given files, all but kUploading completed.
void fillGallery(DataManager& store, const std::vector<std::filesystem::path>& files) {
    auto context = store.newPrivateContext("bench");
    context->performAndWait([&] {
        auto album = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, true, *context);
        album->setName("Holiday");
        for (int i = 0; i < kTiles; ++i) {
            const auto& file = files[static_cast<std::size_t>(i) % files.size()];
            auto upload = context->insertNew<UploadEntity>();
            upload->setSourceFileURL(file);
            upload->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file.string() + std::to_string(i), kAlbumUri));
            upload->setAlbum(album);
            upload->setDateStarted(800000000.0 + i);
            upload->setRawStatus(i % (kTiles / kUploading) == 0 ? 1 : 4);
        }
        context->save();
    });
}

struct GalleryFigures {
    double firstTilesMs = 0;
    Steps wheel;
    Steps page;
};

GalleryFigures measureGallery(const std::filesystem::path& work, const std::vector<std::filesystem::path>& files,
                              const std::shared_ptr<ThumbnailProvider>& provider) {
    {
        auto filling = DataManager::open(work / "gallery.sqlite");
        fillGallery(*filling, files);
    }
    // Opened afresh, as the window opens its store.
    auto store = DataManager::open(work / "gallery.sqlite");
    auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, false, *store->mainContext());
    UploadAlbumDataSourceServices services;
    services.dataManager = store;
    services.thumbnails = provider;
    services.classifyFile = [](const std::filesystem::path&) { return std::optional<FileType>(FileType::image); };
    auto source = UploadAlbumDataSource::create(gallery, services);
    shell::UploadPane pane;
    pane.resize(680, 900);
    pane.show();
    settle();
    GalleryFigures figures;
    figures.firstTilesMs = milliseconds([&] {
        pane.setDataSource(source);
        while (source->appliedListings() == 0) {
            if (mainQueue().pendingCount() == 0) std::this_thread::yield();
            mainQueue().runPending();
        }
        QApplication::processEvents();
        pane.grid()->viewport()->repaint();
    });
    mainQueue().runUntil([&] { return source->holdsEveryRow(); }, std::chrono::seconds(30));
    mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(500));
    settle();
    figures.wheel = wheelSteps(*pane.grid(), *pane.grid()->viewport(), kWheelSteps);
    figures.page = pageDowns(*pane.grid(), *pane.grid()->viewport(), kPages);
    pane.setDataSource(nullptr);
    settle();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    mainQueue().adoptCurrentThread();
    const std::filesystem::path work = argv[1];
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < kDistinctFiles; ++i) {
        QImage image(1600, 1200, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 120, 220));
        QPainter(&image).fillRect(0, 800, 1600, 400, QColor::fromHsv((i * 53) % 360, 160, 120));
        files.push_back(work / ("photo" + std::to_string(i) + ".jpg"));
        image.save(QString::fromStdString(files.back().string()), "jpg", 85);
    }

    // The reference runs first in the same process; its memory counts in
    // the peak too, which only makes the pane's figure conservative.
    Frames reference;
    Steps referenceWheel;
    Steps referencePage;
    {
        QStandardItemModel model;
        for (int i = 0; i < kTiles; ++i) model.appendRow(new QStandardItem(QString("photo%1.jpg").arg(i)));
        QListView list;
        list.setViewMode(QListView::IconMode);
        list.setUniformItemSizes(true);
        list.setGridSize(QSize(110, 110));
        list.setResizeMode(QListView::Adjust);
        list.setModel(&model);
        list.resize(680, 900);
        list.show();
        settle();
        reference = scrollThrough(list, *list.viewport());
        referenceWheel = wheelSteps(list, *list.viewport(), kWheelSteps);
        referencePage = pageDowns(list, *list.viewport(), kPages);
    }

    auto provider = std::make_shared<shell::QtThumbnailProvider>();
    auto source = std::make_shared<BenchSource>(files, provider);
    shell::UploadPane pane;
    pane.resize(680, 900);
    pane.show();
    settle();
    const double openMs = milliseconds([&] {
        pane.setDataSource(source);
        pane.grid()->viewport()->repaint();
    });
    // Let the first screen's thumbnails arrive.
    mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(500));
    settle();
    std::vector<double> updates;
    for (int i = 0; i < 50; ++i) {
        updates.push_back(milliseconds([&] {
            source->toggle({0, i % 8});
            pane.grid()->viewport()->repaint(pane.grid()->tileViewportRect({0, i % 8}));
        }));
    }
    std::sort(updates.begin(), updates.end());
    const Steps wheel = wheelSteps(*pane.grid(), *pane.grid()->viewport(), kWheelSteps);
    const Steps page = pageDowns(*pane.grid(), *pane.grid()->viewport(), kPages);
    const Frames frames = scrollThrough(*pane.grid(), *pane.grid()->viewport());
    // The pane's own peak, before the gallery's store and pane are made.
    const auto memory = currentProcessMemory();
    const GalleryFigures gallery = measureGallery(work, files, provider);
    const double peakMiB = memory ? memory->peakResidentKiB / 1024.0 : -1;

    std::printf("tiles %d\n", kTiles);
    std::printf("open_ms %.2f\n", openMs);
    std::printf("update_ms %.3f\n", updates[updates.size() / 2]);
    std::printf("slowest_frame_ms %.2f\n", frames.slowest);
    std::printf("slowest_frame_index %zu\n", frames.slowestIndex);
    std::printf("median_frame_ms %.2f\n", frames.median);
    std::printf("slowest_landing_ms %.2f\n", frames.slowestLanding);
    std::printf("median_landing_ms %.2f\n", frames.medianLanding);
    std::printf("reference_slowest_frame_ms %.2f\n", reference.slowest);
    std::printf("reference_slowest_frame_index %zu\n", reference.slowestIndex);
    std::printf("reference_median_frame_ms %.2f\n", reference.median);
    std::printf("ratio_slowest_frame %.2f\n", reference.slowest > 0 ? frames.slowest / reference.slowest : 0.0);
    std::printf("ratio_median_frame %.2f\n", reference.median > 0 ? frames.median / reference.median : 0.0);
    std::printf("wheel_ms %.2f\n", wheel.median);
    std::printf("slowest_wheel_ms %.2f\n", wheel.slowest);
    std::printf("page_down_ms %.2f\n", page.median);
    std::printf("slowest_page_down_ms %.2f\n", page.slowest);
    std::printf("reference_wheel_ms %.2f\n", referenceWheel.median);
    std::printf("reference_page_down_ms %.2f\n", referencePage.median);
    std::printf("ratio_wheel %.2f\n", referenceWheel.median > 0 ? wheel.median / referenceWheel.median : 0.0);
    std::printf("ratio_page_down %.2f\n", referencePage.median > 0 ? page.median / referencePage.median : 0.0);
    std::printf("gallery_first_tiles_ms %.2f\n", gallery.firstTilesMs);
    std::printf("gallery_wheel_ms %.2f\n", gallery.wheel.median);
    std::printf("gallery_slowest_wheel_ms %.2f\n", gallery.wheel.slowest);
    std::printf("gallery_page_down_ms %.2f\n", gallery.page.median);
    std::printf("gallery_slowest_page_down_ms %.2f\n", gallery.page.slowest);
    std::printf("ratio_gallery_wheel %.2f\n", referenceWheel.median > 0 ? gallery.wheel.median / referenceWheel.median : 0.0);
    std::printf("ratio_gallery_page_down %.2f\n", referencePage.median > 0 ? gallery.page.median / referencePage.median : 0.0);
    std::printf("thumbnail_cache_mib %.1f\n", provider->cachedBytes() / 1048576.0);
    std::printf("view_thumbnails_held %zu\n", pane.grid()->thumbnailsHeld());
    std::printf("peak_mib %.1f\n", peakMiB);
    pane.setDataSource(nullptr);
    settle();
    return 0;
}

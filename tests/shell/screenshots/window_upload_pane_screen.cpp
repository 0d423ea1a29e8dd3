#include "screenshots/window_upload_pane_screen.h"

#include "screenshots/screen_photos.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cstdio>

#include "presentation/source_actions/upload_roads.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_manager.h"
#include "shell/main_window.h"
#include "shell/source_list/source_list_view.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "standin/routes_upload.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane::screenshots {

// Paints a 1400×1050 scene (a sky-to-ground gradient, a sun disc, then per-pixel grain) and saves
// it as a JPEG at quality 92. Every colour, the sun's position and the grain come from `seed`, so
// the same seed gives the same picture. For example, seed 3 gives a sky hue of 123, a ground hue
// of 233 and a sun centred at x = 200 + 291 = 491.
void writeGrainyPhoto(const std::filesystem::path& path, int seed) {
    QImage image(1400, 1050, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor sky = QColor::fromHsv((seed * 41) % 360, 80, 230);
    const QColor ground = QColor::fromHsv((seed * 41 + 110) % 360, 130, 140);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, sky.lighter(120));
    // The stops at 0.58 and 0.6 are close together, so the sky turns into the ground at an almost
    // sharp horizon.
    gradient.setColorAt(0.58, sky);
    gradient.setColorAt(0.6, ground);
    gradient.setColorAt(1, ground.darker(150));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 228, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(200 + (seed * 97) % 1000, 260), 110, 110);
    // The painter is ended before the pixels are rewritten directly through scanLine below.
    painter.end();
    // Seeding the grain with `seed` makes the noise repeatable from one run to the next.
    QRandomGenerator grain(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y) {
        // With Format_RGB32, each scanline can be read as an array of QRgb.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // bounded(48) gives 0..47, so the noise is -24..23. The same amount is added to all
            // three channels and clamped to 0..255.
            const int noise = static_cast<int>(grain.bounded(48)) - 24;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + noise, 0, 255), std::clamp(qGreen(p) + noise, 0, 255),
                           std::clamp(qBlue(p) + noise, 0, 255));
        }
    }
    image.save(QString::fromStdString(path.string()), "jpg", 92);
}

// Tiles without content or without an asset are ignored, and an empty grid counts as done. A
// thumbnail that is known to be missing also counts as arrived, so the wait does not hang on it.
bool thumbnailsIn(shell::UploadGridView& grid) {
    for (const auto& path : grid.visibleTiles()) {
        const auto* content = grid.visibleContent(path);
        if (content && content->asset && !grid.hasThumbnail(*content->asset) &&
            !grid.isThumbnailMissing(*content->asset)) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr const char* kGallery = "Family";
// Larger than what the loopback's buffers take before the stand-in stops
// reading, so a stalled upload shows a part-filled pie.
constexpr std::uint64_t kStallAfter = 400 * 1024;

// Fetches on the main context by exact name. The first match is returned if several galleries
// share the name, and nullptr if none has it.
std::shared_ptr<UploadAlbumEntity> galleryNamed(const ApplicationServices& services, const char* name) {
    FetchRequest request(UploadAlbumEntity::entityDescription());
    request.whereText(UploadAlbumEntity::Attribute::name, name);
    auto found = services.dataManager->mainContext()->fetch<UploadAlbumEntity>(request);
    return found.empty() ? nullptr : found.front();
}

// The visible tiles whose label is `kind`, and those uploading with some progress.
int tilesOf(shell::UploadGridView& grid, UploadStatus::Kind kind, bool withProgress = false) {
    int count = 0;
    for (const auto& path : grid.visibleTiles()) {
        const auto* content = grid.visibleContent(path);
        // With `withProgress`, only tiles past 5% progress are counted, so uploads that have
        // barely begun are left out.
        if (content && content->asset && content->status.kind == kind &&
            (!withProgress || content->status.progress > 0.05)) {
            ++count;
        }
    }
    return count;
}

}  // namespace

void windowUploadPaneScreen(shell::MainWindow& window, const ApplicationServices& services, standin::UploadArea& uploads,
                            const std::filesystem::path& dir, const std::function<void(QWidget*, const char*)>& save,
                            const std::function<bool(const std::function<bool()>&)>& settleUntil) {
    auto gallery = galleryNamed(services, kGallery);
    // Without the gallery or the upload roads, neither screenshot is taken. The message names only
    // the gallery.
    if (!gallery || !window.uploadRoads()) {
        std::fprintf(stderr, "could not render 43-upload-pane-in-window: no gallery %s\n", kGallery);
        return;
    }
    // Room for every section of the seventeen tiles.
    const QSize size = window.size();
    // The original size is kept in `size` and put back before returning.
    window.resize(1180, 860);
    window.sourceList()->setSelectedItem(GalleryItem{gallery->objectID()});
    auto* pane = window.uploadPane();
    // Selecting the gallery gives the pane its data source only later, so the grid is read only
    // after that has happened.
    settleUntil([&] { return pane->dataSource() != nullptr; });

    // First ten files: nine go through, one the service refuses.
    const auto folder = dir / "Family Photos";
    // Makes DSC_4101.jpg to DSC_4117.jpg with seeds 1 to 17. The first ten go into `first` and the
    // other seven into `second`.
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> first, second;
    for (int i = 1; i <= 17; ++i) {
        const auto file = folder / fmt::format("DSC_{:04}.jpg", 4100 + i);
        writeGrainyPhoto(file, i);
        (i <= 10 ? first : second).push_back(file);
    }
    // first[3] is DSC_4104.jpg. Scripts are keyed by file name and must be in place before the
    // upload starts.
    uploads.script(first[3].filename().string(), standin::UploadScript::failWithCode(66));
    window.uploadRoads()->uploadMedia(GalleryItem{gallery->objectID()}, first, ScreenName::dragAndDrop);
    auto* grid = pane->grid();
    settleUntil([&] {
        // Nine completed and one fatal error account for all ten files of the first batch.
        return tilesOf(*grid, UploadStatus::Kind::completed) == 9 && tilesOf(*grid, UploadStatus::Kind::fatalError) == 1;
    });
    // Then seven more: those that start stall part-way, the others wait.
    for (const auto& file : second) uploads.script(file.filename().string(), standin::UploadScript::stallAfterBytes(kStallAfter));
    window.uploadRoads()->uploadMedia(GalleryItem{gallery->objectID()}, second, ScreenName::dragAndDrop);
    settleUntil([&] {
        // The check asks for at least three in each state, not exact counts, because of the seven
        // files only those that have started uploading stall.
        return tilesOf(*grid, UploadStatus::Kind::uploading, true) >= 3 && tilesOf(*grid, UploadStatus::Kind::queued) >= 3;
    });
    // Missing thumbnails are only reported, and the screenshot is saved anyway.
    if (!settleUntil([&] { return thumbnailsIn(*grid); })) {
        std::fprintf(stderr, "43-upload-pane-in-window: some thumbnails never came\n");
    }
    save(&window, "43-upload-pane-in-window");

    // Let them finish, so nothing is left running for the screens after.
    for (const auto& file : second) uploads.script(file.filename().string(), standin::UploadScript{});
    uploads.releaseStalled();
    // 16 is the nine completed earlier plus these seven. The refused file stays in fatalError.
    settleUntil([&] { return tilesOf(*grid, UploadStatus::Kind::completed) == 16; });

    // The watched folder "Pictures" with photos in two directories, chosen
    // while they upload.
    std::shared_ptr<AutoUploadFolder> pictures;
    // If several watched folders are named Pictures, the last one in the list is used.
    for (const auto& watched : services.folderManager->folders()) {
        if (watched->url().filename() == "Pictures") pictures = watched;
    }
    if (pictures) {
        std::filesystem::create_directories(pictures->url() / "Harbour");
        // Five pictures at the top (IMG_0201 to IMG_0205, seeds 21 to 25) and three in Harbour
        // (IMG_0301 to IMG_0303, seeds 31 to 33) give the eight tiles awaited below.
        for (int i = 1; i <= 5; ++i) writeGrainyPhoto(pictures->url() / fmt::format("IMG_{:04}.jpg", 200 + i), 20 + i);
        for (int i = 1; i <= 3; ++i) {
            writeGrainyPhoto(pictures->url() / "Harbour" / fmt::format("IMG_{:04}.jpg", 300 + i), 30 + i);
        }
        window.sourceList()->setSelectedItem(WatchedFolderItem{pictures});
        // Once the folder's scan (a few seconds after the files came) has
        // started their uploads.
        settleUntil([&] {
            // The picture is taken once all eight tiles show with thumbnails and at least one of
            // them is uploading or completed.
            return grid->visibleTiles().size() == 8 && thumbnailsIn(*grid) &&
                   tilesOf(*grid, UploadStatus::Kind::uploading) + tilesOf(*grid, UploadStatus::Kind::completed) > 0;
        });
        save(&window, "44-watched-folder-pane-in-window");
        // Nothing left running at exit: the automatic manager's teardown
        // asks the service container, which is going too.
        settleUntil([&] { return tilesOf(*grid, UploadStatus::Kind::completed) == 8; });
    }
    window.resize(size);
}

}  // namespace tolvane::screenshots

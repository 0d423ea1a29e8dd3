/*
 * Draws made-up photographs as JPEG files, as DNGs that carry a JPEG preview, as HEIC and as short
 * videos into `dir`. It fills fake upload data sources with sections of tiles in fixed states and
 * shows each one in a real UploadPane, all sharing one thumbnail provider. Before each pane is
 * saved, `settleUntil` polls `allVisiblePictured` until every visible tile has a thumbnail or is
 * marked missing. There are four screens: a gallery, a watched folder, a mix of file formats, and
 * a folder whose uploads wait to retry.
 */
#include "screenshots/upload_pane_screens.h"

#include <QBuffer>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <QPainter>
#include <QScrollBar>
#include <QTransform>

#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "core/string_helpers.h"
#include "upload_pane/fake_upload_data_source.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "vision/fixtures/picture_files.h"

namespace tolvane::screenshots {

namespace {

using Kind = UploadStatus::Kind;
using test::FakeUploadDataSource;

// A picture that looks like a photograph from afar: sky, ground, a sun.
QImage photoImage(int seed, QSize size = {480, 360}) {
    // RGB32 has no alpha, and the gradient below fills every pixel, so no uninitialised pixels
    // show through.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Each seed moves the hue by 37 degrees, and the ground sits 120 degrees further on. Seed 1
    // gives sky 37 and ground 157; seed 10 gives 370 % 360 = 10.
    const QColor sky = QColor::fromHsv((seed * 37) % 360, 90, 235);
    const QColor ground = QColor::fromHsv((seed * 37 + 120) % 360, 140, 150);
    QLinearGradient gradient(0, 0, 0, 360);
    gradient.setColorAt(0, sky.lighter(120));
    // Stops at 0.6 and 0.61 make an almost hard horizon at 60% of the gradient's height.
    gradient.setColorAt(0.6, sky);
    gradient.setColorAt(0.61, ground);
    gradient.setColorAt(1, ground.darker(140));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 230, 120));
    painter.setPen(Qt::NoPen);
    // The sun's x is 80 + (seed * 53) % 320 in 480-wide units, scaled to the real width. For seed
    // 1 that is 133, so x = 133 at 480 wide. It sits a quarter of the way down, and its radius of
    // 36 scales with the height.
    painter.drawEllipse(QPointF((80 + (seed * 53) % 320) * size.width() / 480.0, 90 * size.height() / 360.0),
                        36 * size.height() / 360.0, 36 * size.height() / 360.0);
    painter.end();
    return image;
}

void writePhoto(const std::filesystem::path& path, int seed) {
    // The format is forced to JPEG whatever the extension. The result of save is not checked.
    photoImage(seed).save(QString::fromStdString(path.string()), "jpg");
}

// A camera's DNG whose embedded preview is a photo. With orientation 6 the
// camera was held upright: the sensor stored the picture a quarter turn
// anticlockwise, which the tile turns back.
void writeRawPhoto(const std::filesystem::path& path, int seed, unsigned orientation) {
    // The preview is encoded into memory so its bytes can be embedded in the DNG, not written as a
    // file of its own.
    QByteArray preview;
    QBuffer buffer(&preview);
    buffer.open(QIODevice::WriteOnly);
    // For orientation 6, a 480x720 upright picture rotated -90 degrees is stored as 720x480. Any
    // other orientation stores a 720x480 picture as it is.
    const QImage stored = orientation == 6 ? photoImage(seed, {480, 720}).transformed(QTransform().rotate(-90))
                                           : photoImage(seed, {720, 480});
    stored.save(&buffer, "jpg");
    test::DngPicture picture;
    // 1440x960 is twice the 720x480 preview, so the sensor size and the preview share the 3:2
    // shape.
    picture.rawWidth = 1440;
    picture.rawHeight = 960;
    picture.previewJpeg = preview.toStdString();
    picture.orientation = orientation;
    test::writeDng(path, picture);
}

// A phone's HEIC of a photo; false without an HEVC encoder.
bool writeHeicPhoto(const std::filesystem::path& path, int seed) {
    const QImage rgb = photoImage(seed, {640, 480}).convertToFormat(QImage::Format_RGB888);
    // The stride is passed separately because RGB888 scanlines may be padded to four bytes. At 640
    // wide, 640 * 3 = 1920 bytes, so no padding is added here.
    return test::writeHeicPixels(path, rgb.width(), rgb.height(), rgb.constBits(), std::size_t(rgb.bytesPerLine()));
}

// A one-second video for the video tiles, pictured by the desktop's
// thumbnailer; without ffmpeg the tile shows the missing mark.
std::filesystem::path writeVideo(const std::filesystem::path& path) {
    // testsrc2 at 10 frames a second for one second gives ten 480x270 frames. With -y, a later
    // call for the same path overwrites the file, and -nostdin keeps ffmpeg from reading the
    // terminal.
    const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=duration=1:size=480x270:rate=10 "
                                "-pix_fmt yuv420p '" + path.string() + "' > /dev/null 2>&1";
    // A failure is only logged: the path is still returned, so the tile is still added.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
    return path;
}

UploadTileContent tile(const std::filesystem::path& path, Kind kind, double progress = 0,
                       std::optional<std::string> message = std::nullopt, std::string typeLabel = {}) {
    UploadTileContent content;
    // Only the label "VIDEO" gives a video asset; "RAW", an empty label and any other label give
    // an image.
    content.asset = std::make_shared<FileMediaAsset>(path, typeLabel == "VIDEO" ? FileType::video : FileType::image);
    content.status.kind = kind;
    content.status.progress = progress;
    content.status.message = std::move(message);
    content.typeLabel = std::move(typeLabel);
    return content;
}

// This is the settle condition. If no tiles are visible, it is true at once.
bool allVisiblePictured(shell::UploadPane& pane) {
    for (const auto& path : pane.grid()->visibleTiles()) {
        const auto* content = pane.grid()->visibleContent(path);
        if (!pane.grid()->hasThumbnail(*content->asset) && !pane.grid()->isThumbnailMissing(*content->asset)) return false;
    }
    return true;
}

}  // namespace

// The result of `settleUntil` is not used, so each screen is saved whether or not the condition
// came true.
void uploadPaneScreens(const std::filesystem::path& dir, const std::function<void(QWidget*, const char*)>& save,
                       const std::function<bool(const std::function<bool()>&)>& settleUntil) {
    const auto photos = dir / "pane-photos";
    // The A and B subfolders must exist before the watched-folder screen writes "A/a1.jpg" and
    // "B/b1.jpg", because QImage::save does not create folders.
    std::filesystem::create_directories(photos / "A");
    std::filesystem::create_directories(photos / "B");
    // Writes the picture and returns its path, so a call can sit inside a `tile(...)` argument.
    auto photo = [&](const std::string& name, int seed) {
        const auto path = photos / name;
        writePhoto(path, seed);
        return path;
    };
    // A thumbnail cache of the screenshots' own, so the user's is left alone.
    ExternalThumbnailer::Options external;
    // The provider and its external thumbnailer get the same cache root. The one provider is
    // shared by all four panes.
    external.cacheRoot = dir / "thumbnail-cache";
    shell::QtThumbnailProvider::Options options;
    options.cacheRoot = QString::fromStdString(external.cacheRoot.string());
    options.externalThumbnailer = std::make_shared<const ExternalThumbnailer>(external);
    auto provider = std::make_shared<shell::QtThumbnailProvider>(options);
    // The real status bars over fixed states, as the window shows them.
    NotificationCenter center;
    GalleryPaneActions actions;
    actions.addFiles = [] {};
    // The counts are 4 + 1 + 1 + 1 + 6 = 13. They match the tiles in the five sections below and
    // the 13 given to the bar's uploading state.
    actions.sectionCounts = [] {
        return GallerySectionCounts{.uploading = 4, .duplicate = 1, .cancelled = 1, .error = 1, .completed = 6};
    };
    actions.webUri = [] { return std::optional<std::string>("https://jane.example.com/Holidays-2026"); };
    actions.nodeID = [] { return std::string("XyZ12"); };

    {
        auto gallery = std::make_shared<FakeUploadDataSource>();
        gallery->name = "Holidays 2026";
        gallery->provider = provider;
        gallery->accessory = std::make_shared<GalleryStatusModel>(
            [] { return UploadWorkState::uploading(6, 13); }, actions, center);
        // Indices 1 and 3 match DUPLICATE and ERROR in `sectionLabels`, so those two sections get
        // the extra header buttons.
        gallery->headerButtons[1] = {"Resolve…", [] {}};
        gallery->headerButtons[3] = {"Retry Failed Uploads", [] {}};
        // Labels pair with `sections` by position, so both lists must keep the same order and
        // length.
        gallery->sectionLabels = {"UPLOADING", "DUPLICATE", "CANCELLED", "ERROR", "COMPLETED"};
        // The CANCELLED section's tile uses the fatalError kind and carries the localized cancel
        // message as its text.
        gallery->sections = {
            {tile(photo("beach.jpg", 1), Kind::uploading, 0.62), tile(photo("dunes.jpg", 2), Kind::uploading, 0.18),
             tile(photo("harbour.jpg", 3), Kind::queued), tile(writeVideo(photos / "clip.mp4"), Kind::queued, 0, {}, "VIDEO")},
            {tile(photo("pier.jpg", 4), Kind::duplicate)},
            {tile(photo("market.jpg", 5), Kind::fatalError, 0, localized("upload_canceled"))},
            {tile(photo("night.jpg", 6), Kind::fatalError, 0, std::string("The file is larger than the account allows."), "RAW")},
            {tile(photo("cliffs.jpg", 7), Kind::completed), tile(photo("boats.jpg", 8), Kind::completed),
             tile(photo("lighthouse.jpg", 9), Kind::completed), tile(photo("sunset.jpg", 10), Kind::completed),
             tile(photo("church.jpg", 11), Kind::completed), tile(photo("square.jpg", 12), Kind::completed)},
        };
        shell::UploadPane pane;
        // The same factory PaneHost uses turns the source's accessory model into its status bar.
        pane.setAccessoryFactory(shell::makeUploadPaneStatusBar);
        pane.resize(680, 900);
        pane.show();
        pane.setDataSource(gallery);
        // The pane is shown and given its source before the wait, so the visible tiles are already
        // laid out when they are polled.
        settleUntil([&] { return allVisiblePictured(pane); });
        save(&pane, "41-upload-pane-gallery");
    }
    {
        auto folder = std::make_shared<FakeUploadDataSource>();
        folder->name = "Photos (Private Gallery)";
        // The private level and the `~/Photos` subtitle give the watched folder's header.
        folder->privacy = NodePrivacyLevel::private_;
        folder->subtitle = "~/Photos";
        folder->provider = provider;
        using FolderKind = AutoUploadWorkState::Kind;
        folder->accessory = WatchedFolderStatusModel::make(
            [] { return std::optional(AutoUploadWorkState::counted(FolderKind::uploading, 2, 11)); }, center);
        // The folder and its two subfolders become three sections, matching where their files were
        // written.
        folder->sectionLabels = {"PHOTOS", "PHOTOS/A", "PHOTOS/B"};
        folder->sections = {
            {tile(photo("p1.jpg", 13), Kind::completed), tile(photo("p2.jpg", 14), Kind::completed),
             tile(photo("p3.jpg", 15), Kind::uploading, 0.45), tile(photo("p4.jpg", 16), Kind::queued),
             tile(writeVideo(photos / "p5.mov"), Kind::queued, 0, {}, "VIDEO")},
            {tile(photo("A/a1.jpg", 17), Kind::uploading, 0.8), tile(photo("A/a2.jpg", 18), Kind::queued),
             tile(photo("A/a3.jpg", 19), Kind::queued)},
            {tile(photo("B/b1.jpg", 20), Kind::paused), tile(photo("B/b2.jpg", 21), Kind::queued),
             tile(photo("B/b3.jpg", 22), Kind::queued), tile(photo("B/b4.jpg", 23), Kind::queued)},
        };
        shell::UploadPane pane;
        pane.setAccessoryFactory(shell::makeUploadPaneStatusBar);
        pane.resize(560, 640);
        pane.show();
        pane.setDataSource(folder);
        settleUntil([&] { return allVisiblePictured(pane); });
        save(&pane, "42-upload-pane-watched-folder");
    }
    {
        // Camera RAW (one turned a quarter), phone HEIC and a 3:2 JPEG show
        // their pictures, and so does a video (through the desktop's thumbnailer).
        std::vector<UploadTileContent> tiles;
        // Orientation 1 stores the picture as it is; 6 tests the quarter turn on the tile.
        writeRawPhoto(photos / "camera.dng", 24, 1);
        tiles.push_back(tile(photos / "camera.dng", Kind::completed, 0, {}, "RAW"));
        writeRawPhoto(photos / "portrait.dng", 25, 6);
        tiles.push_back(tile(photos / "portrait.dng", Kind::uploading, 0.3, {}, "RAW"));
        // Without an encoder the HEIC tile is left out, and the screen shows four tiles.
        if (writeHeicPhoto(photos / "phone.heic", 26)) tiles.push_back(tile(photos / "phone.heic", Kind::queued));
        // A 1200x800 image gives a wide 3:2 JPEG next to the 4:3 pictures from `photo`.
        photoImage(27, {1200, 800}).save(QString::fromStdString((photos / "wide.jpg").string()), "jpg");
        tiles.push_back(tile(photos / "wide.jpg", Kind::queued));
        tiles.push_back(tile(writeVideo(photos / "clip.mp4"), Kind::queued, 0, {}, "VIDEO"));
        auto gallery = std::make_shared<FakeUploadDataSource>();
        gallery->name = "Cameras and phones";
        gallery->provider = provider;
        gallery->sectionLabels = {"UPLOADING"};
        // Every tile goes in one section labelled UPLOADING, whatever its own status.
        gallery->sections = {tiles};
        // No accessory factory is set and the source has no accessory, so this screen shows only
        // the tile grid.
        shell::UploadPane pane;
        pane.resize(680, 420);
        pane.show();
        pane.setDataSource(gallery);
        settleUntil([&] { return allVisiblePictured(pane); });
        save(&pane, "45-upload-pane-raw-heic-video");
    }
    {
        // The service cannot be reached: 22 of 25 sent, three wait for their
        // next attempt and say why, on the bar and on their tiles.
        auto folder = std::make_shared<FakeUploadDataSource>();
        folder->name = "Photos (Private Gallery)";
        folder->privacy = NodePrivacyLevel::private_;
        folder->subtitle = "~/Photos";
        folder->provider = provider;
        // The same localized reason goes to the bar's retrying state and to each waiting tile, so
        // both show identical text.
        const std::string reason = localized("upload_service_unreachable");
        folder->accessory = WatchedFolderStatusModel::make(
            [reason] { return std::optional(AutoUploadWorkState::retrying(22, 25, 3, reason)); }, center);
        folder->sectionLabels = {"PHOTOS"};
        folder->sections = {
            {tile(photo("w1.jpg", 24), Kind::completed), tile(photo("w2.jpg", 25), Kind::completed),
             tile(photo("w3.jpg", 26), Kind::waitingToRetry, 0, reason),
             tile(photo("w4.jpg", 27), Kind::waitingToRetry, 0, reason),
             tile(photo("w5.jpg", 28), Kind::waitingToRetry, 0, reason)},
        };
        shell::UploadPane pane;
        pane.setAccessoryFactory(shell::makeUploadPaneStatusBar);
        pane.resize(560, 420);
        pane.show();
        pane.setDataSource(folder);
        settleUntil([&] { return allVisiblePictured(pane); });
        // The name "42b" sorts right after "42", next to the other watched-folder screen.
        save(&pane, "42b-upload-pane-watched-folder-waiting");
    }
}

}  // namespace tolvane::screenshots

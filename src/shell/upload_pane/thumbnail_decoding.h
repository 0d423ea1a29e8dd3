#pragma once
// Making one tile's picture from a local file, on a worker thread: the
// freedesktop thumbnail cache that file managers fill
// (<cache>/thumbnails/{normal,large}/<md5 of the file URI>.png), taken only
// when its Thumb::URI and Thumb::MTime still name this file as it is now;
// else the file itself, decoded by the picture decoder the analysis shares
// (vision/preview/image_preview.h: JPEG scaled while it is decoded, PNG,
// GIF, WebP, TIFF, HEIC, camera RAW through its embedded preview) straight
// into the QImage, and turned upright. A tile shows the centre square of
// its picture, so the picture fills the square: its shorter side is the
// asked size, never less unless the file is smaller. Declared sizes are
// checked before any pixel is decoded: a file that claims gigapixels costs
// a header read, not gigabytes. Only regular files are opened, without
// blocking (a FIFO named ".jpg" never holds a thread), and the content,
// not the name, decides the format: a file that is no picture, or a
// damaged one, gives nothing (the missing-thumbnail mark), never a
// half-grey picture, and the sentence of why. A video's picture comes from
// `VideoThumbnails`.
// The file is decoded in a picture worker (vision/picture_workers.h) when
// one is given, so a decoder that crashes or runs away on a hostile file
// costs its tile, not the application.

#include <QImage>
#include <QString>
#include <functional>
#include <utility>

#include "vision/picture_workers.h"

namespace tolvane::shell {

struct ThumbnailDecodingLimits {
    qint64 maxCacheFileBytes = 4 * 1024 * 1024;  // a cached thumbnail is a small PNG
    int maxCacheImageSide = 1024;
    // Every picture is decoded reduced to the tile as it is read (JPEG and
    // RAW scaled, PNG, TIFF, GIF and WebP averaged down row by row), so a
    // panorama or a 100-megapixel scan costs its thumbnail, not its pixels:
    // only sizes beyond any real picture are refused. HEIC is decoded
    // whole, unless it carries a thumbnail large enough, within the picture
    // worker's memory; phones make 48 megapixels.
    qint64 maxScaledDecodePixels = 1'000'000'000;
    qint64 maxStreamedDecodePixels = 1'000'000'000;
    qint64 maxHeifDecodePixels = 64'000'000;
};

// A video's picture; null with `thumbnailerFailed` when a thumbnailer that
// reads its kind is installed but made none (a file cut short or damaged),
// null without it when no program pictures its kind.
struct VideoPicture {
    VideoPicture(QImage picture = {}) : image(std::move(picture)) {}  // NOLINT: a plain image converts
    QImage image;
    bool thumbnailerFailed = false;
};

// Where a video file's picture comes from: its file and the asked size.
// Without one a video shows the missing-thumbnail mark.
using VideoThumbnails = std::function<VideoPicture(const QString& path, int pixelSize)>;

// The freedesktop key: the MD5 of the file's URI, as 32 lowercase hex characters.
QString thumbnailCacheName(const QString& fileURI);
// file:// URI of a local path, escaped as the thumbnail cache expects.
QString fileURIOf(const QString& path);

// A still-valid cached thumbnail of `path` whose shorter side reaches
// `pixelSize` (or that is the whole picture, smaller than the cache's
// size), scaled so its shorter side is `pixelSize`, or a null image.
// `cacheRoot` is the "thumbnails" folder.
QImage readCachedThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                           const ThumbnailDecodingLimits& limits = {});

// The file decoded upright with its shorter side `pixelSize` (a smaller
// picture as it is); null when it is no picture the decoder reads, is
// damaged, or declares a size beyond the limits. A video goes to `videos`.
// `workers` null: decoded in this process (tests and benches of the decoding).
QImage decodeScaledThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits = {},
                             const VideoThumbnails& videos = {}, vision::PictureWorkers* workers = nullptr);

// A tile's picture, or (null) why it has none, in a sentence a person reads
// on the tile: too large (with the limit), damaged or cut short, a kind
// this machine cannot picture (vision::missingPictureSentence).
struct TileThumbnail {
    QImage image;
    QString whyNoPicture;
};
TileThumbnail decodeTileThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits = {},
                                  const VideoThumbnails& videos = {}, vision::PictureWorkers* workers = nullptr);

// The cache first, then the file.
TileThumbnail makeTileThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                                const ThumbnailDecodingLimits& limits = {}, const VideoThumbnails& videos = {},
                                vision::PictureWorkers* workers = nullptr);
QImage makeThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                     const ThumbnailDecodingLimits& limits = {}, const VideoThumbnails& videos = {},
                     vision::PictureWorkers* workers = nullptr);

}  // namespace tolvane::shell

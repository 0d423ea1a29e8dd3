#pragma once
// Making one tile's picture from a local file, on a worker thread: the
// freedesktop thumbnail cache that file managers fill
// (<cache>/thumbnails/{normal,large}/<md5 of the file URI>.png), taken only
// when its Thumb::URI and Thumb::MTime still name this file as it is now;
// else the file itself, decoded at the asked size through QImageReader,
// which reads from the file as it decodes (a JPEG is scaled while it is
// decoded), so a thumbnail never holds a whole file in memory. Declared
// sizes are checked before any pixel is decoded: a file that claims
// gigapixels costs a header read, not gigabytes. Only regular files are
// opened, without blocking (a FIFO named ".jpg" never holds a thread), and
// the content, not the name, decides the format.

#include <QImage>
#include <QString>

namespace tolvane::shell {

struct ThumbnailDecodingLimits {
    qint64 maxCacheFileBytes = 4 * 1024 * 1024;  // a cached thumbnail is a small PNG
    int maxCacheImageSide = 1024;
    // The JPEG reader scales while decoding and holds only the scaled
    // picture; others hold the whole picture for a moment before scaling,
    // on each decoding thread at once. A tile is 128 pixels: pictures
    // beyond a 4K screen's size are not worth that (32 MiB each), and show
    // the missing-thumbnail mark unless the shared cache has them.
    qint64 maxScaledDecodePixels = 400'000'000;
    qint64 maxFullDecodePixels = 8'388'608;
};

// The freedesktop key: the MD5 of the file's URI, as 32 lowercase hex characters.
QString thumbnailCacheName(const QString& fileURI);
// file:// URI of a local path, escaped as the thumbnail cache expects.
QString fileURIOf(const QString& path);

// A still-valid cached thumbnail of `path`, scaled to fit `pixelSize`, or
// a null image. `cacheRoot` is the "thumbnails" folder.
QImage readCachedThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                           const ThumbnailDecodingLimits& limits = {});

// The file decoded to fit `pixelSize` on its longer side; null when it is
// not a picture Qt reads, is damaged, or declares a size beyond the limits.
QImage decodeScaledThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits = {});

// The cache first, then the file.
QImage makeThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                     const ThumbnailDecodingLimits& limits = {});

}  // namespace tolvane::shell

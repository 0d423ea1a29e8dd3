#include "shell/upload_pane/thumbnail_decoding.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QTransform>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/files/regular_file_reader.h"
#include "vision/preview/image_preview.h"

namespace tolvane::shell {

namespace {

constexpr int kMaxPixelSize = 1024;

int boundedPixelSize(int pixelSize) { return std::clamp(pixelSize, 1, kMaxPixelSize); }

// Scaled down so its shorter side is `pixelSize`, aspect kept: the tile
// crops the centre square of it. Never enlarged.
QImage filling(QImage image, int pixelSize) {
    if (image.isNull()) return image;
    if (std::min(image.width(), image.height()) <= pixelSize) return image;
    const QSize size = image.size().scaled(QSize(pixelSize, pixelSize), Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Stored pixels turned upright as the EXIF orientation (1-8) says.
QImage upright(const QImage& stored, unsigned orientation) {
    QTransform turn;
    switch (orientation) {
        case 2: return stored.mirrored(true, false);
        case 3: turn.rotate(180); break;
        case 4: return stored.mirrored(false, true);
        case 5: return stored.mirrored(true, false).transformed(QTransform().rotate(270));
        case 6: turn.rotate(90); break;
        case 7: return stored.mirrored(true, false).transformed(QTransform().rotate(90));
        case 8: turn.rotate(270); break;
        default: return stored;
    }
    return stored.transformed(turn);
}

// The PNG's text chunks before its pixels (tEXt, and iTXt without
// compression), as the thumbnail cache stores Thumb::URI and Thumb::MTime.
// Qt's reader folds keys with "::" in them, so they are read here.
QHash<QByteArray, QByteArray> pngTexts(const QByteArray& png) {
    QHash<QByteArray, QByteArray> texts;
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature)) return texts;
    qsizetype at = signature.size();
    while (at + 12 <= png.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3];
        const QByteArray type = png.mid(at + 4, 4);
        if (length > quint32(png.size() - at - 12)) break;  // a chunk running past the end
        const QByteArray data = png.mid(at + 8, length);
        if (type == "IDAT" || type == "IEND") break;
        const qsizetype nul = data.indexOf('\0');
        if (nul > 0 && type == "tEXt") {
            texts.insert(data.left(nul), data.mid(nul + 1));
        } else if (nul > 0 && type == "iTXt" && data.size() > nul + 2 && data[nul + 1] == 0) {
            // keyword, 0, compression flag 0, method, language 0, translated keyword 0, text
            const qsizetype language = data.indexOf('\0', nul + 3);
            const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
            if (translated >= 0) texts.insert(data.left(nul), data.mid(translated + 1));
        }
        at += 12 + qsizetype(length);
    }
    return texts;
}

// Opens `path` into `file` only when it is a regular file, without ever
// blocking at the open: a FIFO named "photo.jpg" would otherwise hold a
// decoding thread until someone wrote to it.
bool openRegularFile(const QString& path, QFile& file) {
    const QByteArray native = QFile::encodeName(path);
    try {
        UniqueFd fd = openRegularFileForReading(std::filesystem::path(native.toStdString()));
        if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
        fd.release();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

QString fileURIOf(const QString& path) { return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()); }

QString thumbnailCacheName(const QString& fileURI) {
    return QString::fromLatin1(QCryptographicHash::hash(fileURI.toUtf8(), QCryptographicHash::Md5).toHex());
}

QImage readCachedThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                           const ThumbnailDecodingLimits& limits) {
    if (cacheRoot.isEmpty()) return {};
    pixelSize = boundedPixelSize(pixelSize);
    const QFileInfo file(path);
    if (!file.exists()) return {};
    const QString uri = fileURIOf(file.absoluteFilePath());
    const QString name = thumbnailCacheName(uri) + ".png";
    const qint64 mtime = file.lastModified().toSecsSinceEpoch();
    // The large cache (256) first when the tile wants more than the normal (128).
    const QStringList folders = pixelSize > 128 ? QStringList{"large", "normal"} : QStringList{"normal", "large"};
    for (const auto& folder : folders) {
        const QString candidate = cacheRoot + "/" + folder + "/" + name;
        const QFileInfo cached(candidate);
        if (!cached.isFile() || cached.size() > limits.maxCacheFileBytes) continue;
        // Small by the check above: read whole, once.
        QFile input;
        if (!openRegularFile(candidate, input)) continue;
        QByteArray png = input.read(limits.maxCacheFileBytes + 1);
        if (png.size() > limits.maxCacheFileBytes) continue;
        // A thumbnail of another file under the same name, or of an older
        // version of this one, is not this file's picture.
        const auto texts = pngTexts(png);
        if (QString::fromUtf8(texts.value("Thumb::URI")) != uri) continue;
        bool ok = false;
        const qint64 stated = texts.value("Thumb::MTime").trimmed().toLongLong(&ok);
        if (!ok || stated != mtime) continue;
        QBuffer buffer(&png);
        QImageReader reader(&buffer, "png");
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > limits.maxCacheImageSide || size.height() > limits.maxCacheImageSide) {
            continue;
        }
        QImage image = reader.read();
        if (image.isNull()) continue;
        // A "normal" thumbnail of a wide photo is 128 wide but shorter: it
        // fills a larger tile only blurred. Smaller than the cache's own
        // size on both sides, it is the whole picture and nothing is better.
        const int cacheSide = folder == "large" ? 256 : 128;
        const bool wholePicture = std::max(image.width(), image.height()) < cacheSide;
        if (std::min(image.width(), image.height()) < pixelSize && !wholePicture) continue;
        return filling(std::move(image), pixelSize);
    }
    return {};
}

TileThumbnail decodeTileThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits,
                                  const VideoThumbnails& videos, vision::PictureWorkers* workers) {
    pixelSize = boundedPixelSize(pixelSize);
    vision::PreviewRequest request;
    request.shorterSideAtLeast = pixelSize;
    request.limits.maxScaledSourcePixels = static_cast<std::uint64_t>(std::max<qint64>(limits.maxScaledDecodePixels, 0));
    request.limits.maxStreamedSourcePixels = static_cast<std::uint64_t>(std::max<qint64>(limits.maxStreamedDecodePixels, 0));
    request.limits.maxHeifSourcePixels = static_cast<std::uint64_t>(std::max<qint64>(limits.maxHeifDecodePixels, 0));
    QImage stored;
    // BGR rows are QImage's BGR888; BGRA with straight alpha is ARGB32 in a
    // little-endian machine's memory.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA bytes are ARGB32 only on little-endian machines");
    const vision::PixelAllocator allocate = [&stored](int width, int height, int channels) {
        stored = QImage(width, height, channels == 4 ? QImage::Format_ARGB32 : QImage::Format_BGR888);
        if (stored.isNull()) return vision::PixelTarget{};
        return vision::PixelTarget{stored.bits(), static_cast<std::size_t>(stored.bytesPerLine())};
    };
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    const auto decoded =
        workers ? workers->decodeInto(file, request, allocate) : vision::decodePreviewInto(file, request, allocate);
    if (const auto* error = std::get_if<vision::PreviewError>(&decoded)) {
        if (error->kind == vision::PreviewErrorKind::video && videos) {
            VideoPicture picture = videos(path, pixelSize);
            QImage frame = filling(std::move(picture.image), pixelSize);
            if (!frame.isNull()) return {std::move(frame), {}};
            if (picture.thumbnailerFailed) return {QImage(), QString::fromStdString(vision::unpicturedVideoSentence(file))};
        }
        return {QImage(), QString::fromStdString(vision::missingPictureSentence(*error))};
    }
    const auto& info = std::get<vision::PreviewInfo>(decoded);
    return {filling(upright(stored, info.orientation), pixelSize), {}};
}

QImage decodeScaledThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits,
                             const VideoThumbnails& videos, vision::PictureWorkers* workers) {
    return decodeTileThumbnail(path, pixelSize, limits, videos, workers).image;
}

TileThumbnail makeTileThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                                const ThumbnailDecodingLimits& limits, const VideoThumbnails& videos,
                                vision::PictureWorkers* workers) {
    QImage cached = readCachedThumbnail(path, pixelSize, cacheRoot, limits);
    if (!cached.isNull()) return {std::move(cached), {}};
    return decodeTileThumbnail(path, pixelSize, limits, videos, workers);
}

QImage makeThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                     const ThumbnailDecodingLimits& limits, const VideoThumbnails& videos,
                     vision::PictureWorkers* workers) {
    return makeTileThumbnail(path, pixelSize, cacheRoot, limits, videos, workers).image;
}

}  // namespace tolvane::shell

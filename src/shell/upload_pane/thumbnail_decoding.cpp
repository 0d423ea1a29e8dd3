#include "shell/upload_pane/thumbnail_decoding.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QUrl>

#include <system_error>

#include "core/files/regular_file_reader.h"

namespace tolvane::shell {

namespace {

constexpr int kMaxPixelSize = 1024;

int boundedPixelSize(int pixelSize) { return std::clamp(pixelSize, 1, kMaxPixelSize); }

QSize fitting(QSize size, int pixelSize) {
    return size.scaled(QSize(pixelSize, pixelSize), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage fitted(QImage image, int pixelSize) {
    if (image.isNull()) return image;
    if (image.width() <= pixelSize && image.height() <= pixelSize) return image;
    return image.scaled(fitting(image.size(), pixelSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
        if (!image.isNull()) return fitted(std::move(image), pixelSize);
    }
    return {};
}

QImage decodeScaledThumbnail(const QString& path, int pixelSize, const ThumbnailDecodingLimits& limits) {
    pixelSize = boundedPixelSize(pixelSize);
    QFile file;
    if (!openRegularFile(path, file)) return {};
    // The content decides the format, never the name.
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    // Only the JPEG reader scales while decoding (the PNG reader claims the
    // option but scales the whole decoded picture).
    const bool scalesWhileDecoding = reader.format() == "jpeg" || reader.format() == "jpg";
    if (pixels > (scalesWhileDecoding ? limits.maxScaledDecodePixels : limits.maxFullDecodePixels)) return {};
    // The reader's size is before the orientation is applied; fitting the
    // box either way round keeps the longer side within it.
    if (size.width() > pixelSize || size.height() > pixelSize) reader.setScaledSize(fitting(size, pixelSize));
    QImage image = reader.read();
    if (image.isNull()) return {};
    return fitted(std::move(image), pixelSize);
}

QImage makeThumbnail(const QString& path, int pixelSize, const QString& cacheRoot,
                     const ThumbnailDecodingLimits& limits) {
    QImage cached = readCachedThumbnail(path, pixelSize, cacheRoot, limits);
    if (!cached.isNull()) return cached;
    return decodeScaledThumbnail(path, pixelSize, limits);
}

}  // namespace tolvane::shell

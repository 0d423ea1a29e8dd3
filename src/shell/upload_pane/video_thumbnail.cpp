#include "shell/upload_pane/video_thumbnail.h"

#include <QFile>
#include <QImageReader>

namespace tolvane::shell {

QImage makeExternalThumbnail(const QString& path, int pixelSize, const ExternalThumbnailer& thumbnailer,
                             const ThumbnailDecodingLimits& limits) {
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    if (!thumbnailer.thumbnailerFor(file)) return {};
    const auto cached = thumbnailer.thumbnailFor(file, pixelSize);
    if (!cached) return {};
    // The cache folder is the user's own, but another program may have put
    // anything there: the same bounds as any cached thumbnail.
    QFile input(QFile::decodeName(QByteArray::fromStdString(cached->native())));
    if (input.size() > limits.maxCacheFileBytes || !input.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&input, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > limits.maxCacheImageSide ||
        size.height() > limits.maxCacheImageSide) {
        return {};
    }
    QImage image = reader.read();
    if (image.isNull() || (image.width() <= pixelSize && image.height() <= pixelSize)) return image;
    return image.scaled(QSize(pixelSize, pixelSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tolvane::shell

#include "shell/upload_pane/video_thumbnail.h"

#include <QFile>
#include <QImageReader>

#include "vision/preview/image_preview.h"

namespace tolvane::shell {

QImage makeExternalThumbnail(const QString& path, int pixelSize, const ExternalThumbnailer& thumbnailer,
                             const ThumbnailDecodingLimits& limits) {
    return makeExternalVideoPicture(path, pixelSize, thumbnailer, limits).image;
}

VideoPicture makeExternalVideoPicture(const QString& path, int pixelSize, const ExternalThumbnailer& thumbnailer,
                                      const ThumbnailDecodingLimits& limits) {
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    // The container its first bytes are decides the type, whatever its name.
    const std::vector<std::string> types = vision::videoMimeTypes(file);
    if (!thumbnailer.thumbnailerFor(file, types)) return {};
    VideoPicture failed;
    failed.thumbnailerFailed = true;
    const auto cached = thumbnailer.thumbnailFor(file, pixelSize, types);
    if (!cached) return failed;
    // The cache folder is the user's own, but another program may have put
    // anything there: the same bounds as any cached thumbnail.
    QFile input(QFile::decodeName(QByteArray::fromStdString(cached->native())));
    if (input.size() > limits.maxCacheFileBytes || !input.open(QIODevice::ReadOnly)) return failed;
    QImageReader reader(&input, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > limits.maxCacheImageSide ||
        size.height() > limits.maxCacheImageSide) {
        return failed;
    }
    QImage image = reader.read();
    if (image.isNull()) return failed;
    if (image.width() <= pixelSize && image.height() <= pixelSize) return image;
    return image.scaled(QSize(pixelSize, pixelSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tolvane::shell

#include "shell/upload_pane/tile_thumbnail_fitting.h"

#include <algorithm>
#include <cmath>

namespace tolvane::shell {

namespace {

// Far beyond any tile; bounds the work a bad side could ask.
constexpr int kMaxDeviceSide = 4096;

}  // namespace

int tileDeviceSide(double logicalSide, double ratio) {
    if (!std::isfinite(logicalSide) || !std::isfinite(ratio) || logicalSide <= 0 || ratio <= 0) return 0;
    return static_cast<int>(std::clamp(std::lround(logicalSide * ratio), 0L, long(kMaxDeviceSide)));
}

QImage fitThumbnailToTile(const QImage& picture, int deviceSide, double ratio, Qt::TransformationMode mode) {
    if (picture.isNull() || deviceSide <= 0 || deviceSide > kMaxDeviceSide) return {};
    // The centre square of the picture: the longer side is cropped.
    const int square = std::min(picture.width(), picture.height());
    const QRect centre((picture.width() - square) / 2, (picture.height() - square) / 2, square, square);
    QImage fitted = picture.copy(centre);
    if (square != deviceSide) {
        fitted = fitted.scaled(deviceSide, deviceSide, Qt::IgnoreAspectRatio, mode);
    }
    // The backing store's own formats: drawn without a conversion.
    fitted = fitted.convertToFormat(fitted.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    fitted.setDevicePixelRatio(ratio);
    return fitted;
}

}  // namespace tolvane::shell

/*
 * Crops the image to the target's aspect ratio around its centre, scales that crop into a
 * transparent pixmap of the target size and clips it to the ellipse inscribed in it.
 */
#include "shell/preferences/avatar_image.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane {

QPixmap circularAvatar(const QPixmap& image, QSize size) {
    if (image.isNull() || size.isEmpty()) return {};
    // The centred crop of the target's aspect ratio.
    const double targetRatio = static_cast<double>(size.width()) / size.height();
    QRectF source(QPointF(0, 0), QSizeF(image.size()));
    // A 300×200 image for a 64×64 target has ratio 1.5 against 1, so the crop is 200 wide starting
    // at x=50; a taller image takes the vertical branch instead.
    if (source.width() / source.height() > targetRatio) {
        const double width = source.height() * targetRatio;
        source = QRectF((source.width() - width) / 2.0, 0, width, source.height());
    } else {
        const double height = source.width() / targetRatio;
        source = QRectF(0, (source.height() - height) / 2.0, source.width(), height);
    }
    QPixmap result(size);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(size)));
    painter.setClipPath(circle);
    painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size)), image, source);
    return result;
}

}  // namespace tolvane

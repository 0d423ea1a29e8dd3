#include "shell/upload_pane/tile_paint_cache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane::shell {

namespace {

// Far more than the kinds, positions and texts a grid shows; a bound
// against a source with endless distinct labels.
constexpr std::size_t kMaxEntries = 512;
constexpr int kMaxPictureSide = 256;
constexpr double kPlaces = 64;

}  // namespace

void TilePaintCache::drawPicture(QPainter& painter, const QRectF& box, int kind, const Draw& draw) {
    const QTransform device = painter.deviceTransform();
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Only a plain translation at the device's ratio maps a picture's pixels one to one.
    const QTransform world = painter.worldTransform();
    if (world.type() > QTransform::TxTranslate || device.type() > QTransform::TxScale || device.m11() != ratio ||
        device.m22() != ratio || ratio <= 0) {
        draw(painter, box);
        return;
    }
    const QRectF deviceBox = device.mapRect(box);
    if (!(deviceBox.width() > 0 && deviceBox.height() > 0 && deviceBox.width() < kMaxPictureSide &&
          deviceBox.height() < kMaxPictureSide)) {
        draw(painter, box);
        return;
    }
    const QPointF origin(std::floor(deviceBox.x()), std::floor(deviceBox.y()));
    // The box's place within its device pixel, in 64ths: antialiased edges
    // then differ from a direct drawing by a rounding at most. A grid's
    // columns and rows fall on a handful of such places.
    const int placeX = static_cast<int>(std::lround((deviceBox.x() - origin.x()) * kPlaces));
    const int placeY = static_cast<int>(std::lround((deviceBox.y() - origin.y()) * kPlaces));
    const int width = static_cast<int>(std::ceil(deviceBox.width())) + 2;
    const int height = static_cast<int>(std::ceil(deviceBox.height())) + 2;
    if (!picturesFont_ || painter.font() != *picturesFont_) {
        pictures_.clear();
        picturesFont_ = painter.font();
    }
    const PictureKey key{kind, width, height, placeX, placeY, ratio};
    auto found = pictures_.find(key);
    if (found == pictures_.end()) {
        if (pictures_.size() >= kMaxEntries) pictures_.clear();
        QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        picture.setDevicePixelRatio(ratio);
        {
            QPainter into(&picture);
            into.setFont(painter.font());
            into.setPen(painter.pen());
            into.setBrush(painter.brush());
            into.setRenderHints(painter.renderHints());
            const QPointF offset(placeX / kPlaces / ratio, placeY / kPlaces / ratio);
            draw(into, QRectF(offset, box.size()));
        }
        // A pixmap: the raster engine copies it as it would an image.
        found = pictures_.emplace(key, QPixmap::fromImage(std::move(picture))).first;
        ++picturesMade_;
    }
    // Where the picture's first pixel lands on `origin`, in the painter's
    // coordinates. Mapped back through the whole device transform: a widget
    // inside a window paints into the window's pixels, offset by its place
    // there, which the device transform holds and the world transform does not.
    painter.drawPixmap(device.inverted().map(origin), found->second);
}

const QFont& TilePaintCache::sized(const QFont& base, int pixelSize, bool bold) {
    if (!sizedBase_ || base != *sizedBase_) {
        sizedBase_ = base;
        sized_.clear();
        widths_.clear();
    }
    auto found = sized_.find({pixelSize, bold});
    if (found == sized_.end()) {
        QFont font = base;
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        found = sized_.emplace(std::pair(pixelSize, bold), font).first;
    }
    return found->second;
}

qreal TilePaintCache::width(const QFont& base, int pixelSize, bool bold, const std::string& text) {
    const QFont& font = sized(base, pixelSize, bold);
    // The kinds a tile names are a handful of words.
    if (widths_.size() > 256) widths_.clear();
    auto [found, fresh] = widths_.try_emplace({pixelSize, bold, text}, 0);
    if (fresh) found->second = QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
    return found->second;
}

void TilePaintCache::drawLabel(QPainter& painter, const QRectF& box, const std::string& text) {
    const QFont& font = painter.font();
    // A laid-out text is placed at whole device pixels from where it was
    // laid out, while drawText rounds where each glyph lands: the two agree
    // only under a plain translation (a pixel ratio of 1). Elsewhere a glyph
    // could land a pixel off, so the text is laid out afresh.
    if (painter.deviceTransform().type() > QTransform::TxTranslate) {
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text));
        return;
    }
    if (!labelsFont_ || font != *labelsFont_) {
        labels_.clear();
        labelsFont_ = font;
        const QFontMetricsF metrics(font);
        labelsLineHeight_ = metrics.ascent() + metrics.descent();
    }
    auto found = labels_.find(text);
    if (found == labels_.end()) {
        if (labels_.size() >= kMaxEntries) labels_.clear();
        Label label;
        label.text = QStaticText(QString::fromStdString(text));
        label.text.setTextFormat(Qt::PlainText);
        label.text.prepare(QTransform(), font);
        label.width = QFontMetricsF(font).horizontalAdvance(label.text.text());
        found = labels_.emplace(text, std::move(label)).first;
        ++labelsLaidOut_;
    }
    const qreal lineHeight = labelsLineHeight_;
    const bool oneLine = !found->second.text.text().contains(QChar('\n'));
    // Wider or taller than its box, drawText would clip it: left to drawText.
    if (!oneLine || found->second.width > box.width() || lineHeight > box.height()) {
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, found->second.text.text());
        return;
    }
    painter.drawStaticText(QPointF(box.x(), box.y() + (box.height() - lineHeight) / 2), found->second.text);
}

}  // namespace tolvane::shell

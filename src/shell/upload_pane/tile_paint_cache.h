#pragma once
// What every tile paints alike, made once and then copied: the status
// glyphs as small pictures and the status labels laid out. Scrolling
// brings a page of new tiles into every frame, and each tile otherwise
// rasterised an antialiased disc with strokes and laid out (shaped) its
// label afresh: together most of a frame's painting.
//
// A glyph's picture is made at the painter's device pixel ratio and at
// the box's position within a device pixel (in 64ths), so copying it
// gives the pixels a direct drawing gives; a label is drawn where
// QPainter::drawText(box, AlignLeft | AlignVCenter, text) puts it. Texts
// are kept by their words and the font, so a tile whose status changes
// draws its new label. What the cache cannot copy exactly (a rotated
// painter, a label wider than its box, a label at a pixel ratio other
// than 1) is drawn directly.
//
// Main-thread object, owned by the grid; bounded.

#include <QFont>
#include <QPixmap>
#include <QStaticText>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

class QPainter;

namespace tolvane::shell {

class TilePaintCache {
public:
    using Draw = std::function<void(QPainter& painter, const QRectF& box)>;

    // What `draw` paints into `box`, through the picture kept for `kind`
    // (which must name what `draw` paints, its colours and font included).
    void drawPicture(QPainter& painter, const QRectF& box, int kind, const Draw& draw);
    // `text` on one line, left and vertically centred in `box`, in the
    // painter's font and pen.
    void drawLabel(QPainter& painter, const QRectF& box, const std::string& text);

    // `base` at `pixelSize`, bold or not: made once per base font, not per
    // tile and paint.
    const QFont& sized(const QFont& base, int pixelSize, bool bold);
    // How wide `text` is in sized(base, pixelSize, bold), measured once.
    qreal width(const QFont& base, int pixelSize, bool bold, const std::string& text);

    std::size_t picturesMade() const { return picturesMade_; }
    std::size_t labelsLaidOut() const { return labelsLaidOut_; }

private:
    using PictureKey = std::tuple<int, int, int, int, int, qreal>;  // kind, width, height, place within the pixel, ratio
    struct Label {
        QStaticText text;
        qreal width = 0;
    };

    std::map<PictureKey, QPixmap> pictures_;
    std::optional<QFont> picturesFont_;
    std::unordered_map<std::string, Label> labels_;
    std::optional<QFont> labelsFont_;
    qreal labelsLineHeight_ = 0;
    std::optional<QFont> sizedBase_;
    std::map<std::pair<int, bool>, QFont> sized_;
    std::map<std::tuple<int, bool, std::string>, qreal> widths_;
    std::size_t picturesMade_ = 0;
    std::size_t labelsLaidOut_ = 0;
};

}  // namespace tolvane::shell

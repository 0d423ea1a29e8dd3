#pragma once
// Paints one tile of the upload pane into its square: the thumbnail
// filling it (cropped, aspect kept) over the window colour, the
// missing-thumbnail mark when making one failed, the file's kind in a black
// badge at the top, and along the bottom the status glyph or the progress
// pie with the one-word label. The grid view calls this for visible tiles
// only; a tile is not a widget.

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRectF>

#include "presentation/upload_pane/upload_tile_content.h"

class QPainter;

namespace tolvane::shell {

class TilePaintCache;

struct UploadTileLook {
    // None: the window colour shows. One fitted to the tile's device size
    // (tile_thumbnail_fitting.h) is copied as it is; any other is scaled.
    const QImage* thumbnail = nullptr;
    bool thumbnailMissing = false;
    // With the missing mark: why the file has no picture, written on the tile.
    QString whyNoPicture;
    bool current = false;  // the keyboard's tile, while the grid has focus
    bool windowActive = true;
    // Glyphs and labels made once and copied (tile_paint_cache.h); none: drawn afresh.
    TilePaintCache* cache = nullptr;
};

// Where a tile without a picture writes why, in `bounds`: the missing
// mark above the sentence while both fit, else the sentence alone in the
// room, its font a little smaller if need be; `whole` when it fits so.
struct MissingReasonLayout {
    bool withMark = true;
    QRectF mark;
    QRectF text;
    QFont font;
    bool whole = false;
};
MissingReasonLayout layOutMissingReason(const QRectF& bounds, const QString& why, const QFont& font);

void paintUploadTile(QPainter& painter, const QRectF& bounds, const UploadTileContent& content,
                     const UploadTileLook& look, const QPalette& palette);

}  // namespace tolvane::shell

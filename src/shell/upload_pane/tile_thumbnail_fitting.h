#pragma once
// A thumbnail made ready for its tile once, when it arrives: the centre
// square of the picture (the longer side cropped, aspect kept), smoothly
// scaled to the tile's side in device pixels, in a format the window's
// backing store takes as it is. Painting it is then a plain copy of
// pixels; scaling and cropping on every paint made each tile a filtered,
// transformed draw, which Qt's raster engine splits across its thread pool
// and waits for, so one busy pool thread stalled the whole frame.

#include <QImage>

namespace tolvane::shell {

// The tile's side in device pixels for a side of `logicalSide` at `ratio`.
int tileDeviceSide(double logicalSide, double ratio);

// `picture` cropped and scaled to `deviceSide` square, its device pixel
// ratio set to `ratio`; null when either is null or empty. `mode` fast
// makes a stand-in for the moment until the smooth one is made.
QImage fitThumbnailToTile(const QImage& picture, int deviceSide, double ratio,
                          Qt::TransformationMode mode = Qt::SmoothTransformation);

}  // namespace tolvane::shell

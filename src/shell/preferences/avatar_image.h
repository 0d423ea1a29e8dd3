#pragma once
// The account's picture as the General tab shows it: the largest centred
// region of the downloaded image with the view's proportions, scaled to the
// view and clipped to the inscribed circle.

#include <QPixmap>
#include <QSize>

namespace tolvane {

QPixmap circularAvatar(const QPixmap& image, QSize size);

}  // namespace tolvane

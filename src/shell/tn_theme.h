#pragma once
// The brand colour, (110, 184, 0), used as a text colour where the status
// item's menu marks something new.

#include <QColor>

namespace tolvane::shell {

struct TNTheme {
    static const QColor& brandColor() {
        static const QColor colour(110, 184, 0);
        return colour;
    }
};

}  // namespace tolvane::shell

// A window made to fit the screen it opens on: its frame within the
// screen's available area, no larger than asked, moved only as far as that
// takes, in Qt's device-independent pixels (the same at any scale).

#include "shell/common/window_fit.h"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

TEST(WindowFitTest, TheFrameLiesWithinTheAvailableArea) {
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        const char* what;
        QRect client;
        QRect available;
        QRect fitted;
    } cases[] = {
        {"fits already: unchanged", QRect(100, 100, 900, 560), QRect(0, 0, 1280, 900), QRect(100, 100, 900, 560)},
        {"800 x 600: narrowed and moved in", QRect(50, 40, 900, 560), QRect(0, 0, 800, 600), QRect(4, 36, 792, 560)},
        {"1280 x 800 at 200 %: 640 x 400 to fit in", QRect(0, 0, 900, 560), QRect(0, 0, 640, 400),
         QRect(4, 30, 632, 366)},
        {"a panel at the top", QRect(0, 0, 600, 300), QRect(0, 40, 1024, 728), QRect(4, 70, 600, 300)},
        {"off the right and bottom edges", QRect(1200, 850, 600, 300), QRect(0, 0, 1280, 900),
         QRect(676, 596, 600, 300)},
        {"the second screen", QRect(1300, 20, 900, 560), QRect(1280, 0, 800, 600), QRect(1284, 30, 792, 560)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = shell::fitWithin(c.client, frame, c.available);
        EXPECT_EQ(fitted, c.fitted) << fitted.x() << "," << fitted.y() << " " << fitted.width() << "x"
                                    << fitted.height();
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame)));
    }
}

}  // namespace
}  // namespace tolvane::test

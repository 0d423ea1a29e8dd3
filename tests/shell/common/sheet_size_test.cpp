// A sheet no larger than its screen's available area less a margin on each
// side, in Qt's device-independent pixels (the same at any scale).

#include "shell/common/sheet_frame.h"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

TEST(SheetSizeTest, TheSheetFitsTheAvailableAreaLessItsMargin) {
    struct Case {
        const char* what;
        QRect available;
        QSize fitted;
    } cases[] = {
        {"room enough: its usual size", QRect(0, 0, 1280, 900), QSize(600, 450)},
        {"800 x 600: its usual size", QRect(0, 0, 800, 600), QSize(600, 450)},
        {"1280 x 800 at 200 %: 640 x 400", QRect(0, 0, 640, 400), QSize(600, 368)},
        {"a panel takes some of the height", QRect(0, 40, 1024, 440), QSize(600, 408)},
        {"narrower than the sheet", QRect(0, 0, 500, 700), QSize(468, 450)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QSize fitted = shell::sheetSizeWithin(QSize(600, 450), c.available);
        EXPECT_EQ(fitted, c.fitted) << fitted.width() << "x" << fitted.height();
    }
}

}  // namespace
}  // namespace tolvane::test

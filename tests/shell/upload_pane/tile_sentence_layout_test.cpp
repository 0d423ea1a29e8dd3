// A tile without a picture says why in a sentence that ends with its
// figure ("…over 100 megapixels."): at the smallest tile the grid lays out,
// each sentence the decoder says is written whole, the missing mark giving
// up its room (and the font a pixel or two) when both do not fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "shell/shell_test_application.h"
#include "shell/upload_pane/upload_grid_layout.h"
#include "shell/upload_pane/upload_tile_painter.h"

namespace tolvane::test {
namespace {

TEST(TileSentenceLayout, EverySentenceIsWrittenWholeOnTheSmallestTile) {
    shellTestApplication();
    QFont font = QApplication::font();
    font.setPixelSize(10);  // the tile's
    const double side = shell::UploadGridLayout::kMinimumTileSide;
    const QRectF tile(0, 0, side, side);
    const struct {
        const char* sentence;
        bool withMark;
    } table[] = {
        {"The file cannot be read.", true},
        {"Too large to picture: a JPEG image over 100 megapixels.", false},
        {"Too large to picture: a PNG image over 65535 pixels a side.", false},
        {"Too large to picture: a HEIF image over 64 megapixels.", false},
        {"Too large to picture: a file of this kind over 1024 MB.", false},
        {"Damaged or cut short: no picture can be made of it.", false},
        {"No program on this computer pictures this video.", false},
        {"The video thumbnailer on this computer made no picture of it.", false},
        {"A kind of file this computer cannot picture.", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.sentence);
        const QString sentence = QString::fromUtf8(row.sentence);
        const auto layout = shell::layOutMissingReason(tile, sentence, font);
        EXPECT_TRUE(layout.whole) << "cut before its end";
        EXPECT_TRUE(tile.contains(layout.text)) << "written outside the tile";
        EXPECT_GE(layout.font.pixelSize(), 8) << "too small to read";
        // The mark stays wherever the sentence fits beside it.
        if (row.withMark) EXPECT_TRUE(layout.withMark);
        if (layout.withMark) EXPECT_LE(layout.mark.bottom(), layout.text.top());
    }
}

}  // namespace
}  // namespace tolvane::test

// Where a drag over the pane lands, as the window system delivers it: to the
// widget under the pointer, or its nearest ancestor that takes drops. An
// empty gallery's pane says "drop photos here" over its grid, so the
// message must not swallow the drag.

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <fstream>

#include "shell/empty_view.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

class UploadPaneDropTargetTest : public UploadPaneTest {
protected:
    void SetUp() override {
        UploadPaneTest::SetUp();
        std::ofstream(folder.path() / "a.jpg") << "x";
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder.path() / "a.jpg").string()))});
        pane->setFilesDropped([this](std::vector<std::filesystem::path> files) { dropped.push_back(std::move(files)); });
    }

    // The widget that gets a drag at `point` of the pane, found as Qt's
    // window finds it (the child under the point, then up to one that
    // accepts drops).
    QWidget* dropTargetAt(QPoint point) {
        QWidget* widget = pane->childAt(point);
        if (!widget) widget = pane.get();
        while (widget && !widget->acceptDrops() && widget != pane.get()) widget = widget->parentWidget();
        return widget && widget->acceptDrops() ? widget : nullptr;
    }

    TempDir folder;
    QMimeData data;
    std::vector<std::vector<std::filesystem::path>> dropped;
};

TEST_F(UploadPaneDropTargetTest, FilesDroppedOnAnEmptyGallerysMessageReachTheGrid) {
    auto empty = std::make_shared<FakeUploadDataSource>();
    for (const char* label : {"UPLOADING", "DUPLICATE", "CANCELLED", "ERROR", "COMPLETED"}) empty->addSection(label, 0);
    show(empty);
    pane->setAcceptsFileDrops(true);
    ASSERT_TRUE(pane->emptyView()->isVisible());
    ASSERT_EQ(pane->emptyView()->state().kind, EmptyState::Kind::emptyUploadQueue);

    // On the message's own text, where a user aims.
    const QPoint point = pane->emptyView()->titleLabel()->mapTo(pane.get(), QPoint(2, 2));
    QWidget* target = dropTargetAt(point);
    ASSERT_EQ(target, grid().viewport());
    const QPoint local = target->mapFrom(pane.get(), point);
    QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(mainQueue().runUntil([this] { return grid().dragItemsRead(); }));
    QDragMoveEvent move(local, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_TRUE(grid().isReceivingDrag());
    QDropEvent drop(local, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &drop);
    mainQueue().runUntil([this] { return !dropped.empty(); }, std::chrono::milliseconds(2000));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], std::vector<std::filesystem::path>{folder.path() / "a.jpg"});
}

TEST_F(UploadPaneDropTargetTest, TheGridsScrollBarShowsOnlyWithTiles) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 0);
    show(source);
    ASSERT_TRUE(pane->emptyView()->isVisible());
    EXPECT_FALSE(grid().verticalScrollBar()->isVisible()) << "a scroll bar beside a message with nothing to scroll";
    source->addSection("COMPLETED", 3);
    source->reloadUploads();
    settle();
    ASSERT_FALSE(pane->emptyView()->isVisible());
    EXPECT_TRUE(grid().verticalScrollBar()->isVisible());
}

}  // namespace
}  // namespace tolvane::test

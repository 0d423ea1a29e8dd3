/*
 * Tests SourceListView on screen: rows are chosen by item across rebuilds, clicks and keys pass
 * over section titles, and each section has an add button. The error tooltip over a watched
 * folder's badge is wrapped to the screen, and a deleted gallery's title is drawn dimmed. Each
 * test builds the view from the fixture's services and lets its model load. It then shows the view
 * at 260 by 400 and waits for it to be exposed, because visualRect, indexAt, grab and tooltips
 * need real geometry. Folders start closed, so tests that reach B, G or H open A and B first.
 */
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTextDocument>
#include <QToolTip>
#include <QScreen>

#include "shell/shell_text.h"
#include "shell/source_list/source_list_delegate.h"
#include "shell/source_list/source_list_view.h"
#include "source_list_fixture.h"

namespace tolvane::test {
namespace {

using shell::SourceListModel;
using shell::SourceListView;

class SourceListViewTest : public SourceListFixture {
protected:
    void show(SourceListView& view) {
        // A fixed size, so the list is taller than its rows and the pixel offsets used below fall
        // on known parts of a row.
        view.resize(260, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Folders start closed; only the sections are opened.
    void openFolders(SourceListView& view) {
        // Opens A and B so that B, G and H have visible rows.
        view.expand(view.sourceModel()->indexForItem(FolderItem{folderA->objectID()}));
        view.expand(view.sourceModel()->indexForItem(FolderItem{folderB->objectID()}));
    }
};

TEST_F(SourceListViewTest, SelectionIsByItemAndSurvivesAReload) {
    seedAccountTree();
    SourceListView view(services());
    loaded(*view.sourceModel());
    show(view);
    QSignalSpy chosen(&view, &SourceListView::itemSelected);
    // Nothing is chosen until a test picks a row.
    EXPECT_FALSE(view.selectedItem());

    const SourceItem g = GalleryItem{galleryG->objectID()};
    view.setSelectedItem(g);
    // G has no visible row while its folders are closed, so the choice is ignored.
    EXPECT_FALSE(view.selectedItem()) << "G lies in closed folders";
    openFolders(view);
    view.setSelectedItem(g);
    EXPECT_EQ(view.selectedItem(), g);
    // itemSelected carries the item and the section it sits in.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<SourceItem>(), g);
    EXPECT_EQ(chosen.at(0).at(1).value<TopLevelItem>(), TopLevelItem::manualUpload);

    view.reloadSiteContent();

    loaded(*view.sourceModel());
    // After the rebuild the same item is chosen again, and its folders stay open.
    EXPECT_EQ(view.selectedItem(), g) << "chosen again after the rebuild, its folders still open";

    view.collapse(view.sourceModel()->indexForItem(FolderItem{folderB->objectID()}));
    // Closing B leaves A open.
    EXPECT_TRUE(view.isExpanded(view.sourceModel()->indexForItem(FolderItem{folderA->objectID()})));
    view.setSelectedItem(GalleryItem{galleryH->objectID()});
    EXPECT_EQ(view.selectedItem(), SourceItem(GalleryItem{galleryH->objectID()}));
    view.setSelectedItem(g);  // inside a closed folder: no row to choose
    EXPECT_EQ(view.selectedItem(), SourceItem(GalleryItem{galleryH->objectID()}));
    view.setSelectedItem(TopLevelItem::autoUpload);  // a title cannot be chosen
    EXPECT_EQ(view.selectedItem(), SourceItem(GalleryItem{galleryH->objectID()}));
}

TEST_F(SourceListViewTest, RightClicksOnASectionTitleOrBelowTheRowsLeaveTheChosenRowAlone) {
    seedAccountTree();
    SourceListView view(services());
    loaded(*view.sourceModel());
    show(view);
    // The deleted gallery, a direct child of the site section.
    const SourceItem h = GalleryItem{deleted->objectID()};  // a gallery at the top
    view.setSelectedItem(h);
    ASSERT_EQ(view.selectedItem(), h);
    QSignalSpy chosen(&view, &SourceListView::itemSelected);

    const QModelIndex title = view.sourceModel()->indexForItem(TopLevelItem::autoUpload);
    // 40 pixels left of the title's centre, so the click misses the add button.
    const QPoint onTitle = view.visualRect(title).center() - QPoint(40, 0);  // beside its add button
    // Five pixels above the viewport's bottom, below the last row.
    const QPoint belowRows(20, view.viewport()->height() - 5);
    ASSERT_FALSE(view.indexAt(belowRows).isValid()) << "the list is taller than its rows";
    // A left click below the rows may clear the choice (the pane stays);
    // a right click there, and any click on a title, leaves it alone.
    const std::vector<std::pair<QPoint, Qt::MouseButton>> clicks{
        {onTitle, Qt::LeftButton}, {onTitle, Qt::RightButton}, {belowRows, Qt::RightButton}};
    // Each click is tried in turn; none may change the chosen row.
    for (const auto& [where, button] : clicks) {
        QTest::mouseClick(view.viewport(), button, {}, where);
        EXPECT_EQ(view.selectedItem(), h) << "button " << button << " at " << where.x() << "," << where.y();
    }
    // No click sent itemSelected.
    EXPECT_EQ(chosen.count(), 0);
}

TEST_F(SourceListViewTest, TheKeyboardWalksTheRowsAndPassesOverSectionTitles) {
    seedAccountTree();
    const auto pictures = watch("Pictures");
    SourceListView view(services());
    loaded(*view.sourceModel());
    show(view);
    openFolders(view);
    view.setFocus();
    // With A open, the deleted gallery comes after A's rows as the last row of the site section.
    view.setSelectedItem(GalleryItem{deleted->objectID()});  // the last row of the first section
    QTest::keyClick(&view, Qt::Key_Down);
    // Down skips the autoUpload title and lands on the first watched folder.
    EXPECT_EQ(view.selectedItem(), SourceItem(WatchedFolderItem{pictures})) << "over the second section's title";
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.selectedItem(), SourceItem(GalleryItem{deleted->objectID()}));
    view.setSelectedItem(FolderItem{folderB->objectID()});
    QTest::keyClick(&view, Qt::Key_Left);  // closes B
    EXPECT_FALSE(view.isExpanded(view.sourceModel()->indexForItem(FolderItem{folderB->objectID()})));
    // With B closed, Down from B skips G and reaches H.
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.selectedItem(), SourceItem(GalleryItem{galleryH->objectID()})) << "G is hidden in closed B";
}

TEST_F(SourceListViewTest, SectionTitlesCarryNamedAddButtons) {
    SourceListView view(services());
    loaded(*view.sourceModel());
    show(view);
    QSignalSpy add(&view, &SourceListView::addSourceRequested);
    // Both sections' buttons must be visible, have an accessible name, and send their own section
    // when clicked.
    for (const auto section : {TopLevelItem::manualUpload, TopLevelItem::autoUpload}) {
        auto* button = view.addButton(section);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_FALSE(button->accessibleName().isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The two requests arrive in click order.
    ASSERT_EQ(add.count(), 2);
    EXPECT_EQ(add.at(0).at(0).value<TopLevelItem>(), TopLevelItem::manualUpload);
    EXPECT_EQ(add.at(1).at(0).value<TopLevelItem>(), TopLevelItem::autoUpload);
    view.reloadSiteContent();
    loaded(*view.sourceModel());
    // The rebuild keeps the button.
    EXPECT_NE(view.addButton(TopLevelItem::autoUpload), nullptr) << "kept across a rebuild";
}

// The shown tooltip's label (Qt's own, a top-level widget of its own).
QWidget* shownToolTip() {
    // Qt's tooltip is a top-level widget of class QTipLabel; the first visible one is taken.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
    return nullptr;
}

TEST_F(SourceListViewTest, AWatchedFolderInErrorShowsItsTextOverTheBadgeWrappedToTheScreen) {
    // A reason from the system can be as long as it likes: one line of it
    // would run off the screen.
    QString longReason;
    // 60 words of "unreadable " (660 characters), followed by one word of 300 x's.
    for (int word = 0; word < 60; ++word) longReason += QStringLiteral("unreadable ");
    longReason += QString(300, QChar('x'));  // one word wider than any screen
    struct Case {
        const char* what;
        FolderError error;
    };
    // A short error and a long read error built from the text above.
    for (const Case& c : {Case{"short", FolderError::notAttached()},
                          Case{"long", FolderError::readError(std::make_error_code(std::errc::io_error),
                                                              longReason.toStdString())}}) {
        SCOPED_TRACE(c.what);
        const auto camera = watch(c.what);
        camera->setError(c.error);
        SourceListView view(services());
        loaded(*view.sourceModel());
        show(view);
        const QRect row = view.visualRect(view.sourceModel()->indexForItem(WatchedFolderItem{camera}));
        ASSERT_TRUE(row.isValid());
        // A tooltip event 40 pixels left of the row's centre, over the folder's name.
        QHelpEvent overName(QEvent::ToolTip, row.center() - QPoint(40, 0), view.viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(view.viewport(), &overName);
        EXPECT_TRUE(QToolTip::text().isEmpty()) << "only the badge explains itself";

        // The badge's place comes from the delegate's own badgeRect for the row.
        const QPoint badge = shell::SourceListDelegate::badgeRect(row).center();
        QHelpEvent overBadge(QEvent::ToolTip, badge, view.viewport()->mapToGlobal(badge));
        QApplication::sendEvent(view.viewport(), &overBadge);
        QTextDocument said;
        // The tooltip's HTML is parsed so that its plain text can be compared.
        said.setHtml(QToolTip::text());
        const QString description = QString::fromStdString(c.error.errorDescription());
        // All of a short text; a word wider than the screen is shortened in its middle.
        if (description.size() < 100) {
            EXPECT_EQ(said.toPlainText(), description);
        } else {
            EXPECT_TRUE(said.toPlainText().startsWith(description.left(40))) << said.toPlainText().toStdString();
        }
        QWidget* tip = shownToolTip();
        ASSERT_NE(tip, nullptr);
        const QRect screen = view.screen()->availableGeometry();
        // At most half the screen wide, so the long text must have been wrapped.
        EXPECT_LE(tip->width(), screen.width() / 2) << "wrapped to the screen, not one long line";
        EXPECT_TRUE(screen.contains(tip->geometry())) << "all of it on the screen";
        // Hidden so the next case starts with no tooltip up.
        QToolTip::hideText();
    }
}

// The darkest grey of the row's title text as painted.
int darkestTitleGrey(SourceListView& view, const SourceItem& item) {
    const QRect row = view.visualRect(view.sourceModel()->indexForItem(item));
    // A strip 40 pixels wide, starting 26 pixels into the row, over the title.
    const QImage image = view.viewport()->grab(QRect(row.left() + 26, row.top(), 40, row.height())).toImage();
    // Starts at white (255); any darker pixel lowers it.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
}

TEST_F(SourceListViewTest, AGalleryDeletedOnTheServiceIsDrawnDimmed) {
    seedAccountTree();
    auto context = dataManager->mainContext();
    // H is renamed to the deleted gallery's title, so both strips hold the same text and only the
    // colour differs.
    galleryH->setName(std::string("Gone"));  // the same title as the deleted one
    context->save();
    SourceListView view(services());
    loaded(*view.sourceModel());
    show(view);
    openFolders(view);
    const int kept = darkestTitleGrey(view, GalleryItem{galleryH->objectID()});
    const int dimmed = darkestTitleGrey(view, GalleryItem{deleted->objectID()});
    EXPECT_LT(kept, 100) << "a title in the text colour";
    // The deleted title's darkest grey is more than 50 above the kept one's.
    EXPECT_GT(dimmed, kept + 50) << "the deleted gallery's title is dimmed";
}

}  // namespace
}  // namespace tolvane::test

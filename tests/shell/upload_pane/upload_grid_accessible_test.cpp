// The upload grid as assistive technology and the keyboard reach it: the
// tiles' tooltips, the accessible children (headers, their buttons, the
// visible tiles) with names, roles and descriptions, and the header
// buttons reached and pressed from the keyboard.

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_tile_presentation.h"
#include "support/accessibility_bus_start.h"
#include "support/child_process.h"
#include "support/xvfb_display.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

UploadStatus failedWith(const std::string& message) {
    UploadStatus status;
    status.kind = UploadStatus::Kind::fatalError;
    status.message = message;
    return status;
}

UploadTileContent failedTile() {
    auto tile = FakeUploadDataSource::tile("/photos/d.jpg");
    tile.status = failedWith("Too large");
    return tile;
}

class UploadGridAccessTest : public UploadPaneTest {
protected:
    // ERROR: a failed tile and a queued one, with "Retry Failures";
    // DUPLICATE: one tile, with "Resolve…".
    std::shared_ptr<FakeUploadDataSource> showTwoSections() {
        auto source = std::make_shared<FakeUploadDataSource>();
        source->sectionLabels = {"ERROR", "DUPLICATE"};
        source->sections = {{FakeUploadDataSource::tile("/photos/too big.jpg"), FakeUploadDataSource::tile("/photos/b.jpg")},
                            {FakeUploadDataSource::tile("/photos/twin.jpg", UploadStatus::Kind::duplicate)}};
        source->sections[0][0].status = failedWith("Too large");
        source->sections[0][1].typeLabel = "RAW";
        source->headerButtons[0] = {"Retry Failures", [this] { ++retried; }};
        source->headerButtons[1] = {"Resolve…", [this] { ++resolved; }};
        return show(source);
    }
    QString toolTipAt(QPoint point) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, point, grid().viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(grid().viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    void focusGrid() {
        pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        grid().setFocus(Qt::OtherFocusReason);
        settle();
        ASSERT_TRUE(grid().hasFocus());
    }
    QAccessibleInterface* gridInterface() { return QAccessible::queryAccessibleInterface(&grid()); }

    int retried = 0;
    int resolved = 0;
};

TEST(TileToolTip, NameAlwaysAndTheErrorBelowIt) {
    auto tile = FakeUploadDataSource::tile("/photos/Été 1.jpg");
    EXPECT_EQ(shell::tileToolTip(tile), QString::fromUtf8("Été 1.jpg"));
    tile.status = failedWith("The file is too large");
    EXPECT_EQ(shell::tileToolTip(tile), QString::fromUtf8("Été 1.jpg\nThe file is too large"));
    tile.status.kind = UploadStatus::Kind::completed;
    EXPECT_EQ(shell::tileToolTip(tile), QString::fromUtf8("Été 1.jpg"));
}

TEST_F(UploadGridAccessTest, EveryTileShowsItsFileNameAsTooltipAndAnErrorBelowIt) {
    showTwoSections();
    EXPECT_EQ(toolTipAt(grid().tileViewportRect({0, 0}).center()), "<p>too big.jpg<br>Too large</p>");
    EXPECT_EQ(toolTipAt(grid().tileViewportRect({0, 1}).center()), "<p>b.jpg</p>");
    EXPECT_EQ(toolTipAt(grid().tileViewportRect({1, 0}).center()), "<p>twin.jpg</p>");
    QToolTip::hideText();
}

TEST_F(UploadGridAccessTest, ALongErrorTooltipStaysWithinTheScreen) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->sectionLabels = {"ERROR"};
    auto tile = FakeUploadDataSource::tile("/photos/" + std::string(200, 'x') + ".jpg");
    std::string error;
    for (int i = 0; i < 40; ++i) error += "The service refused the file once more. ";
    tile.status = failedWith(error);
    source->sections = {{tile}};
    show(source);
    // Near the screen's right edge, where a wide tip is pushed left.
    pane->move(pane->screen()->availableGeometry().right() - pane->width(), 0);
    settle();
    ASSERT_FALSE(toolTipAt(grid().tileViewportRect({0, 0}).center()).isEmpty());
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
    }
    ASSERT_NE(tip, nullptr);
    const QRect screen = tip->screen()->geometry();
    EXPECT_TRUE(screen.contains(tip->frameGeometry())) << "the tip at " << tip->x() << "," << tip->y() << " "
                                                        << tip->width() << "x" << tip->height() << " leaves the "
                                                        << screen.width() << "x" << screen.height() << " screen";
    QToolTip::hideText();
}

TEST_F(UploadGridAccessTest, HeadersButtonsAndTilesAreAccessibleChildrenInReadingOrder) {
    showTwoSections();
    auto* list = gridInterface();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    struct Expected {
        QAccessible::Role role;
        QString name;
        QString description;
    };
    const std::vector<Expected> expected{
        {QAccessible::Heading, "ERROR (2)", ""},
        {QAccessible::Button, "Retry Failures", ""},
        {QAccessible::ListItem, "too big.jpg", "Failed: Too large"},
        {QAccessible::ListItem, "b.jpg", "RAW, Queued"},
        {QAccessible::Heading, "DUPLICATE (1)", ""},
        {QAccessible::Button, QString::fromUtf8("Resolve…"), ""},
        {QAccessible::ListItem, "twin.jpg", "Duplicate"},
    };
    ASSERT_EQ(list->childCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < list->childCount(); ++i) {
        SCOPED_TRACE(i);
        auto* child = list->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->isValid());
        EXPECT_EQ(child->role(), expected[i].role);
        EXPECT_EQ(child->text(QAccessible::Name), expected[i].name);
        EXPECT_EQ(child->text(QAccessible::Description), expected[i].description);
        EXPECT_EQ(child->parent(), list);
        EXPECT_EQ(list->indexOfChild(child), i);
        EXPECT_EQ(list->child(i), child) << "the same item is answered again";
        EXPECT_NE(QAccessible::uniqueId(child), 0u);
    }
    // Where a tile is on screen, and what is there.
    const QRect tile = grid().tileViewportRect({0, 1});
    EXPECT_EQ(list->child(3)->rect(), QRect(grid().viewport()->mapToGlobal(tile.topLeft()), tile.size()));
    const QPoint centre = list->child(3)->rect().center();
    EXPECT_EQ(list->childAt(centre.x(), centre.y()), list->child(3));
}

UploadStatus completedStatus() {
    UploadStatus status;
    status.kind = UploadStatus::Kind::completed;
    return status;
}

// Two uploads finish together: the move of the first reads every visible
// tile again, the second's already failed, before the second's own news
// comes. Both changes are still said.
TEST_F(UploadGridAccessTest, AChangeIsSaidThoughAnotherTileMovedFirstAndReadItAlready) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->sectionLabels = {"UPLOADING", "ERROR", "COMPLETED"};
    source->sections = {{FakeUploadDataSource::tile("/photos/a.jpg", UploadStatus::Kind::uploading),
                         FakeUploadDataSource::tile("/photos/b.jpg", UploadStatus::Kind::uploading)},
                        {},
                        {}};
    show(source);
    // What assistive technology is told, read as it is told: "b.jpg: Failed:
    // Too large (was Uploading)".
    std::vector<std::string> said;
    grid().setStatusAnnouncer([&](shell::UploadGridView* view, UploadIndexPath path, const UploadStatus& before) {
        const auto* tile = view->visibleContent(path);
        said.push_back(shell::tileAccessibleName(*tile).toStdString() + ": " + shell::spokenStatus(tile->status) +
                       " (was " + shell::spokenStatus(before) + ")");
    });
    source->sections[0][1].status = failedWith("Too large");
    source->move({0, 0}, {2, 0}, completedStatus());
    source->move({0, 0}, {1, 0}, failedWith("Too large"));
    EXPECT_EQ(said, (std::vector<std::string>{"a.jpg: Uploaded (was Uploading)",
                                              "b.jpg: Failed: Too large (was Uploading)"}));
}

// A screen reader holds the item a piece of news named and reads its name
// when the news arrives, after other tiles may have moved: the item keeps
// naming the same file.
TEST_F(UploadGridAccessTest, AnItemKeepsNamingItsFileAfterOtherTilesMove) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->sectionLabels = {"UPLOADING", "COMPLETED"};
    source->sections = {{FakeUploadDataSource::tile("/photos/a.jpg", UploadStatus::Kind::uploading),
                         FakeUploadDataSource::tile("/photos/b.jpg", UploadStatus::Kind::uploading)},
                        {}};
    show(source);
    source->move({0, 1}, {1, 0}, completedStatus());
    auto* list = gridInterface();
    QAccessibleInterface* bItem = nullptr;
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->text(QAccessible::Name) == "b.jpg") bItem = list->child(i);
    }
    ASSERT_NE(bItem, nullptr);
    // a.jpg finishes and goes first: b.jpg's tile shifts along.
    source->move({0, 0}, {1, 0}, completedStatus());
    EXPECT_TRUE(bItem->isValid());
    EXPECT_EQ(bItem->text(QAccessible::Name).toStdString(), "b.jpg");
    EXPECT_EQ(bItem->text(QAccessible::Description).toStdString(), "Uploaded");
    const int index = gridInterface()->indexOfChild(bItem);
    ASSERT_GT(index, 0);
    EXPECT_EQ(gridInterface()->child(index - 1)->text(QAccessible::Name).toStdString(), "a.jpg") << "a.jpg went first";
}

TEST_F(UploadGridAccessTest, TheHeaderButtonsCanBePressedThroughTheirActions) {
    showTwoSections();
    auto* list = gridInterface();
    ASSERT_EQ(list->childCount(), 7);
    auto* retry = list->child(1)->actionInterface();
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->actionNames().contains(QAccessibleActionInterface::pressAction()));
    retry->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(retried, 1);
    list->child(5)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(list->child(0)->actionInterface(), nullptr) << "a heading does nothing";
}

TEST_F(UploadGridAccessTest, ItemsOfTilesThatWentAwayTurnInvalid) {
    auto source = showTwoSections();
    auto* list = gridInterface();
    ASSERT_EQ(list->childCount(), 7);
    auto* twin = list->child(6);
    ASSERT_NE(twin, nullptr);
    ASSERT_TRUE(twin->isValid());
    source->sections[1].clear();
    source->headerButtons.erase(1);
    grid().reloadData();
    EXPECT_FALSE(twin->isValid());
    EXPECT_TRUE(twin->state().invalid);
    EXPECT_EQ(list->childCount(), 4);
    EXPECT_EQ(list->indexOfChild(twin), -1);
}

TEST_F(UploadGridAccessTest, TabAndUpReachTheHeaderButtonsAndEnterOrSpacePressesThem) {
    showTwoSections();
    focusGrid();
    auto* list = gridInterface();
    ASSERT_EQ(list->childCount(), 7);
    ASSERT_EQ(grid().currentTile(), (UploadIndexPath{0, 0}));
    EXPECT_EQ(list->focusChild(), list->child(2));
    EXPECT_TRUE(list->child(2)->state().focused);

    // Shift+Tab: the section's button before its tiles.
    QTest::keyClick(&grid(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(grid().focusedHeaderButton(), 0);
    EXPECT_TRUE(grid().hasFocus());
    EXPECT_EQ(list->focusChild(), list->child(1));
    EXPECT_TRUE(list->child(1)->state().focused);
    EXPECT_FALSE(list->child(2)->state().focused);
    QTest::keyClick(&grid(), Qt::Key_Return);
    EXPECT_EQ(retried, 1);
    QTest::keyClick(&grid(), Qt::Key_Space);
    EXPECT_EQ(retried, 2);

    // Tab: back to the tiles, then the next section's button.
    QTest::keyClick(&grid(), Qt::Key_Tab);
    EXPECT_EQ(grid().focusedHeaderButton(), std::nullopt);
    EXPECT_EQ(list->focusChild(), list->child(2));
    QTest::keyClick(&grid(), Qt::Key_Tab);
    EXPECT_EQ(grid().focusedHeaderButton(), 1);
    QTest::keyClick(&grid(), Qt::Key_Space);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(retried, 2);

    // Down enters that section; Up from its first row comes back.
    QTest::keyClick(&grid(), Qt::Key_Down);
    EXPECT_EQ(grid().focusedHeaderButton(), std::nullopt);
    EXPECT_EQ(grid().currentTile(), (UploadIndexPath{1, 0}));
    QTest::keyClick(&grid(), Qt::Key_Up);
    EXPECT_EQ(grid().focusedHeaderButton(), 1);

    // Past the last stop the focus leaves the grid as usual.
    QTest::keyClick(&grid(), Qt::Key_Down);
    QTest::keyClick(&grid(), Qt::Key_Tab);
    EXPECT_EQ(grid().focusedHeaderButton(), std::nullopt);
    EXPECT_FALSE(grid().hasFocus() && grid().focusedHeaderButton());
}

TEST(TileSpokenStatus, SaysWhatBecameOfTheFileAndWhy) {
    struct Case {
        UploadStatus::Kind kind;
        std::optional<std::string> message;
        std::string said;
    };
    const std::vector<Case> cases{
        {UploadStatus::Kind::completed, std::nullopt, "Uploaded"},
        {UploadStatus::Kind::uploading, std::nullopt, "Uploading"},
        {UploadStatus::Kind::queued, std::nullopt, "Queued"},
        {UploadStatus::Kind::paused, std::nullopt, "Paused"},
        {UploadStatus::Kind::fatalError, "Too large", "Failed: Too large"},
        {UploadStatus::Kind::fatalError, std::nullopt, "Failed"},
        {UploadStatus::Kind::waitingToRetry, "Offline", "Waiting to try again: Offline"},
    };
    for (const auto& c : cases) {
        UploadStatus status;
        status.kind = c.kind;
        status.message = c.message;
        EXPECT_EQ(shell::spokenStatus(status), c.said);
    }
}

TEST_F(UploadGridAccessTest, TilesOnTheirWayAreBusyAndOthersNot) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->sectionLabels = {"UPLOADING"};
    source->sections = {{FakeUploadDataSource::tile("/photos/a.jpg", UploadStatus::Kind::uploading),
                         FakeUploadDataSource::tile("/photos/b.jpg", UploadStatus::Kind::completed),
                         FakeUploadDataSource::tile("/photos/c.jpg"), failedTile()}};
    show(source);
    auto* list = gridInterface();
    ASSERT_EQ(list->childCount(), 5);
    const std::vector<bool> busy{true, false, true, false};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list->child(i + 1)->state().busy, busy[static_cast<std::size_t>(i)]) << i;
}

TEST_F(UploadGridAccessTest, TabEntersAtTheFirstStopAndShiftTabAtTheLast) {
    showTwoSections();
    // Stops in reading order: ERROR's button, its current tile, DUPLICATE's button.
    struct Case {
        Qt::FocusReason reason;
        std::optional<int> button;
    };
    for (const Case& c : {Case{Qt::TabFocusReason, 0}, Case{Qt::BacktabFocusReason, 1},
                          Case{Qt::MouseFocusReason, std::nullopt}}) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        pane->setFocus(Qt::OtherFocusReason);
        settle();
        grid().setFocusedHeaderButton(std::nullopt);
        grid().setFocus(c.reason);
        settle();
        ASSERT_TRUE(grid().hasFocus());
        EXPECT_EQ(grid().focusedHeaderButton(), c.button);
    }
}

// The focus news a screen reader hears as Tab enters the grid ends on the
// control that has the keys (the first header's button), not on the grid.
// Run by the test below, in a child on an X server: Qt sends the news only
// while its accessibility is on, which needs a platform that has it and the
// session's accessibility bus.
std::vector<QString>* heardFocus = nullptr;

TEST_F(UploadGridAccessTest, DISABLED_FocusNewsEndsOnTheButtonTabEnteredAtOnADisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run by FocusNewsEndsOnTheButtonTabEnteredAt";
    showTwoSections();
    std::vector<QString> heard;
    heardFocus = &heard;
    const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() != QAccessible::Focus || !heardFocus) return;
        QAccessibleInterface* focused = event->accessibleInterface();
        heardFocus->push_back(focused ? focused->text(QAccessible::Name) : QString());
    });
    // Qt switches it on once it has reached the accessibility bus, another
    // process: a wait for it, bounded, not for a timer.
    const bool active = QTest::qWaitFor([] { return QAccessible::isActive(); }, 60000);
    if (active) {
        pane->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        pane->setFocus(Qt::OtherFocusReason);
        settle();
        heard.clear();
        grid().setFocus(Qt::TabFocusReason);
        settle();
    }
    QAccessible::installUpdateHandler(previous);
    heardFocus = nullptr;
    ASSERT_TRUE(active) << "accessibility did not come on with the accessibility bus";
    ASSERT_EQ(grid().focusedHeaderButton(), 0);
    ASSERT_FALSE(heard.empty()) << "no focus news at all";
    EXPECT_EQ(heard.back(), "Retry Failures");
}

// The test above on an X server of its own (Xvfb) with the session's
// accessibility bus, as the end-to-end tests run: the offscreen platform of
// this executable has no accessibility to switch on.
TEST(UploadGridAccessOnDisplay, FocusNewsEndsOnTheButtonTabEnteredAt) {
    XvfbDisplay display;
    if (!display.started()) GTEST_SKIP() << "no X server: " << display.failure();
    if (const auto failure = startAccessibilityBus(); !failure.empty()) GTEST_SKIP() << failure;
    const auto result = runTestInChild("UploadGridAccessTest.DISABLED_FocusNewsEndsOnTheButtonTabEnteredAtOnADisplay",
                                       {{"DISPLAY", display.name()},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"TOLVANE_TEST_QT_PLATFORM", "xcb"},
                                        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                        {"ASAN_OPTIONS", XvfbDisplay::sanitizerOptionsForXClients()}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace tolvane::test

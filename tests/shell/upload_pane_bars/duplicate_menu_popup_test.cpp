// The duplicate section's menu as a QMenu: its entries, their order and
// enabling, and what choosing one does.

#include "shell/upload_pane_bars/duplicate_menu_popup.h"

#include <gtest/gtest.h>

#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "presentation/upload_pane/duplicate_menu.h"
#include "shell_test_application.h"

namespace tolvane {
namespace {

using Strategy = UploadEntity::DuplicateUploadStrategy;

// Each test starts from a shown 300×200 pane and a DuplicateMenuActions whose callbacks record
// every strategy passed to resolveDuplicates and count every clearDuplicateSection call, so a test
// checks what choosing an entry did.
class DuplicateMenuPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test application must exist before any QWidget is made, which is why the pane is
        // held by a unique_ptr and created only here.
        test::shellTestApplication();
        pane = std::make_unique<QWidget>();
        actions.resolveDuplicates = [this](Strategy strategy) { resolved.push_back(strategy); };
        actions.clearDuplicateSection = [this] { ++clears; };
        pane->resize(300, 200);
        pane->show();
    }

    // The popup is looked up by its object name among the pane's descendants, so this is null
    // unless the popup was parented to the pane.
    QMenu* shownMenu() { return pane->findChild<QMenu*>("duplicateMenu"); }

    std::unique_ptr<QWidget> pane;  // made once the application exists
    DuplicateMenuActions actions;
    std::vector<Strategy> resolved;
    int clears = 0;
};

TEST_F(DuplicateMenuPopupTest, TheHookShowsTheThreeEntriesAndEachDoesItsJob) {
    // duplicateMenuPopup binds the pane and returns a hook; calling the hook with the menu model
    // shows the menu at once.
    shell::duplicateMenuPopup(pane.get())(duplicateMenu(actions));
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    // Called by the button that opens it.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), QStringLiteral("Resolve…"));
    const QStringList titles = {"Upload Anyway", "Replace Existing", "Clear"};
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->text(), titles[i]);
        EXPECT_TRUE(items[i]->isEnabled());
    }
    // The first two entries resolve, in order, allowDuplicate and then replaceOriginal; the third
    // only counts a clear.
    items[0]->trigger();
    items[1]->trigger();
    EXPECT_EQ(resolved, (std::vector<Strategy>{Strategy::allowDuplicate, Strategy::replaceOriginal}));
    EXPECT_EQ(clears, 0);
    items[2]->trigger();
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(resolved.size(), 2u) << "clearing resolves nothing";
    menu->close();
}

TEST_F(DuplicateMenuPopupTest, TheMenuOpensWhereAskedAndGoesWhenClosed) {
    const QPoint corner = pane->mapToGlobal(QPoint(20, 30));
    QPointer<QMenu> menu = shell::popUpDuplicateMenu(duplicateMenu(actions), pane.get(), corner);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->pos(), corner);
    menu->close();
    // Deferred deletes run only when posted events are flushed, so the QPointer can become null
    // only after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull()) << "a closed duplicate menu is deleted";
}

TEST_F(DuplicateMenuPopupTest, AHookOutlivingItsPaneShowsNothing) {
    // The hook is made while the pane lives and is called after the pane is destroyed.
    auto hook = shell::duplicateMenuPopup(pane.get());
    pane.reset();
    hook(duplicateMenu(actions));  // must not touch the deleted pane
    // A menu shown with no parent would be a top-level widget, so every top-level widget is
    // checked by object name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_NE(widget->objectName(), "duplicateMenu") << "no menu without its pane";
    }
}

}  // namespace
}  // namespace tolvane

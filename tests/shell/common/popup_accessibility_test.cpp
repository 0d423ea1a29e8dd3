// The application's accessible object lists its open popups, each with its
// entries, as assistive technology walks the tree from the application.

#include "shell/common/popup_accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

#include "shell/shell_test_application.h"

namespace tolvane {
namespace {

// The application's child named `name` with `role` (any role: none); null
// when none.
QAccessibleInterface* applicationChild(const QString& name, std::optional<QAccessible::Role> role) {
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    if (!application) return nullptr;
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface* child = application->child(i);
        if (child && (!role || child->role() == *role) && child->text(QAccessible::Name) == name) {
            EXPECT_EQ(application->indexOfChild(child), i);
            return child;
        }
    }
    return nullptr;
}

QStringList entryNames(QAccessibleInterface* menu) {
    QStringList names;
    for (int i = 0; i < menu->childCount(); ++i) {
        if (QAccessibleInterface* entry = menu->child(i)) names << entry->text(QAccessible::Name);
    }
    return names;
}

TEST(PopupAccessibility, AnOpenMenuIsAChildOfTheApplicationWithItsEntriesAndGoesWhenClosed) {
    test::shellTestApplication();
    shell::listPopupsInApplicationAccessible();
    QWidget window;
    window.setWindowTitle("Main");
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setAccessibleName("Main");
    ASSERT_TRUE(applicationChild("Main", std::nullopt)) << "the ordinary window is listed as before";

    // A row's menu, parented to the window as the source list's are, and
    // one with no parent, as the tray's.
    QMenu rowMenu(&window);
    rowMenu.setAccessibleName("Pictures");
    rowMenu.addAction("Upload RAW Files");
    rowMenu.addAction("Stop Watching");
    QMenu trayMenu;
    trayMenu.setAccessibleName("Tolvane");
    trayMenu.addAction("3 of 8 files uploaded, 4 not sent");
    trayMenu.addAction("Quit Tolvane");
    EXPECT_FALSE(applicationChild("Pictures", QAccessible::PopupMenu)) << "listed while closed";

    for (QMenu* menu : {&rowMenu, &trayMenu}) {
        SCOPED_TRACE(menu->accessibleName().toStdString());
        menu->popup(window.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAccessibleInterface* found = applicationChild(menu->accessibleName(), QAccessible::PopupMenu);
        ASSERT_TRUE(found) << "an open menu is in no tree";
        QStringList expected;
        for (QAction* action : menu->actions()) expected << action->text();
        EXPECT_EQ(entryNames(found), expected);
        menu->close();
        QApplication::processEvents();
        EXPECT_FALSE(applicationChild(menu->accessibleName(), QAccessible::PopupMenu)) << "listed after it closed";
    }
}

}  // namespace
}  // namespace tolvane

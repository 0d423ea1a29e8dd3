#include "shell/tray/status_tray_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "shell/shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

class StatusTrayItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shellTestApplication();
        mainQueue().adoptCurrentThread();
    }

    // The full menu, or only what must be there (status line and quit).
    StatusTrayActions actions(bool full) {
        StatusTrayActions result;
        result.statusText = [this] { return "line " + std::to_string(++statusReads); };
        result.quit = [] {};
        result.showStorageOffer = [this] { return offer; };
        result.keyboardModifiers = [this] { return modifiers; };
        if (full) {
            result.openWindow = [] {};
            result.isPaused = [this] { return paused; };
            result.setPaused = [this](bool value) { paused = value; };
            result.openPreferences = [] {};
        }
        return result;
    }

    static QStringList titles(const QMenu& menu) {
        QStringList list;
        for (QAction* action : menu.actions()) list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    }
    static int indexOfTag(const QMenu& menu, int tag) {
        const auto entries = menu.actions();
        for (int index = 0; index < entries.size(); ++index)
            if (entries[index]->data().toInt() == tag) return index;
        return -1;
    }

    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    StatusItemSetting setting{defaults};
    int statusReads = 0;
    bool offer = false;
    bool paused = false;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

TEST_F(StatusTrayItemTest, TheMenuLeadsWithTheStatusLineAndEndsWithQuit) {
    StatusTrayItem item(setting, actions(true));
    const QStringList entries = titles(*item.menu());
    ASSERT_EQ(entries.size(), 7);
    EXPECT_TRUE(entries.front().startsWith("line "));
    EXPECT_FALSE(item.menu()->actions().front()->isEnabled());
    EXPECT_EQ(entries[3], "Pause Uploads");
    EXPECT_EQ(entries.back(), "Quit Tolvane");

    item.menu()->actions()[3]->trigger();
    EXPECT_TRUE(paused);
    item.menuWillOpen();
    EXPECT_EQ(item.menu()->actions()[3]->text(), "Resume Uploads");
}

// Opening with the storage offer and Alt held, on the full menu and on one
// with only the status line and quit: the entries sit before the marker and
// before the last entry, quit stays last, and closing restores the menu.
TEST_F(StatusTrayItemTest, DynamicEntriesKeepQuitLastOnAnyMenuAndGoWhenItCloses) {
    for (const bool full : {true, false}) {
        StatusTrayItem item(setting, actions(full));
        QMenu& menu = *item.menu();
        const int loaded = menu.actions().size();
        offer = true;
        modifiers = Qt::AltModifier;
        item.menuWillOpen();

        ASSERT_EQ(menu.actions().size(), loaded + 3) << "full: " << full;
        const int separator = indexOfTag(menu, StatusTrayTag::storageSeparator);
        const int entry = indexOfTag(menu, StatusTrayTag::storageEntry);
        const int debug = indexOfTag(menu, StatusTrayTag::debugLogs);
        EXPECT_EQ(entry, separator + 1);
        EXPECT_EQ(debug, menu.actions().size() - 2) << "just before the last entry";
        EXPECT_LT(entry, debug);
        EXPECT_EQ(menu.actions().last()->text(), "Quit Tolvane") << "full: " << full;
        EXPECT_EQ(menu.actions()[entry]->text(), "Store Your RAW Files NEW");
        EXPECT_EQ(menu.actions()[debug]->text(), "Copy Debug Logs to Clipboard");

        item.menuWillOpen();
        EXPECT_EQ(menu.actions().size(), loaded + 3) << "a second opening adds nothing twice";

        item.menuDidClose();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(menu.actions().size(), loaded);
        EXPECT_EQ(indexOfTag(menu, StatusTrayTag::debugLogs), -1);
        offer = false;
        modifiers = Qt::NoModifier;
    }
}

TEST_F(StatusTrayItemTest, WithoutAltOrOfferNothingIsAdded) {
    StatusTrayItem item(setting, actions(true));
    const int loaded = item.menu()->actions().size();
    modifiers = Qt::ShiftModifier;
    item.menuWillOpen();
    EXPECT_EQ(item.menu()->actions().size(), loaded);
}

TEST_F(StatusTrayItemTest, FollowsTheSettingAndSignOutKeepsItHidden) {
    StatusTrayItem item(setting, actions(true));
    EXPECT_NE(item.trayIcon(), nullptr) << "shown by default";
    setting.setEnabled(false);
    EXPECT_EQ(item.trayIcon(), nullptr) << "hidden at once";
    setting.handleLogout();
    EXPECT_EQ(item.trayIcon(), nullptr) << "sign-out keeps the user's choice";
    setting.setEnabled(true);
    ASSERT_NE(item.trayIcon(), nullptr);
    EXPECT_EQ(item.trayIcon()->contextMenu(), item.menu());
}

// Each refresh is handed to the main queue ("autoUploadCompleted" is posted
// on a worker thread), so nothing is read where the post happens.
TEST_F(StatusTrayItemTest, UploadNotificationsRefreshTheLineThroughTheMainQueue) {
    NotificationCenter center;
    StatusTrayItem item(setting, actions(true));
    item.observeUploads(center);
    const int before = statusReads;
    center.post("autoUploadCompleted");
    center.post("uploadProgressUpdate");  // not one of them
    EXPECT_EQ(statusReads, before) << "nothing read while posting";
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 1);
    EXPECT_EQ(item.menu()->actions().front()->text(), QString("line %1").arg(statusReads));
}

// A drain posts a start and an end for every file, many in one turn of the
// event loop: one read of the line answers them all, and a later turn
// reads again.
TEST_F(StatusTrayItemTest, NotificationsOfOneTurnRefreshTheLineOnce) {
    NotificationCenter center;
    StatusTrayItem item(setting, actions(true));
    item.observeUploads(center);
    const int before = statusReads;
    for (int file = 0; file < 50; ++file) {
        center.post("uploadStarted");
        center.post("uploadCompleted");
    }
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 1);
    center.post("uploadCompleted");
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 2);
}

}  // namespace
}  // namespace tolvane

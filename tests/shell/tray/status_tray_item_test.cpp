#include "shell/tray/status_tray_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "shell/common/frame_pacer.h"
#include "shell/shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

class StatusTrayItemTest : public ::testing::Test {
protected:
    // Frames come by a clock the test moves: no test waits for one.
    void SetUp() override {
        test::shellTestApplication();
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
    }
    void TearDown() override { setCurrentClock(nullptr); }

    // The turns of the frame under way, then the next frame's.
    void nextFrame() {
        mainQueue().runPending();
        clock.advance(shell::FramePacer::kInterval);
        mainQueue().runPending();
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

    ManualClock clock;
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
    EXPECT_TRUE(item.menu()->actions().front()->isEnabled()) << "the arrow keys skip a disabled line";
    EXPECT_EQ(entries[3], "Pause Uploads");
    EXPECT_EQ(entries.back(), "Quit Tolvane");

    item.menu()->actions()[3]->trigger();
    EXPECT_TRUE(paused);
    item.menuWillOpen();
    EXPECT_EQ(item.menu()->actions()[3]->text(), "Resume Uploads");
}

// The status line is an entry the keyboard reaches, so a screen reader's
// user hears it with the others; choosing it closes the menu and does
// nothing else.
TEST_F(StatusTrayItemTest, TheArrowKeysReachTheStatusLineAndChoosingItDoesNothing) {
    int opened = 0, preferences = 0, quits = 0;
    auto all = actions(true);
    all.openWindow = [&] { ++opened; };
    all.openPreferences = [&] { ++preferences; };
    all.quit = [&] { ++quits; };
    StatusTrayItem item(setting, all);
    QMenu& menu = *item.menu();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, Qt::Key_Down);
    ASSERT_EQ(menu.activeAction(), menu.actions().front()) << "the first entry the keys reach is not the line";
    EXPECT_TRUE(menu.activeAction()->text().startsWith("line "));
    QTest::keyClick(&menu, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(preferences, 0);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(paused);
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
// event loop: one read of the line answers them all, and a later frame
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
    nextFrame();
    EXPECT_EQ(statusReads, before + 2);
}

// A queue of rows drains: each notification comes in a turn of its own,
// many turns a frame, and each read of the line asks the store three
// times. The line is read once for the frame, after its last notification,
// and then says what that notification left; a short queue and a long one
// alike.
class StatusTrayDrainTest : public StatusTrayItemTest, public ::testing::WithParamInterface<int> {};

TEST_P(StatusTrayDrainTest, AHundredNotificationsInAFrameReadTheLineOnceAndShowTheLast) {
    const int rows = GetParam();
    int done = 0;
    int running = 0;
    StatusTrayActions queue = actions(true);
    queue.statusText = [&] {
        ++statusReads;
        return std::to_string(done) + " of " + std::to_string(rows) + (running ? " uploading" : " done");
    };
    NotificationCenter center;
    StatusTrayItem item(setting, std::move(queue));
    ASSERT_NE(item.trayIcon(), nullptr);
    item.observeUploads(center);
    QAction* line = item.menu()->actions().front();

    // The drain's first news is shown at once; the frame starts with it.
    running = 1;
    center.post("uploadStarted");
    mainQueue().runPending();
    EXPECT_EQ(line->text(), QString("0 of %1 uploading").arg(rows));
    const int before = statusReads;

    for (int news = 0; news < 100; ++news) {
        if (news % 2 == 0) {
            center.post("uploadStarted");
        } else {
            done = std::min(rows, done + 1);
            running = done < rows ? 1 : 0;
            center.post(news % 10 == 9 ? "autoUploadCompleted" : "uploadCompleted");
        }
        mainQueue().runPending();  // a turn of its own
    }
    EXPECT_EQ(statusReads, before) << "nothing read within the frame";
    EXPECT_EQ(line->text(), QString("0 of %1 uploading").arg(rows)) << "the frame's first state still shows";

    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 1);
    const QString last = QString::fromStdString(std::to_string(done) + " of " + std::to_string(rows)) +
                         (running ? " uploading" : " done");
    EXPECT_EQ(line->text(), last);
    EXPECT_EQ(item.trayIcon()->toolTip(), last) << "what assistive technology reads of the icon";

    // Nothing more came: no more reads, however long it waits.
    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 1);
}

// A manual drain posts a start and an end of every file on the main
// thread: each only asks for the next frame, where it is posted, and takes
// no main-queue turn of its own (an event of the loop per news); news from
// another thread still reaches the menu through the main queue.
TEST_P(StatusTrayDrainTest, NewsPostedOnTheMainThreadTakesNoTurnOfItsOwn) {
    const int rows = GetParam();
    int done = 0;
    StatusTrayActions queue = actions(true);
    queue.statusText = [&] {
        ++statusReads;
        return std::to_string(done) + " of " + std::to_string(rows);
    };
    NotificationCenter center;
    StatusTrayItem item(setting, std::move(queue));
    item.observeUploads(center);
    center.post("uploadStarted");
    mainQueue().runPending();  // the frame starts
    const int before = statusReads;

    std::size_t turns = 0;
    for (int file = 0; file < 50; ++file) {
        center.post("uploadStarted");
        turns += mainQueue().runPending();
        done = std::min(rows, done + 1);
        center.post("uploadCompleted");
        turns += mainQueue().runPending();
    }
    EXPECT_EQ(turns, 0u) << "no main-queue task per news";
    EXPECT_EQ(statusReads, before);
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 1);
    EXPECT_EQ(item.menu()->actions().front()->text(), QString("%1 of %2").arg(std::min(rows, 50)).arg(rows));

    std::thread([&] { center.post("autoUploadCompleted"); }).join();
    EXPECT_EQ(statusReads, before + 1) << "nothing read on the poster's thread";
    EXPECT_EQ(mainQueue().pendingCount(), 1u) << "handed to the main queue";
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before + 2);
}

// The entries below the line (pause or resume, preferences) follow the
// menus' rules, each a read of the managers; nobody sees them while the
// menu is closed, so a drain's frames read only the line. Opening reads
// them at once, and while the menu is open each frame reads them again.
TEST_P(StatusTrayDrainTest, AClosedMenusFramesReadOnlyTheLine) {
    const int rows = GetParam();
    int done = 0;
    int entryReads = 0;
    StatusTrayActions queue = actions(true);
    queue.statusText = [&] {
        ++statusReads;
        return std::to_string(done) + " of " + std::to_string(rows);
    };
    queue.isPaused = [&] {
        ++entryReads;
        return paused;
    };
    queue.pauseEnabled = [&] {
        ++entryReads;
        return done < rows;
    };
    queue.preferencesEnabled = [&] {
        ++entryReads;
        return true;
    };
    NotificationCenter center;
    StatusTrayItem item(setting, std::move(queue));
    item.observeUploads(center);
    const int before = statusReads;
    const int entriesBefore = entryReads;
    for (int file = 0; file < 50; ++file) {
        center.post("uploadStarted");
        done = std::min(rows, done + 1);
        center.post("uploadCompleted");
        nextFrame();
    }
    EXPECT_GE(statusReads - before, 25) << "the line follows the drain";
    EXPECT_EQ(entryReads, entriesBefore) << "no entry read while the menu is closed";
    EXPECT_EQ(item.menu()->actions().front()->text(), QString("%1 of %2").arg(std::min(rows, 50)).arg(rows));

    // The scheduler paused meanwhile: opening shows it.
    paused = true;
    item.menuWillOpen();
    EXPECT_GT(entryReads, entriesBefore);
    EXPECT_EQ(item.menu()->actions()[3]->text(), "Resume Uploads");
    const int open = entryReads;
    center.post("uploadCompleted");
    nextFrame();
    EXPECT_GT(entryReads, open) << "an open menu's frame reads them with the line";

    item.menuDidClose();
    QCoreApplication::processEvents();
    const int closed = entryReads;
    center.post("uploadCompleted");
    nextFrame();
    EXPECT_EQ(entryReads, closed);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusTrayDrainTest, ::testing::Values(10, 10'000));

// Opening the menu shows the line as it is now, not as the last frame
// left it; the frame that was waiting is answered by that read.
TEST_F(StatusTrayItemTest, OpeningTheMenuReadsTheLineAtOnceAndAnswersTheWaitingFrame) {
    NotificationCenter center;
    StatusTrayItem item(setting, actions(true));
    item.observeUploads(center);
    center.post("uploadStarted");
    mainQueue().runPending();  // the frame starts
    const int before = statusReads;
    center.post("uploadCompleted");
    mainQueue().runPending();
    EXPECT_EQ(statusReads, before) << "waits for the next frame";

    item.menuWillOpen();
    EXPECT_EQ(statusReads, before + 1);
    EXPECT_EQ(item.menu()->actions().front()->text(), QString("line %1").arg(statusReads));
    nextFrame();
    EXPECT_EQ(statusReads, before + 1) << "the frame had nothing left to read";

    item.menuWillOpen();
    EXPECT_EQ(statusReads, before + 2) << "with no frame waiting, opening still reads";
}

}  // namespace
}  // namespace tolvane

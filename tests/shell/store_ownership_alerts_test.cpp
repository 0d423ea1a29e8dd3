// What a start that cannot own the store says: who holds it (the program
// and its process), why the running window could not be brought forward
// when the socket's folder was refused, and why a lock file cannot be used.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "platform/ownership_lock.h"
#include "shell/main_queue_binding.h"
#include "shell/single_instance.h"
#include "shell/store_ownership_alerts.h"
#include "shell_test_application.h"
#include "support/foreign_lock_holder.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

TEST(StoreOwnershipAlertsTest, TheHeldStoresAlertNamesItsHolderAndTheStore) {
    shellTestApplication();
    struct Case {
        shell::StoreHolder holder;
        const char* says;
    };
    for (const auto& c : {Case{{"process 12 (tolvane-upload)", 12, "tolvane-upload"},
                               "tolvane-upload (process 12) is uploading with this database"},
                          Case{{"process 7 (tolvane)", 7, "tolvane"}, "Tolvane (process 7) is running with this database"},
                          Case{{"another program", 0, ""}, "Another program holds this database"}}) {
        SCOPED_TRACE(c.says);
        std::unique_ptr<QMessageBox> box(shell::makeStoreHeldAlert(c.holder, "/home/jo/T/Tolvane.sqlite", {}));
        EXPECT_TRUE(box->informativeText().startsWith(c.says)) << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains("/home/jo/T/Tolvane.sqlite"));
        EXPECT_FALSE(box->informativeText().contains("brought forward")) << "no folder was refused";
    }
}

// A program that is not ours holds the store, and the lock file still has
// the words of an earlier holder that has ended: the alert, made as a start
// makes it, names no process.
TEST(StoreOwnershipAlertsTest, AHolderThatIsNotOursIsNotNamedAfterAnEndedProcess) {
    shellTestApplication();
    TempDir dir;
    const auto lockFile = OwnershipLock::lockFileFor(dir.path() / "Tolvane.sqlite");
    ForeignLockHolder other(lockFile);
    ASSERT_TRUE(other.holding());
    const std::string ended = std::to_string(endedProcessId());
    for (const char* program : {"tolvane-upload", "tolvane"}) {
        SCOPED_TRACE(program);
        std::ofstream(lockFile, std::ios::trunc) << ended << " " << program << "\n";
        const auto attempt = OwnershipLock::acquire(lockFile, "tolvane");
        ASSERT_FALSE(attempt.lock);
        ASSERT_FALSE(attempt.error) << attempt.reason;
        const shell::StoreHolder holder{attempt.holder, attempt.holderPid, attempt.holderProgram};
        std::unique_ptr<QMessageBox> box(shell::makeStoreHeldAlert(holder, dir.path() / "Tolvane.sqlite", {}));
        const QString said = box->informativeText();
        EXPECT_TRUE(said.startsWith(QString::fromStdString(localized("store_held_by_unknown")) + "\n"))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QString::fromStdString(ended))) << said.toStdString();
        EXPECT_FALSE(said.contains("process")) << said.toStdString();
    }
}

TEST(StoreOwnershipAlertsTest, WaitingKeepsTheAlertUpAndSaysSoAndQuitClosesIt) {
    shellTestApplication();
    std::unique_ptr<QMessageBox> box(
        shell::makeStoreHeldAlert({"process 12 (tolvane-upload)", 12, "tolvane-upload"}, "/s/T.sqlite", {}));
    box->open();
    auto* wait = box->findChild<QPushButton*>("waitForStore");
    auto* quit = box->findChild<QPushButton*>("quitWaitingForStore");
    ASSERT_TRUE(wait && quit);
    EXPECT_FALSE(wait->accessibleName().isEmpty());
    EXPECT_FALSE(quit->accessibleName().isEmpty());
    QTest::mouseClick(wait, Qt::LeftButton);
    EXPECT_TRUE(box->isVisible()) << "waiting closed the alert";
    EXPECT_TRUE(box->informativeText().contains("Waiting")) << box->informativeText().toStdString();
    EXPECT_FALSE(wait->isEnabled());
    QTest::mouseClick(quit, Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
}

// The whole wait as the start runs it: Wait, pressed by a click or by
// Return on the default button, or by Escape (which does what the default
// button does), keeps the alert up and the wait going (never read as a
// quit), says that it waits, and the store is taken once its holder lets
// go; a second Return or Escape while it waits changes nothing; Quit ends
// the wait with no lock.
TEST(StoreOwnershipAlertsTest, WaitKeepsWaitingUntilTheStoreIsFreeAndQuitQuits) {
    shellTestApplication();
    shell::bindMainQueueToQt();
    TempDir dir;
    const auto lockFile = OwnershipLock::lockFileFor(dir.path() / "Tolvane.sqlite");
    const shell::StoreHolder holder{"process 12 (tolvane-upload)", 12, "tolvane-upload"};
    enum class Press { click, returnKey, returnTwice, clickThenReturn, escape, escapeTwice, quit };
    for (const auto press : {Press::click, Press::returnKey, Press::returnTwice, Press::clickThenReturn, Press::escape,
                             Press::escapeTwice, Press::quit}) {
        SCOPED_TRACE(static_cast<int>(press));
        auto held = OwnershipLock::acquire(lockFile, "tolvane-upload");
        ASSERT_TRUE(held.lock) << held.reason;
        bool stayedUp = false, saidWaiting = false;
        // Runs once the alert is up and the wait's loop turns.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            for (auto* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == "storeHeldAlert" && widget->isVisible()) box = qobject_cast<QMessageBox*>(widget);
            }
            if (!box) return held.lock.reset();
            auto* wait = box->findChild<QPushButton*>("waitForStore");
            auto* quit = box->findChild<QPushButton*>("quitWaitingForStore");
            // Return goes where the alert keeps its keyboard, as a person's does.
            auto pressReturn = [box] {
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
            };
            if (press == Press::click || press == Press::clickThenReturn) QTest::mouseClick(wait, Qt::LeftButton);
            if (press == Press::returnKey || press == Press::returnTwice) pressReturn();
            // Seeing only the text grow, the person presses Return (again).
            if (press == Press::returnTwice || press == Press::clickThenReturn) pressReturn();
            // Escape, once or again while it waits, as a person presses it.
            for (int pressed = 0; pressed < (press == Press::escapeTwice ? 2 : press == Press::escape ? 1 : 0); ++pressed) {
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
            }
            if (press == Press::quit) QTest::mouseClick(quit, Qt::LeftButton);
            stayedUp = box->isVisible();
            saidWaiting = box->informativeText().contains(QString::fromStdString(localized("store_held_waiting")));
            held.lock.reset();  // the holder ends
        });
        const auto result = shell::waitForStore(lockFile, holder, dir.path() / "Tolvane.sqlite", {}, {},
                                                std::chrono::milliseconds(20));
        if (press == Press::quit) {
            EXPECT_FALSE(stayedUp);
            EXPECT_FALSE(result.lock) << "Quit must end the wait";
        } else {
            EXPECT_TRUE(stayedUp) << "Wait closed the alert";
            EXPECT_TRUE(saidWaiting);
            EXPECT_TRUE(result.lock) << "Wait ended the wait before the store was free";
        }
        // An attempt that took the lock as the wait ended lets it go here.
        QApplication::processEvents();
    }
    mainQueue().bindPoster({});
}

// Folders in place of the socket's that a start refuses; the start that
// finds the store held says which folder and why, not only "in use".
TEST(StoreOwnershipAlertsTest, ARefusedSocketFolderIsNamedWithWhyInTheHeldStoresAlert) {
    shellTestApplication();
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path& dir, const std::filesystem::path& folder);
        const char* why;
    };
    const Case cases[] = {
        {"a link", [](const std::filesystem::path& dir, const std::filesystem::path& folder) {
             std::filesystem::create_directory(dir / "real");
             ::chmod((dir / "real").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "real", folder);
         }, "is a link"},
        {"open to others", [](const std::filesystem::path&, const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }, "may be written by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto folder = dir.path() / "tolvane";
        c.make(dir.path(), folder);
        shell::SingleInstance instance(QString::fromStdString(folder.string()));
        EXPECT_FALSE(instance.handOverToRunningInstance());
        ASSERT_TRUE(instance.folderRefused());
        EXPECT_TRUE(instance.failure().contains(QString::fromStdString(folder.string())));
        EXPECT_TRUE(instance.failure().contains(c.why)) << instance.failure().toStdString();
        std::unique_ptr<QMessageBox> box(shell::makeStoreHeldAlert({"process 7 (tolvane)", 7, "tolvane"},
                                                                   "/s/T.sqlite", instance.failure()));
        EXPECT_TRUE(box->informativeText().contains("cannot be brought forward"));
        EXPECT_TRUE(box->informativeText().contains(instance.failure()));
    }
}

TEST(StoreOwnershipAlertsTest, AnUnusableLockFileIsSaidWithWhyAndWhere) {
    shellTestApplication();
    std::unique_ptr<QMessageBox> box(
        shell::makeStoreLockRefusedAlert("/home/jo/T/Tolvane.sqlite.lock", "it is a link, not a file of its own"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->informativeText().contains("it is a link, not a file of its own"));
    EXPECT_TRUE(box->informativeText().contains("/home/jo/T/Tolvane.sqlite.lock"));
}

}  // namespace
}  // namespace tolvane::test

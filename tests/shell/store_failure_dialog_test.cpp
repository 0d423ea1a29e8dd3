// A store that cannot be opened is explained in a dialog: what failed (the
// database's own words) and where the file is, with a way to show it.

#include <filesystem>
#include <fstream>
#include <vector>

#include <sqlite3.h>

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "shell/store_failure_dialog.h"
#include "shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

TEST(StoreFailureDialogTest, SaysWhatFailedAndWhereTheFileIs) {
    shellTestApplication();
    struct Case {
        const char* what;
        bool storeIsFolder;  // else the container itself is a file
        const char* says;
    };
    for (const auto& c : {Case{"the store is a folder", true, "unable to open database file"},
                          Case{"the container is a file", false, "is not a folder"}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto container = dir.path() / "group.com.tolvane.test";
        std::filesystem::path shown;
        if (c.storeIsFolder) {
            std::filesystem::create_directories(container / "Tolvane.sqlite");
            shown = container / "Tolvane.sqlite";
        } else {
            std::ofstream(container) << "in the way";
            shown = container;
        }

        auto opened = DataManager::openApplicationStore(container);
        ASSERT_TRUE(std::holds_alternative<DataManager::OpenFailure>(opened));
        const auto failure = std::get<DataManager::OpenFailure>(opened);
        EXPECT_EQ(failure.location, shown);

        std::unique_ptr<QMessageBox> box(shell::makeStoreFailureDialog(failure));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        const QString informative = box->informativeText();
        EXPECT_TRUE(informative.contains(QString::fromStdString(shown.string()))) << informative.toStdString();
        EXPECT_TRUE(informative.contains(c.says)) << informative.toStdString();
        EXPECT_FALSE(box->text().isEmpty());
        QStringList buttons;
        for (auto* button : box->buttons()) buttons << button->text();
        EXPECT_EQ(buttons.size(), 2) << buttons.join(", ").toStdString();
    }
}

// The advice fits what the file is, and never risks the person's queue: a
// store a newer release made is kept for that release (not moved away), and
// a file that is no store at all is not blamed on a second copy running.
TEST(StoreFailureDialogTest, TheAdviceFitsWhatTheFileIs) {
    shellTestApplication();
    enum class Make { notAStore, newerRelease };
    struct Case {
        const char* what;
        Make make;
        DataManager::OpenFailure::Kind kind;
        const char* says;
        std::vector<const char*> never;
    };
    using Kind = DataManager::OpenFailure::Kind;
    for (const auto& c : {Case{"a file that is no store", Make::notAStore, Kind::notAStore,
                               "is not an uploads' database", {"another copy", "If another"}},
                          Case{"a newer release's store", Make::newerRelease, Kind::newerRelease,
                               "Use that newer release", {"move the file", "Move the file", "another copy"}}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto store = dir.path() / "Tolvane.sqlite";
        if (c.make == Make::notAStore) {
            std::ofstream(store, std::ios::binary) << std::string(4096, 'x');
        } else {
            // A store as this release makes it, then marked as a later schema's.
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DataManager>>(DataManager::openApplicationStore(dir.path())));
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 100000", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        auto opened = DataManager::openApplicationStore(dir.path());
        ASSERT_TRUE(std::holds_alternative<DataManager::OpenFailure>(opened));
        const auto failure = std::get<DataManager::OpenFailure>(opened);
        EXPECT_EQ(failure.kind, c.kind) << failure.reason;

        std::unique_ptr<QMessageBox> box(shell::makeStoreFailureDialog(failure));
        const QString informative = box->informativeText();
        EXPECT_TRUE(informative.contains(c.says)) << informative.toStdString();
        EXPECT_TRUE(informative.contains(QString::fromStdString(store.string()))) << informative.toStdString();
        for (const char* word : c.never) EXPECT_FALSE(informative.contains(word)) << word << ": " << informative.toStdString();
    }
}

TEST(StoreFailureDialogTest, AHealthyFolderOpensTheStore) {
    TempDir dir;
    auto opened = DataManager::openApplicationStore(dir.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DataManager>>(opened));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Tolvane.sqlite"));
}

}  // namespace
}  // namespace tolvane::test

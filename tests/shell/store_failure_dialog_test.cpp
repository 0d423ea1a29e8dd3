// A store that cannot be opened is explained in a dialog: what failed (the
// database's own words) and where the file is, with a way to show it.

#include <filesystem>
#include <fstream>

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

TEST(StoreFailureDialogTest, AHealthyFolderOpensTheStore) {
    TempDir dir;
    auto opened = DataManager::openApplicationStore(dir.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DataManager>>(opened));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Tolvane.sqlite"));
}

}  // namespace
}  // namespace tolvane::test

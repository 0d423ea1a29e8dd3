#pragma once
// The source list's drops, menus and choosers with Qt on the offscreen
// platform, over the real store, upload manager and watched-folder manager
// (the service is the stand-in). The upload manager starts paused, so rows
// stay where the roads put them until a test lets them go.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include "presentation/source_actions/source_actions.h"
#include "presentation/source_actions/upload_roads.h"
#include "presentation/source_actions_test_support.h"
#include "autoupload/autoupload_test_support.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {

inline QApplication& sourceActionsTestApplication() {
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Tests type into the choosers: Qt's own, whatever the desktop has.
        qputenv("TOLVANE_QT_FILE_DIALOG", "1");
        static int argc = 1;
        static char name[] = "tolvane_shell_source_actions_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives to the process's end
    }();
    return *application;
}

class SourceActionsQtTest : public UploadManagerTest {
protected:
    // Runs the main queue and Qt's events until `done` or ~10 s pass: what
    // Qt's own threads hand over (a chooser's listing) arrives as Qt events,
    // which a wait on the main queue alone would not see.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            QApplication::processEvents();
            mainQueue().runPending();
            if (done()) return true;
            mainQueue().runUntil(done, std::chrono::milliseconds(10));
        }
        return done();
    }
    void SetUp() override {
        sourceActionsTestApplication();
        UploadManagerTest::SetUp();
        makeManager(false);
        defaults = process.defaults();
        folders = std::make_shared<FolderManager>(defaults);
        limitsProvider = std::make_shared<AccountLimitsProvider>();
        limitsManager = std::make_shared<UploadLimitsManager>(limitsProvider);
        account = SignedInUploadAccount::create(store, limitsManager, NotificationCenter::defaultCenter(),
                                                [] { return std::optional<std::string>(kUser); });
        ASSERT_TRUE(mainQueue().runUntil([&] { return !account->isLoading(); }));
        ratings = std::make_shared<RatingsPromptCalculator>(defaults);
    }
    void TearDown() override {
        roads.reset();
        folders.reset();
        UploadManagerTest::TearDown();
    }

    std::shared_ptr<UploadRoads> makeRoads(std::weak_ptr<UploadRoadsHost> host) {
        UploadRoads::Services services;
        services.uploadManager = manager;
        services.folderManager = folders;
        services.uploadLimitsManager = limitsManager;
        services.ratings = ratings;
        services.dataManager = store;
        services.account = account;
        services.analytics = analytics;
        services.uploadingPaused = [] { return false; };
        roads = UploadRoads::create(services, std::move(host));
        return roads;
    }

    static std::unique_ptr<QMimeData> mime(const std::vector<std::filesystem::path>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data->setUrls(urls);
        return data;
    }

    AutoUploadProcess process;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FolderManager> folders;
    std::shared_ptr<AccountLimitsProvider> limitsProvider;
    std::shared_ptr<UploadLimitsManager> limitsManager;
    std::shared_ptr<SignedInUploadAccount> account;
    std::shared_ptr<RatingsPromptCalculator> ratings;
    std::shared_ptr<UploadRoads> roads;
};

}  // namespace tolvane::test

#pragma once
// The main window over the application's services against the stand-in:
// the sign-in calls and the account's requests go to it, tokens are kept
// in an in-memory secret store, the test thread is the main queue and the
// process clock is a manual one set to now. Every test starts and ends with
// no access token stored (see SetUp).

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "api/signin/signin_api.h"
#include "presentation/application_services.h"
#include "core/identity/tq_networking.h"
#include "platform/clock.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "shell/main_window.h"
#include "shell/source_list/source_list_view.h"
#include "shell/signin/login_view.h"
#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/tq_api_upload_limits_provider.h"
#include "standin/routes_account.h"
#include "standin/routes_limits_flags.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "shell_test_application.h"

namespace tolvane::test {

class MainWindowTest : public StandinTest {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
        setSharedSecretStore(secrets);
        // The access token lives in a process-wide store that keeps the
        // secret store it met first, so replacing the shared secret store
        // does not reach it: a token a test of this process left behind
        // (one that ends signed in) would still be stored, and this test's
        // sign-in calls would go out signed with a token this stand-in never
        // issued and be refused. Start signed out, as a fresh launch does.
        ASSERT_TRUE(TQNetworking::clearTokenAndWait().ok());
        home = std::make_unique<IsolatedHome>();
        signinArea = standin::signinArea(standin.server());
        accountArea = standin::accountArea(standin.server());
        ASSERT_TRUE(signinArea && accountArea);
        queue = TQAPIManager::create(standin.sessionConfiguration());
        TQAPI::setSignInQueueForTesting(queue);

        ApplicationServiceOptions options;
        options.dataManager = DataManager::open(dir.path() / "Tolvane.sqlite");
        options.groupDefaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
        options.reachability = std::make_shared<ManualNetworkReachability>();
        options.apiManager = queue;
        options.uploadLimitsManager = std::make_shared<UploadLimitsManager>(
            std::make_shared<InMemoryUploadLimitsProvider>(std::make_shared<TQAPIUploadLimitsProvider>(queue),
                                                           InMemoryUploadLimitsProvider::defaultCacheExpirationInterval));
        limitsArea = standin::limitsFlagsArea(standin.server());
        options.uploadSession = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        services = registerApplicationServices(container, options);
    }
    void TearDown() override {
        // Every test ends as a user's session would, signed out through the
        // window's own sign-out.
        if (window && services.userManager && services.userManager->currentUserObjectID()) {
            services.userManager->logout();
            pump();
        }
        window.reset();
        QApplication::processEvents();
        mainQueue().runPending();
        if (services.autoUploadManager) services.autoUploadManager->cancelAllOperations();
        services = {};
        mainQueue().runPending();
        TQAPI::setSignInQueueForTesting(nullptr);
        // Leave no token for whatever runs next in this process.
        EXPECT_TRUE(TQNetworking::clearTokenAndWait().ok());
        setCurrentClock(nullptr);
        TNLogger::shared().flush();
    }

    // An account the sign-in area and the account area both know.
    // Returns the account's root node's URI.
    std::string addAccount(const std::string& email, standin::AccountUser user, bool compromised = false) {
        user.nickName = "jo";
        auto root = accountArea->addAccount("unused-" + email, user);
        accountArea->setAccountForOtherTokens(user.nickName);
        standin::duplicatesPresetsArea(standin.server())->setAccountTemplates(user.nickName, nlohmann::json::array());
        standin::SigninAccount signin;
        signin.email = email;
        signin.password = "secret";
        signin.compromisedPassword = compromised;
        signinArea->addAccount(signin);
        return root;
    }

    void openWindow() {
        window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pump();
    }

    // Runs the main queue and Qt's events until `done` or ~20 s pass.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            mainQueue().runPending();
            if (done()) return true;
            mainQueue().runUntil([&] { return done(); }, std::chrono::milliseconds(10));
        }
        return done();
    }
    // Lets posted work and events settle (a few rounds, no waiting on a timer).
    void pump() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            mainQueue().runPending();
        }
    }

    // The rows of the account's section of the source list.
    int siteRows() {
        auto* model = window->sourceList()->sourceModel();
        return model->rowCount(model->indexForItem(TopLevelItem::manualUpload));
    }

    shell::LoginView* loginView() {
        return window->signInDialog() ? window->signInDialog()->findChild<shell::LoginView*>() : nullptr;
    }
    QLineEdit* visibleField(const char* name) {
        for (auto* field : loginView()->findChildren<QLineEdit*>()) {
            if (field->isVisible() && field->accessibleName() == name) return field;
        }
        return nullptr;
    }
    // Types the address and the password into the sheet as a user would.
    void signInThroughTheSheet(const std::string& email) {
        ASSERT_TRUE(pumpUntil([&] { return loginView() && visibleField("EMAIL"); }));
        QTest::keyClicks(visibleField("EMAIL"), QString::fromStdString(email));
        QTest::keyClick(visibleField("EMAIL"), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return visibleField("PASSWORD") != nullptr; }));
        QTest::keyClicks(visibleField("PASSWORD"), "secret");
        QTest::keyClick(visibleField("PASSWORD"), Qt::Key_Return);
    }
    QMessageBox* visibleAlert(QWidget* within) {
        for (auto* box : within->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    }

    std::unique_ptr<IsolatedHome> home;
    TempDir dir;
    ManualClock clock{std::chrono::system_clock::now()};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<standin::SigninArea> signinArea;
    std::shared_ptr<standin::AccountArea> accountArea;
    std::shared_ptr<standin::LimitsFlagsArea> limitsArea;
    std::shared_ptr<TQAPIManager> queue;
    Dependencies::Container container;
    ApplicationServices services;
    std::unique_ptr<shell::MainWindow> window;
};

}  // namespace tolvane::test

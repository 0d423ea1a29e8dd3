// The application on a Wayland compositor with no seat at all (Weston's
// headless back end), against the stand-in: the window and the sign-in sheet
// come up and are drawn, the sheet takes an e-mail address and a password,
// and Quit ends the process with 0. No keyboard means no window is ever
// activated and no input device exists; the driver types with QTest straight
// into the fields, inside the application's process.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "programs/program_start.h"
#include "presentation/launch_at_login.h"
#include "core/identity/app_group.h"
#include "platform/bundle_info.h"
#include "platform/in_memory_secret_store.h"
#include "shell/main_window.h"
#include "shell/signin/login_view.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "store/account/authenticated_user_manager.h"
#include "support/child_process.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/weston_compositor.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace wayland_smoke {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
// Generous: every step crosses processes, a compositor, TLS and
// AddressSanitizer on shared cores.
constexpr auto kStepLimit = std::chrono::seconds(90);

// ---------------------------------------------------------------------------
// Inside the application's process

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, static_cast<int>(std::chrono::milliseconds(kStepLimit).count()));
}

shell::MainWindow* mainWindow() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<shell::MainWindow*>(widget)) return window;
    }
    return nullptr;
}

QLineEdit* visibleField(shell::MainWindow* window, const char* name) {
    if (!window || !window->signInDialog()) return nullptr;
    auto* view = window->signInDialog()->findChild<shell::LoginView*>();
    if (!view) return nullptr;
    for (auto* field : view->findChildren<QLineEdit*>()) {
        if (field->isVisible() && field->accessibleName() == name) return field;
    }
    return nullptr;
}

bool exposed(QWidget* widget) { return widget && widget->windowHandle() && widget->windowHandle()->isExposed(); }

QAction* quitAction(shell::MainWindow* window) {
    for (auto* action : window->menuBar()->findChildren<QAction*>()) {
        if (action->menuRole() == QAction::QuitRole) return action;
    }
    return nullptr;
}

void signInAndQuit() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return say("failed: no sign-in sheet");
    }
    // Exposed once the compositor configured both surfaces.
    if (!waitFor([&] { return exposed(window) && exposed(window->signInDialog()); })) {
        return say("failed: the compositor never showed the window and its sheet");
    }
    // Drawn now, whatever the compositor's frame pacing: the field is empty
    // and has its cursor on since the sheet's show sent it a focus-in.
    visibleField(window, "EMAIL")->repaint();
    say(fmt::format("shown platform={} sheet-modality={} email-focus={}", QGuiApplication::platformName().toStdString(),
                    static_cast<int>(window->signInDialog()->windowModality()),
                    visibleField(window, "EMAIL")->hasFocus() ? 1 : 0));
    QLineEdit* email = visibleField(window, "EMAIL");
    QTest::keyClicks(email, kEmail);
    say("email " + email->text().toStdString());
    QTest::keyClick(email, Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) {
        return say("failed: no password screen");
    }
    QTest::keyClicks(visibleField(window, "PASSWORD"), kPassword);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    if (!waitFor([&] { return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet(); })) {
        return say("failed: not signed in");
    }
    say("signed-in");
    QAction* quit = quitAction(window);
    if (!quit) return say("failed: no Quit in the menu bar");
    quit->trigger();
}

TEST(WaylandProcess, DISABLED_SignsInAndQuits) {
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    qAddPreRoutine([] { QTimer::singleShot(0, [] { signInAndQuit(); }); });
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    const int status = startApplication(1, argv, false);
    say(fmt::format("exited {}", status));
    // The executable's own end, so the exit status is the application's.
    endProcess(status);
}

// ---------------------------------------------------------------------------
// The test process

class WaylandSmokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        compositor = std::make_unique<WestonCompositor>();
        if (!compositor->started()) GTEST_SKIP() << "no Wayland compositor for the window: " << compositor->failure();
        std::filesystem::create_directories(runtime.path() / "run");
        std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all);
        runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (runtime.path() / "run").string());
        stateEnv = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (home.path() / "state").string());
        sinkEnv = std::make_unique<ScopedEnv>("TOLVANE_LOG_SINK", "file");
        standin = std::make_unique<StandinService>();

        auto signin = standin::signinArea(standin->server());
        auto account = standin::accountArea(standin->server());
        standin::AccountUser user;
        user.nickName = "jo";
        const std::string root = account->addAccount("unused", user);
        account->setAccountForOtherTokens(user.nickName);
        account->addNode(root, "Summer Trip", "Album");
        standin::duplicatesPresetsArea(standin->server())->setAccountTemplates(user.nickName, nlohmann::json::array());
        standin::SigninAccount login;
        login.email = kEmail;
        login.password = kPassword;
        signin->addAccount(login);
        // The offer to start at login was answered on an earlier run.
        appGroupUserDefaults()->set(kHasSeenLaunchAtLoginPromptKey, true);

        infoFile = runtime.path() / "Info.json";
        std::ofstream(infoFile) << mainBundle().keys().dump(2);
    }

    void TearDown() override {
        if (application) application->kill();
    }

    std::optional<std::string> lineStartingWith(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = application->readLine(std::chrono::milliseconds(500));
            if (!line) {
                if (application->outputEnded()) return std::nullopt;
                continue;
            }
            seen += *line + "\n";
            if (line->starts_with("failed")) return std::nullopt;
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }

    std::unique_ptr<WestonCompositor> compositor;
    IsolatedHome home;
    TempDir runtime;
    std::unique_ptr<ScopedEnv> runtimeEnv, stateEnv, sinkEnv;
    std::unique_ptr<StandinService> standin;
    std::filesystem::path infoFile;
    std::unique_ptr<RunningChild> application;
    std::string seen;
};

TEST_F(WaylandSmokeTest, TheSignInSheetTakesAnEmailAndQuitEndsTheProcessWithZero) {
    application = std::make_unique<RunningChild>(
        "WaylandProcess.DISABLED_SignsInAndQuits",
        std::map<std::string, std::optional<std::string>>{
            {"QT_QPA_PLATFORM", "wayland"},
            {"WAYLAND_DISPLAY", compositor->displayName()},
            {"DISPLAY", std::nullopt},
            // Qt's own choice of input context, as in a user's session.
            {"QT_IM_MODULE", std::nullopt},
            {"ASAN_OPTIONS", XvfbDisplay::sanitizerOptionsForXClients()},
            {"TOLVANE_BUNDLE_INFO", infoFile.string()},
        });
    ASSERT_TRUE(application->started());

    auto shown = lineStartingWith("shown");
    ASSERT_TRUE(shown) << "the window and its sheet never showed; the application said:\n"
                       << seen << "\nthe compositor logged:\n"
                       << compositor->log();
    EXPECT_EQ(*shown, "shown platform=wayland sheet-modality=1 email-focus=0");
    auto email = lineStartingWith("email");
    ASSERT_TRUE(email) << seen;
    EXPECT_EQ(*email, std::string("email ") + kEmail);
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    auto exited = lineStartingWith("exited");
    ASSERT_TRUE(exited) << seen;
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0) << seen;
}

}  // namespace
}  // namespace wayland_smoke
}  // namespace tolvane::test

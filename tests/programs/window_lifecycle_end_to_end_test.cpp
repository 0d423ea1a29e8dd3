// The main window's life as a user lives it, on a real X server (Xvfb, no
// window manager) against the stand-in: sign in, close the window (Ctrl+W;
// with no tray the first close says uploads go on), and a file dropped into
// the watched folder still reaches the service; a second start brings the
// window back; the window is moved and resized and Quit (Ctrl+Q) ends the
// application, and the next start opens it where it was left. A driver in
// the application's process presses the keys and reports, one line at a
// time; the test process plays the user's surroundings.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "programs/program_start.h"
#include "presentation/launch_at_login.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_manager.h"
#include "core/identity/app_group.h"
#include "platform/bundle_info.h"
#include "platform/in_memory_secret_store.h"
#include "shell/main_window.h"
#include "shell/signin/login_view.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "standin/routes_upload.h"
#include "store/account/authenticated_user_manager.h"
#include "support/child_process.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace window_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr auto kStepLimit = std::chrono::seconds(90);
// Where the user leaves the window before quitting.
const QRect kLeftAt(123, 87, 840, 530);
const QList<int> kSplitLeftAt{300, 540};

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

// No window manager gives the focus: the window takes it, as a click would.
bool activate(shell::MainWindow* window) {
    window->activateWindow();
    return QTest::qWaitFor([&] { return window->isActiveWindow(); }, 10000);
}

// Runs each step on a timer until it returns true, then the next.
void runSteps(std::vector<std::function<bool()>> steps) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto at = std::make_shared<std::size_t>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, at, steps = std::move(steps)] {
        while (*at < steps.size() && steps[*at]()) ++*at;
        if (*at == steps.size()) timer->stop();
    });
    timer->start(20);
}

std::string frameLine(shell::MainWindow* window) {
    const QRect frame = window->geometry();
    const auto sizes = window->splitter()->sizes();
    return fmt::format("frame {} {} {} {} split {} {}", frame.x(), frame.y(), frame.width(), frame.height(),
                       sizes.value(0), sizes.value(1));
}

void closeComeBackAndQuit() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) return say("failed: no sheet");
    QTest::keyClicks(visibleField(window, "EMAIL"), kEmail);
    QTest::keyClick(visibleField(window, "EMAIL"), Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) return say("failed: no password screen");
    QTest::keyClicks(visibleField(window, "PASSWORD"), kPassword);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    if (!waitFor([&] {
            return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet() &&
                   !users->rootFolderObjectIDs().empty();
        })) {
        return say("failed: not signed in");
    }
    if (!activate(window)) return say("failed: the window never became active");
    say("signed-in");

    // From here on the driver never blocks in a nested loop: a quit the
    // application asks for (as closing its last window would) must be free
    // to end the event loop. Each step runs on a timer until it holds.
    using Step = std::function<bool()>;
    auto press = [window](Qt::Key key) {
        return Step([window, key] {
            window->activateWindow();
            if (!window->isActiveWindow()) return false;  // no window manager: wait for the focus
            QTest::keyClick(window, key, Qt::ControlModifier);
            return true;
        });
    };
    auto comeBack = [window] {
        return Step([window] {
            if (!window->isVisible()) return false;
            say("shown-again");
            return true;
        });
    };
    runSteps({
        press(Qt::Key_W),
        [window] {
            if (!window->closingNote() || !window->closingNote()->isVisible()) return false;
            say("note " + window->closingNote()->text().toStdString());
            QTest::mouseClick(window->closingNote()->buttons().front(), Qt::LeftButton);
            return true;
        },
        [window] {
            if (window->isVisible()) return false;
            say("closed");
            return true;
        },
        comeBack(),
        // The next close hides it at once, and the application still runs.
        press(Qt::Key_W),
        [window] {
            if (window->isVisible()) return false;
            say(fmt::format("closed-again note={}", window->closingNote() ? 1 : 0));
            return true;
        },
        comeBack(),
        [window] {
            window->setGeometry(kLeftAt);
            return true;
        },
        [window] {
            if (window->geometry() != kLeftAt) return false;
            window->splitter()->setSizes(kSplitLeftAt);  // the handle's width comes off the second
            return true;
        },
        [window] {
            if (window->splitter()->sizes().value(0) != kSplitLeftAt.value(0)) return false;
            say(frameLine(window));
            return true;
        },
        press(Qt::Key_Q),
    });
}

void reportTheFrame() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && window->isVisible() && window->windowHandle()->isExposed(); })) {
        return say("failed: no window");
    }
    say(frameLine(window));
    if (!waitFor([&] { return window->signInDialog() && window->signInDialog()->isVisible(); })) {
        return say("failed: no sheet");
    }
    QCoreApplication::quit();
    // Still here: the quit was stopped; say so rather than hang.
    QTimer::singleShot(0, [] { say("failed: the quit was refused"); });
}

void runTheApplicationWith(void (*driver)()) {
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    static void (*chosen)() = nullptr;
    chosen = driver;
    qAddPreRoutine([] { QTimer::singleShot(0, [] { chosen(); }); });
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    const int status = startApplication(1, argv, false);
    say(fmt::format("exited {}", status));
}

TEST(WindowLifecycleProcess, DISABLED_ClosesComesBackAndQuits) { runTheApplicationWith(&closeComeBackAndQuit); }
TEST(WindowLifecycleProcess, DISABLED_ReportsTheFrame) { runTheApplicationWith(&reportTheFrame); }

// ---------------------------------------------------------------------------
// The test process

class WindowLifecycleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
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

        // Answered on an earlier run; its alert would hold the keys.
        appGroupUserDefaults()->set(kHasSeenLaunchAtLoginPromptKey, true);
        infoFile = runtime.path() / "Info.json";
        std::ofstream(infoFile) << mainBundle().keys().dump(2);
        watched = runtime.path() / "Pictures";
        std::filesystem::create_directories(watched);
        FolderManager folders(appGroupUserDefaults());
        folders.add(AutoUploadFolder::make(watched));
        folders.save();
    }

    void TearDown() override {
        if (application) application->kill();
    }

    void startApplication(const std::string& driver) {
        application = std::make_unique<RunningChild>("WindowLifecycleProcess.DISABLED_" + driver,
                                                     std::map<std::string, std::optional<std::string>>{
                                                         {"QT_QPA_PLATFORM", "xcb"},
                                                         {"ASAN_OPTIONS", test::XvfbDisplay::sanitizerOptionsForXClients()},
                                                         {"DISPLAY", display->name()},
                                                         {"WAYLAND_DISPLAY", std::nullopt},
                                                         {"TOLVANE_BUNDLE_INFO", infoFile.string()},
                                                     });
        ASSERT_TRUE(application->started());
    }

    std::optional<std::string> lineStartingWith(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = application->readLine(std::chrono::milliseconds(500));
            if (!line) continue;
            seen += *line + "\n";
            if (line->starts_with("failed") || (line->starts_with("exited") && !prefix.starts_with("exited"))) {
                return std::nullopt;
            }
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }

    bool standinReceives(const std::string& name) {
        auto uploads = standin::uploadArea(standin->server());
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto last = uploads->lastReceived(name); last && last->complete) return true;
            if (auto line = application->readLine(std::chrono::milliseconds(100))) seen += *line + "\n";
        }
        return false;
    }

    // A second start of the executable, as from the desktop's menu.
    std::pair<int, std::string> secondStart() {
        const auto out = runtime.path() / "second.out";
        const std::string command =
            fmt::format("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOLVANE_BUNDLE_INFO='{}' timeout 120 "
                        "'{}' >'{}' 2>&1",
                        infoFile.string(), TOLVANE_APP_EXECUTABLE, out.string());
        const int status = std::system(command.c_str());
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    std::unique_ptr<XvfbDisplay> display;
    IsolatedHome home;
    TempDir runtime;
    std::unique_ptr<ScopedEnv> runtimeEnv, stateEnv, sinkEnv;
    std::unique_ptr<StandinService> standin;
    std::filesystem::path infoFile, watched;
    std::unique_ptr<RunningChild> application;
    std::string seen;
};

TEST_F(WindowLifecycleEndToEndTest, AClosedWindowKeepsUploadingComesBackOnASecondStartAndQuitKeepsItsFrame) {
    startApplication("ClosesComesBackAndQuits");
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    auto note = lineStartingWith("note");
    ASSERT_TRUE(note) << seen;
    EXPECT_EQ(*note, "note Tolvane keeps uploading");
    ASSERT_TRUE(lineStartingWith("closed")) << seen;

    // The window is gone; the watched folder is still watched.
    std::ofstream(watched / "after-close.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 a small picture\xFF\xD9";
    EXPECT_TRUE(standinReceives("after-close.jpg")) << "the application said:\n" << seen;

    for (const char* file : {"", "after-second-close.jpg"}) {
        if (*file) {
            auto closedAgain = lineStartingWith("closed-again");
            ASSERT_TRUE(closedAgain) << seen;
            EXPECT_EQ(*closedAgain, "closed-again note=0") << "told once";
            std::ofstream(watched / file, std::ios::binary) << "\xFF\xD8\xFF\xE0 another picture\xFF\xD9";
            EXPECT_TRUE(standinReceives(file)) << "the application said:\n" << seen;
        }
        const auto [status, output] = secondStart();
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("already running"), std::string::npos) << output;
        ASSERT_TRUE(lineStartingWith("shown-again")) << seen;
    }
    auto left = lineStartingWith("frame");
    ASSERT_TRUE(left) << seen;
    auto exited = lineStartingWith("exited");
    ASSERT_TRUE(exited) << "Ctrl+Q did not quit:\n" << seen;
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0);

    startApplication("ReportsTheFrame");
    auto restored = lineStartingWith("frame");
    ASSERT_TRUE(restored) << seen;
    EXPECT_EQ(*restored, *left) << "the next start opens the window where Quit left it";
    // Quit with the sign-in sheet up and the window never closed before:
    // neither the sheet nor the first close's note holds it.
    auto quit = lineStartingWith("exited");
    ASSERT_TRUE(quit) << "Quit did not end the application:\n" << seen;
    EXPECT_EQ(*quit, "exited 0");
}

}  // namespace
}  // namespace window_e2e
}  // namespace tolvane::test

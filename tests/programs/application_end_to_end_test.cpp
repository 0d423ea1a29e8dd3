// The application as a user runs it, against the stand-in: the test process
// holds the stand-in and plays the user's surroundings (a watched folder
// configured earlier, files written into it, a second start from the
// desktop's menu); a child process runs the application through the same
// entry as the executable, and a driver inside it types into the sign-in
// sheet with QTest and reports what the services hold, one line at a time.

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "programs/program_start.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "core/identity/app_group.h"
#include "platform/bundle_info.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "shell/main_window.h"
#include "shell/signin/login_view.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "standin/routes_upload.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/upload_album_entity.h"
#include "support/media_bytes.h"
#include "support/child_process.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
// Generous: every step crosses processes, TLS and AddressSanitizer on two
// shared cores.
constexpr auto kStepLimit = std::chrono::seconds(90);

// ---------------------------------------------------------------------------
// Inside the application's process

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs Qt's events (and with them the main queue) until `done` or the limit.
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

template <typename T>
std::shared_ptr<T> service() {
    return Dependencies::Container::shared().resolveDependency<T>();
}

std::string galleryNames() {
    auto context = Dependencies::Container::shared().resolveDependency<TNManagedObjectContext>(
        Dependencies::Name("mainContext"));
    std::set<std::string> names;
    for (const auto& album : context->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()))) {
        names.insert(album->name().value_or(""));
    }
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// The state the test process waits on, said again whenever it changes:
// both managers' pause and the watched folder's state in the engine.
std::string engineState() {
    auto uploads = service<UploadManager>();
    auto automatic = service<AutoUploadManager>();
    if (!uploads || !automatic) return "state none";
    std::string folderState = "none";
    if (!automatic->mediaProviders().empty()) {
        if (auto state = automatic->workState(automatic->mediaProviders().front()->folder())) {
            folderState = std::to_string(static_cast<int>(state->kind));
        }
    }
    return fmt::format("state manual-paused={} auto-paused={} providers={} folder-kind={} running={}",
                       uploads->pause().has_value() ? 1 : 0, automatic->pause().has_value() ? 1 : 0,
                       automatic->mediaProviders().size(), folderState, automatic->runningFileCount());
}

// Signs in through the sheet, says which galleries the store then holds,
// then reports the engine's state and each handled change of the watched
// folder until the test process ends it.
void driveTheApplication() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return say("failed: no sign-in sheet");
    }
    QTest::keyClicks(visibleField(window, "EMAIL"), kEmail);
    QTest::keyClick(visibleField(window, "EMAIL"), Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) {
        return say("failed: no password screen");
    }
    QTest::keyClicks(visibleField(window, "PASSWORD"), kPassword);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = service<AuthenticatedUserManager>();
    if (!waitFor([&] {
            return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet() &&
                   !users->rootFolderObjectIDs().empty();
        })) {
        return say("failed: not signed in");
    }
    say("signed-in galleries=" + galleryNames());

    // Each change of the watched folder, said after the engine's own
    // main-queue hop for it (observers run in the order they were added).
    auto& center = NotificationCenter::defaultCenter();
    static int changes = 0;
    static ScopedObserver observer(center, center.addObserver(FolderManagerNotification::folderChanged,
                                                              [](const Notification&) {
                                                                  mainQueue().async([] {
                                                                      mainQueue().async([] {
                                                                          say(fmt::format("folder-changes {} {}",
                                                                                          ++changes, engineState()));
                                                                      });
                                                                  });
                                                              }));
    static std::string last;
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [] {
        auto now = engineState();
        if (now != last) say(last = now);
    });
    reporter->start(20);
}

// The application's process: the entry of the executable, with the driver
// started once the event loop runs and the access token kept in memory (no
// keyring is touched).
TEST(ApplicationProcess, DISABLED_RunsTheApplication) {
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    qAddPreRoutine([] { QTimer::singleShot(0, [] { driveTheApplication(); }); });
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    const int status = startApplication(1, argv, false);
    say(fmt::format("exited {}", status));
}

// ---------------------------------------------------------------------------
// The test process

class ApplicationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        std::filesystem::create_directories(runtime.path() / "run");
        std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all);
        runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (runtime.path() / "run").string());
        stateEnv = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (home.path() / "state").string());
        sinkEnv = std::make_unique<ScopedEnv>("TOLVANE_LOG_SINK", "file");
        standin = std::make_unique<StandinService>();

        // An account with two galleries, known to the sign-in area.
        auto signin = standin::signinArea(standin->server());
        auto account = standin::accountArea(standin->server());
        standin::AccountUser user;
        user.nickName = "jo";
        const std::string root = account->addAccount("unused", user);
        account->setAccountForOtherTokens(user.nickName);
        account->addNode(root, "Summer Trip", "Album");
        const std::string family = account->addNode(root, "Family", "Folder");
        account->addNode(family, "Birthdays", "Album");
        standin::duplicatesPresetsArea(standin->server())->setAccountTemplates(user.nickName, nlohmann::json::array());
        standin::SigninAccount login;
        login.email = kEmail;
        login.password = kPassword;
        signin->addAccount(login);

        // The information file the application reads: the build's, aimed
        // at the stand-in (the fixture put those keys in this process's).
        infoFile = runtime.path() / "Info.json";
        std::ofstream(infoFile) << mainBundle().keys().dump(2);

        // A watched folder the user configured earlier, in the group's
        // settings where the application keeps it.
        watched = runtime.path() / "Pictures";
        std::filesystem::create_directories(watched);
        FolderManager folders(appGroupUserDefaults());
        folders.add(AutoUploadFolder::make(watched));
        folders.save();
    }

    void TearDown() override {
        if (application) application->kill();
    }

    std::map<std::string, std::optional<std::string>> applicationEnvironment() const {
        return {{"QT_QPA_PLATFORM", "offscreen"},
                {"TOLVANE_BUNDLE_INFO", infoFile.string()},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}};
    }

    void startApplication() {
        application = std::make_unique<RunningChild>("ApplicationProcess.DISABLED_RunsTheApplication",
                                                     applicationEnvironment());
        ASSERT_TRUE(application->started());
    }

    // Reads the application's lines until one starts with `prefix` (it is
    // returned) or the limit passes; each line read is kept in `seen`.
    std::optional<std::string> lineStartingWith(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = application->readLine(std::chrono::milliseconds(500));
            if (!line) continue;
            seen += *line + "\n";
            if (line->starts_with("failed") || line->starts_with("exited")) return std::nullopt;
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }

    // Waits, polling the stand-in, until it holds a complete upload of `name`.
    bool standinReceives(const std::string& name) {
        auto uploads = standin::uploadArea(standin->server());
        const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto last = uploads->lastReceived(name);
            if (last && last->complete) return true;
            // The application's lines are drained meanwhile, so its pipe
            // never fills.
            if (auto line = application->readLine(std::chrono::milliseconds(100))) seen += *line + "\n";
        }
        return false;
    }

    bool standinHolds(const std::string& name) {
        return standin::uploadArea(standin->server())->lastReceived(name).has_value();
    }

    void writeImage(const std::string& name) {
        std::ofstream file(watched / name, std::ios::binary);
        file << test::mediaBytes(name, " not much of a picture: " + name + "\xFF\xD9");
    }

    // A second start of the executable itself, as the desktop's menu does.
    int secondStart(const std::string& argument) {
        const std::string command = fmt::format(
            "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOLVANE_BUNDLE_INFO='{}' timeout 120 '{}' {} "
            ">'{}' 2>&1",
            infoFile.string(), TOLVANE_APP_EXECUTABLE, argument, (runtime.path() / "second.out").string());
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The autoBackup lines of the application's log, for a failure's message.
    std::string engineLog() const {
        std::ifstream file(home.path() / "state" / "tolvane" / "logs" / "tolvane.log");
        std::string line, lines;
        while (std::getline(file, line)) {
            if (line.find("Auto") != std::string::npos || line.find("Folder") != std::string::npos) lines += line + "\n";
        }
        return lines;
    }
    std::string secondOutput() const {
        std::ifstream file(runtime.path() / "second.out");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    IsolatedHome home;
    TempDir runtime;
    std::unique_ptr<ScopedEnv> runtimeEnv, stateEnv, sinkEnv;
    std::unique_ptr<StandinService> standin;
    std::filesystem::path infoFile;
    std::filesystem::path watched;
    std::unique_ptr<RunningChild> application;
    std::string seen;
};

TEST_F(ApplicationEndToEndTest, AfterSignInTheGalleriesAreStoredAndAFileDroppedInTheWatchedFolderIsUploaded) {
    startApplication();
    auto signedIn = lineStartingWith("signed-in");
    ASSERT_TRUE(signedIn) << seen;
    EXPECT_EQ(*signedIn, "signed-in galleries=Birthdays,Summer Trip");

    writeImage("dropped.jpg");
    EXPECT_TRUE(standinReceives("dropped.jpg")) << "the application said:\n" << seen << "\nand logged:\n" << engineLog();
}

TEST_F(ApplicationEndToEndTest, ASecondStartPausesAndResumesTheRunningApplicationsUploads) {
    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    ASSERT_TRUE(lineStartingWith("state manual-paused=0 auto-paused=0 providers=1")) << seen;

    ASSERT_EQ(secondStart("--pause"), 0) << secondOutput();
    EXPECT_NE(secondOutput().find("already running"), std::string::npos) << secondOutput();
    ASSERT_TRUE(lineStartingWith("state manual-paused=1 auto-paused=1")) << "the pause reached both managers:\n"
                                                                          << seen;

    // A file written while paused: the engine hears of it and sends nothing.
    writeImage("while-paused.jpg");
    const auto heard = lineStartingWith("folder-changes");
    ASSERT_TRUE(heard) << seen;
    EXPECT_NE(heard->find("auto-paused=1"), std::string::npos) << *heard;
    EXPECT_NE(heard->find("running=0"), std::string::npos) << *heard;
    EXPECT_FALSE(standinHolds("while-paused.jpg")) << "sent while paused";

    ASSERT_EQ(secondStart("--resume"), 0) << secondOutput();
    ASSERT_TRUE(lineStartingWith("state manual-paused=0 auto-paused=0")) << seen;
    EXPECT_TRUE(standinReceives("while-paused.jpg")) << "the application said:\n" << seen << "\nand logged:\n"
                                                      << engineLog();
}

}  // namespace
}  // namespace tolvane::test

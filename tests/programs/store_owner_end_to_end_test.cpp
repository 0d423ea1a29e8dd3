// One owner per store, as a person starting from the desktop's menu meets
// it on an X server (Xvfb) with a window manager (openbox), read from
// outside the application: while
// another program holds the store, the start shows an alert that waits for
// it (no window, the store untouched) and opens the window once the store
// is free; a lock file that cannot be used stops both the window and the
// command before either opens the store.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accessibility_bus.h"
#include "platform/ownership_lock.h"
#include "store/application_store.h"
#include "support/foreign_lock_holder.h"
#include "support/started_program.h"
#include "support/temp_dir.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::test {
// Named: the tests of this folder are compiled together.
namespace store_owner_e2e {

constexpr auto kStartLimit = std::chrono::seconds(120);

class StoreOwnerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.started()) GTEST_SKIP() << "no X server for the window: " << display.failure();
        screen = XScreen::connect(display.name());
        ASSERT_NE(screen, nullptr) << "the test cannot read the X server it started";
        std::filesystem::create_directories(runtime.path() / "run");
        std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all);
        store = applicationStoreFile();  // in the isolated home, as the application finds it
        lockFile = OwnershipLock::lockFileFor(store);
    }

    // `onAccessibilityBus`: the application keeps the session's bus and
    // shows itself on the accessibility bus, for a test that reads it from
    // outside; otherwise it has no session bus at all. Its desktop opener
    // (xdg-open) is a stand-in that writes down the folder it was asked to
    // open, in `opened`.
    std::unique_ptr<StartedProgram> startApplication(bool onAccessibilityBus = false) {
        const char* bus = onAccessibilityBus ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : noBus.c_str();
        std::filesystem::create_directories(runtime.path() / "bin");
        {
            std::ofstream opener(runtime.path() / "bin" / "xdg-open");
            opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
        }
        std::filesystem::permissions(runtime.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
        return std::make_unique<StartedProgram>(std::vector<std::string>{TOLVANE_APP_EXECUTABLE},
                                         std::vector<std::pair<std::string, const char*>>{
                                             {"DISPLAY", displayName.c_str()},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {"WAYLAND_DISPLAY", nullptr},
                                             {"DBUS_SESSION_BUS_ADDRESS", bus},
                                             {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", onAccessibilityBus ? "1" : nullptr},
                                             {"XDG_RUNTIME_DIR", runDir.c_str()},
                                             {"XDG_STATE_HOME", stateDir.c_str()},
                                             {"TOLVANE_LOG_SINK", "file"},
                                             {"PATH", path.c_str()},
                                             {"ASAN_OPTIONS", sanitizer.c_str()}},
                                         output);
    }

    // The shown top-level windows (Qt's helper windows are tiny and unmapped).
    std::vector<XTopLevel> shown() {
        std::vector<XTopLevel> windows;
        for (const auto& window : screen->topLevels()) {
            if (window.viewable && window.width > 10 && window.height > 10) windows.push_back(window);
        }
        return windows;
    }
    bool showsWindowNamed(const std::string& part) {
        for (const auto& window : shown()) {
            if (window.name.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Polls the screen until `seen` holds or the application ends or the limit passes.
    bool screenShows(StartedProgram& application, const std::function<bool()>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (std::chrono::steady_clock::now() < deadline && application.running()) {
            if (seen()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    std::string context() {
        std::ostringstream text;
        text << "the screen shows:\n";
        for (const auto& window : shown()) text << "  \"" << window.name << "\" " << window.width << "x" << window.height << "\n";
        text << "the application wrote:\n" << readText(output) << "it logged:\n"
             << readText(home.path() / "state" / "tolvane" / "logs" / "tolvane.log");
        return text.str();
    }

    XvfbDisplay display{"1280x900x24", WindowManager::openbox};
    std::unique_ptr<XScreen> screen;
    IsolatedHome home;
    TempDir runtime;
    std::filesystem::path store, lockFile;
    std::filesystem::path output = runtime.path() / "application.out";
    std::filesystem::path opened = runtime.path() / "opened.txt";
    std::string path = (runtime.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string displayName = display.name();
    std::string runDir = (runtime.path() / "run").string();
    std::string stateDir = (home.path() / "state").string();
    std::string noBus = "unix:path=" + (runtime.path() / "no-session-bus").string();
    std::string sanitizer = XvfbDisplay::sanitizerOptionsForXClients();
};

// The alerts' window titles: a few words, whole in any title bar.
constexpr const char* kWaitingTitle = "Database in Use";
constexpr const char* kRefusedTitle = "Database Unavailable";
constexpr const char* kDamagedTitle = "Database Error";

TEST_F(StoreOwnerEndToEndTest, AStartWhileTheCommandHoldsTheStoreWaitsInAnAlertAndOpensTheWindowOnceItIsFree) {
    auto held = OwnershipLock::acquire(lockFile, "tolvane-upload");
    ASSERT_TRUE(held.lock) << held.reason;

    auto application = startApplication();
    ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(kWaitingTitle); }))
        << "no alert while the store is held; " << context();
    // The holder is named where the start is told of it.
    EXPECT_NE(readText(output).find("process " + std::to_string(::getpid()) + " (tolvane-upload)"), std::string::npos)
        << context();
    // Nobody but the holder touched the store, and no window opened.
    EXPECT_FALSE(std::filesystem::exists(store)) << "the store was opened while another program held it";
    EXPECT_EQ(shown().size(), 1u) << "more than the alert is up; " << context();

    held.lock.reset();  // the command ends
    ASSERT_TRUE(screenShows(*application, [&] { return !showsWindowNamed(kWaitingTitle) && shown().size() >= 1; }))
        << "the window did not open once the store was free; " << context();
    EXPECT_TRUE(application->running()) << context();
    EXPECT_TRUE(std::filesystem::exists(store)) << "the window opened without its store; " << context();
    // The application owns the store now: the command would be told so.
    auto after = OwnershipLock::acquire(lockFile, "tolvane-upload");
    EXPECT_FALSE(after.lock);
    EXPECT_NE(after.holder.find("(tolvane)"), std::string::npos) << after.holder;
}

// A program that is not ours holds the store, and the lock file still names
// an earlier holder that has ended: the start names no process, neither in
// what it prints nor in the alert a screen reader reads.
TEST_F(StoreOwnerEndToEndTest, AHolderThatIsNotOursIsNotNamedAfterAnEndedProcess) {
    if (const auto failure = connectToAccessibilityBus(); !failure.empty()) {
        GTEST_SKIP() << "no accessibility bus: " << failure;
    }
    ForeignLockHolder other(lockFile);
    ASSERT_TRUE(other.holding());
    const std::string ended = std::to_string(endedProcessId());
    std::ofstream(lockFile, std::ios::trunc) << ended << " tolvane-upload\n";

    auto application = startApplication(true);
    ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(kWaitingTitle); }))
        << "no alert while the store is held; " << context();
    const auto holderSentence = pollFor<AccessibleNode>(
        [&]() -> std::optional<AccessibleNode> {
            const auto app = applicationOnBus(application->pid());
            if (!app) return std::nullopt;
            auto node = app.find([](const AccessibleNode& candidate) {
                const auto name = candidate.name();
                return candidate.role() == ATSPI_ROLE_LABEL && name.find("this database") != std::string::npos;
            });
            if (node) return node;
            return std::nullopt;
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(holderSentence) << "the alert says nothing of the holder; " << context();
    EXPECT_EQ(holderSentence->name().rfind("Another program holds this database.\n", 0), 0u) << holderSentence->name();
    EXPECT_EQ(holderSentence->name().find(ended), std::string::npos) << context();
    const std::string printed = readText(output);
    EXPECT_NE(printed.find("is in use by another program"), std::string::npos) << context();
    EXPECT_EQ(printed.find("process " + ended), std::string::npos) << context();
}

// Wait does what it says, however it is pressed: by a click of the
// pointer, by Return on the default button (the keyboard goes where the X
// server sends it), or through its action over the accessibility bus, as a
// screen reader presses it. The application stays, the alert stays up and
// says that it waits, and the window opens once the command ends.
TEST_F(StoreOwnerEndToEndTest, WaitKeepsTheAlertUpSaysItWaitsAndTheWindowOpensOnceTheStoreIsFree) {
    if (const auto failure = connectToAccessibilityBus(); !failure.empty()) {
        GTEST_SKIP() << "no accessibility bus: " << failure;
    }
    constexpr auto kBusLimit = std::chrono::seconds(90);
    const std::string waitingText = "Waiting: Tolvane opens as soon as the database is free.";
    enum class Press { pointer, returnKey, action };
    for (const auto press : {Press::pointer, Press::returnKey, Press::action}) {
        const char* how = press == Press::pointer ? "a click" : press == Press::returnKey ? "Return" : "its action";
        SCOPED_TRACE(how);
        std::filesystem::remove(output);
        auto held = OwnershipLock::acquire(lockFile, "tolvane-upload");
        ASSERT_TRUE(held.lock) << held.reason;
        auto application = startApplication(true);
        ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(kWaitingTitle); }))
            << "no alert while the store is held; " << context();

        const auto app = pollFor<AccessibleNode>(
            [&]() -> std::optional<AccessibleNode> {
                if (auto node = applicationOnBus(application->pid())) return node;
                return std::nullopt;
            },
            kBusLimit);
        ASSERT_TRUE(app) << "the application is not on the accessibility bus; " << context();
        auto showing = [&](AtspiRole role, const std::function<bool(const std::string&)>& named) {
            return pollFor<AccessibleNode>(
                [&]() -> std::optional<AccessibleNode> {
                    auto node = app->find([&](const AccessibleNode& candidate) {
                        return candidate.role() == role && candidate.has(ATSPI_STATE_SHOWING) && named(candidate.name());
                    });
                    if (node) return node;
                    return std::nullopt;
                },
                kBusLimit);
        };
        const auto wait = showing(ATSPI_ROLE_PUSH_BUTTON, [](const std::string& name) { return name == "Wait"; });
        ASSERT_TRUE(wait) << "no Wait button on the bus; " << context();

        XKeyboard input(displayName);
        if (press == Press::pointer) {
            const auto where = wait->screenExtents();
            ASSERT_TRUE(where) << "the Wait button has no place on the screen";
            ASSERT_TRUE(input.click(where->x + where->width / 2, where->y + where->height / 2));
        } else if (press == Press::returnKey) {
            std::uint32_t alertWindow = 0;
            for (const auto& window : shown()) {
                if (window.name.find(kWaitingTitle) != std::string::npos) alertWindow = window.client;
            }
            const auto focused = pollFor<bool>(
                [&]() -> std::optional<bool> {
                    if (input.focusWindow() == alertWindow) return true;
                    return std::nullopt;
                },
                kBusLimit);
            ASSERT_TRUE(focused) << "the keyboard is not with the alert; " << context();
            ASSERT_TRUE(input.press(XKeyboard::Key::returnKey));
        } else {
            ASSERT_TRUE(wait->doAction("Press")) << "Wait has no Press action";
        }

        // The alert says that it waits, and stays up with the application.
        const auto said = showing(ATSPI_ROLE_LABEL, [&](const std::string& name) {
            return name.find(waitingText) != std::string::npos;
        });
        EXPECT_TRUE(said) << "the alert does not say that it waits; " << context();
        EXPECT_TRUE(application->running()) << "pressing Wait ended the application; " << context();
        EXPECT_TRUE(showsWindowNamed(kWaitingTitle)) << "the alert went; " << context();

        held.lock.reset();  // the command ends
        ASSERT_TRUE(screenShows(*application, [&] { return !showsWindowNamed(kWaitingTitle) && shown().size() >= 1; }))
            << "the window did not open once the store was free; " << context();
        EXPECT_TRUE(application->running()) << context();
        EXPECT_EQ(readText(home.path() / "state" / "tolvane" / "logs" / "tolvane.log").find("The person quit"),
                  std::string::npos)
            << context();
        application.reset();  // ended before the next round holds the store again
    }
}

// Entries in place of the lock file that no start may take for a lock.
struct UnusableLock {
    const char* name;
    std::function<bool(const std::filesystem::path& lock)> make;  // false: not possible here
    const char* reason;
};

const std::vector<UnusableLock>& unusableLocks() {
    static const std::vector<UnusableLock> table{
        {"a link to a file",
         [](const std::filesystem::path& lock) {
             std::ofstream(lock.parent_path() / "elsewhere") << "keep";
             std::filesystem::create_symlink(lock.parent_path() / "elsewhere", lock);
             return true;
         },
         "is a link"},
        {"a dangling link",
         [](const std::filesystem::path& lock) {
             std::filesystem::create_symlink(lock.parent_path() / "nothing-here", lock);
             return true;
         },
         "is a link"},
        {"a folder", [](const std::filesystem::path& lock) { return std::filesystem::create_directory(lock); },
         "is a folder"},
        {"another user's file",
         [](const std::filesystem::path& lock) {
             std::ofstream(lock) << "";
             return ::geteuid() == 0 && ::chown(lock.c_str(), 4242, 4242) == 0;
         },
         "belongs to another user"},
    };
    return table;
}

TEST_F(StoreOwnerEndToEndTest, AnUnusableLockFileStopsTheWindowAndTheCommandBeforeEitherOpensTheStore) {
    for (const auto& entry : unusableLocks()) {
        SCOPED_TRACE(entry.name);
        std::filesystem::remove_all(lockFile);
        std::filesystem::remove_all(store);
        if (!entry.make(lockFile)) {
            // Only root can give a file to another user; the other rows still run.
            std::cout << "[ NOTE ] row \"" << entry.name << "\" skipped: not root, cannot chown a file to another user\n";
            continue;
        }
        {
            auto application = startApplication();
            const bool alerted = screenShows(*application, [&] { return showsWindowNamed(kRefusedTitle); });
            EXPECT_TRUE(alerted) << "no alert for " << entry.name << "; " << context();
            EXPECT_NE(readText(output).find(entry.reason), std::string::npos) << context();
            EXPECT_NE(readText(output).find(lockFile.string()), std::string::npos) << context();
            EXPECT_FALSE(std::filesystem::exists(store)) << "the window went on to open the store; " << context();
        }
        const auto commandOutput = runtime.path() / "command.out";
        StartedProgram command({TOLVANE_UPLOAD_EXECUTABLE, "--store", store.string(), "--user", "ana", "--gallery-uri",
                         "/api/v2/node/N1", "--gallery-node-id", "N1", "--assume-online"},
                        {{"DBUS_SESSION_BUS_ADDRESS", noBus.c_str()}}, commandOutput);
        EXPECT_EQ(command.waitForExit(std::chrono::seconds(60)), 2) << readText(commandOutput);
        EXPECT_NE(readText(commandOutput).find(entry.reason), std::string::npos) << readText(commandOutput);
        EXPECT_FALSE(std::filesystem::exists(store)) << "the command went on to open the store";
    }
}

// The start-up alerts that stand before the window, each as a start meets it.
enum class StartUpAlert { storeHeld, lockUnusable, storeDamaged };

struct StartUpAlertCase {
    StartUpAlert alert;
    const char* title;
    const char* heading;  // the body's first line
    int quitStatus;       // the status its Quit gives
};

const StartUpAlertCase& startUpAlert(StartUpAlert alert) {
    static const StartUpAlertCase cases[] = {
        {StartUpAlert::storeHeld, kWaitingTitle, "Tolvane is waiting for its uploads' database", 4},
        {StartUpAlert::lockUnusable, kRefusedTitle, "Tolvane cannot take its uploads' database", 1},
        {StartUpAlert::storeDamaged, kDamagedTitle, "Tolvane cannot open its uploads' database", 5},
    };
    for (const auto& each : cases) {
        if (each.alert == alert) return each;
    }
    return cases[0];
}

// Sets the store up as `alert` needs it; the returned lock (the store held)
// is kept until the test lets it go.
OwnershipLock::Attempt arrangeFor(StartUpAlert alert, const std::filesystem::path& store,
                                  const std::filesystem::path& lockFile) {
    std::filesystem::remove_all(lockFile);
    std::filesystem::remove_all(store);
    OwnershipLock::Attempt held;
    switch (alert) {
        case StartUpAlert::storeHeld:
            held = OwnershipLock::acquire(lockFile, "tolvane-upload");
            break;
        case StartUpAlert::lockUnusable:
            std::filesystem::create_symlink(lockFile.parent_path() / "nothing-here", lockFile);
            break;
        case StartUpAlert::storeDamaged:
            // A folder where the database's file should be: SQLite cannot open it.
            std::filesystem::create_directories(store);
            break;
    }
    return held;
}

// A logout, a shutdown or Ctrl+C while a start-up alert waits ends the
// start at once, with the status that alert's Quit gives: the held store's
// wait (4), the unusable lock file's alert (1), the alert of a store that
// cannot be opened (5). The store is never opened.
TEST_F(StoreOwnerEndToEndTest, AQuitSignalEndsEachStartUpAlertAsItsQuitDoes) {
    struct Row {
        StartUpAlert alert;
        int signal;
    };
    const Row rows[] = {{StartUpAlert::storeHeld, SIGTERM},    {StartUpAlert::storeHeld, SIGINT},
                        {StartUpAlert::storeHeld, SIGHUP},     {StartUpAlert::lockUnusable, SIGTERM},
                        {StartUpAlert::storeDamaged, SIGTERM}, {StartUpAlert::storeDamaged, SIGINT},
                        {StartUpAlert::storeDamaged, SIGHUP}};
    for (const auto& row : rows) {
        const auto& alert = startUpAlert(row.alert);
        SCOPED_TRACE(std::string(alert.title) + " / " + strsignal(row.signal));
        std::filesystem::remove(output);
        auto held = arrangeFor(row.alert, store, lockFile);
        if (row.alert == StartUpAlert::storeHeld) {
            ASSERT_TRUE(held.lock) << held.reason;
        }
        auto application = startApplication();
        ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(alert.title); }))
            << "no alert; " << context();
        ASSERT_EQ(::kill(application->pid(), row.signal), 0);
        // The holder keeps the store meanwhile: only the signal can end the wait.
        EXPECT_EQ(application->waitForExit(std::chrono::seconds(30)), alert.quitStatus)
            << "the alert outlived the signal; " << context();
        if (row.alert == StartUpAlert::storeDamaged) {
            EXPECT_TRUE(std::filesystem::is_directory(store)) << "the damaged store was changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(store)) << "the store was opened; " << context();
        }
    }
}

// Each start-up alert says its point in its body, a heading over its
// sentences, as a screen reader reads it; its window's title is a few
// words, which the window manager draws whole in the alert's title bar.
TEST_F(StoreOwnerEndToEndTest, EachStartUpAlertSaysItsPointInItsBodyUnderATitleItsFrameShowsWhole) {
    if (const auto failure = connectToAccessibilityBus(); !failure.empty()) {
        GTEST_SKIP() << "no accessibility bus: " << failure;
    }
    for (const auto kind : {StartUpAlert::storeHeld, StartUpAlert::lockUnusable, StartUpAlert::storeDamaged}) {
        const auto& alert = startUpAlert(kind);
        SCOPED_TRACE(alert.title);
        std::filesystem::remove(output);
        auto held = arrangeFor(kind, store, lockFile);
        auto application = startApplication(true);
        ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(alert.title); }))
            << "no alert; " << context();
        const auto heading = pollFor<AccessibleNode>(
            [&]() -> std::optional<AccessibleNode> {
                const auto app = applicationOnBus(application->pid());
                if (!app) return std::nullopt;
                auto node = app.find([&](const AccessibleNode& candidate) {
                    return candidate.role() == ATSPI_ROLE_LABEL && candidate.has(ATSPI_STATE_SHOWING) &&
                           candidate.name() == alert.heading;
                });
                if (node) return node;
                return std::nullopt;
            },
            std::chrono::seconds(90));
        EXPECT_TRUE(heading) << "the alert's body has no heading \"" << alert.heading << "\"; " << context();

        std::optional<XTopLevel> framed;
        for (const auto& window : shown()) {
            if (window.name.find(alert.title) != std::string::npos) framed = window;
        }
        ASSERT_TRUE(framed) << context();
        EXPECT_GT(framed->frameTop, 0) << "the window manager drew no title bar; " << context();
        // The title as the window manager draws it: openbox's (Sans, 8 points,
        // bold) takes under 8 pixels a character at 96 dots an inch, beside
        // its icon and three buttons (under 112 pixels with their gaps).
        const auto characters = std::count_if(framed->name.begin(), framed->name.end(), [](char byte) {
            return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;  // UTF-8: one lead byte a character
        });
        EXPECT_LE(static_cast<int>(characters) * 8 + 112, framed->width)
            << "\"" << framed->name << "\" is cut in a frame " << framed->width << " pixels wide";
        application.reset();
    }
}

// "Show in Files" on the alert of a store that cannot be opened shows the
// folder the store is in (with the desktop's opener: no file manager
// answers on a bus here) and leaves the alert up, so the person reads on
// and quits when done.
TEST_F(StoreOwnerEndToEndTest, ShowInFilesOnTheDamagedStoresAlertOpensItsFolderAndKeepsTheAlertUp) {
    if (const auto failure = connectToAccessibilityBus(); !failure.empty()) {
        GTEST_SKIP() << "no accessibility bus: " << failure;
    }
    arrangeFor(StartUpAlert::storeDamaged, store, lockFile);
    std::filesystem::remove(opened);
    auto application = startApplication(true);
    ASSERT_TRUE(screenShows(*application, [&] { return showsWindowNamed(kDamagedTitle); })) << "no alert; " << context();
    const auto show = pollFor<AccessibleNode>(
        [&]() -> std::optional<AccessibleNode> {
            const auto app = applicationOnBus(application->pid());
            if (!app) return std::nullopt;
            auto node = app.find([](const AccessibleNode& candidate) {
                return candidate.role() == ATSPI_ROLE_PUSH_BUTTON && candidate.has(ATSPI_STATE_SHOWING) &&
                       candidate.name() == "Show in Files";
            });
            if (node) return node;
            return std::nullopt;
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(show) << "no Show in Files button on the bus; " << context();
    const auto where = show->screenExtents();
    ASSERT_TRUE(where) << "the button has no place on the screen";
    XKeyboard input(displayName);
    ASSERT_TRUE(input.click(where->x + where->width / 2, where->y + where->height / 2));

    const auto folder = pollFor<std::string>(
        [&]() -> std::optional<std::string> {
            const std::string text = readText(opened);
            if (text.find('\n') == std::string::npos) return std::nullopt;
            return text;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(folder) << "no folder was opened; " << context();
    EXPECT_EQ(*folder, store.parent_path().string() + "\n");
    EXPECT_TRUE(application->running()) << "Show in Files ended the application; " << context();
    EXPECT_TRUE(showsWindowNamed(kDamagedTitle)) << "the alert went; " << context();
    ASSERT_EQ(::kill(application->pid(), SIGTERM), 0);
    EXPECT_EQ(application->waitForExit(std::chrono::seconds(30)), 5) << context();
}

}  // namespace store_owner_e2e
}  // namespace tolvane::test

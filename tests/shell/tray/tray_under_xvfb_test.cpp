// The tray item in a real X session: an Xvfb display with a tray host
// (trayer), and the item's menu opened on it. Runs the item in a child
// process on the xcb platform, because the other tests of this executable
// hold a QApplication on the offscreen platform, which has no tray.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "shell/tray/status_tray_item.h"
#include "support/xvfb_display.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// Declared so that Spawned can pass this process's own environment on to each helper it starts,
// after that helper's extra entries.
extern char** environ;

namespace tolvane {
namespace {

// Splits PATH at each ':' and returns the first folder's entry that access() finds executable, or
// nothing when PATH is unset or no folder holds one; an empty piece stands for the current folder,
// so PATH "/usr/bin::/bin" checks /usr/bin/Xvfb, then ./Xvfb, then /bin/Xvfb.
std::optional<std::string> onPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string rest = path;
    std::size_t start = 0;
    // The "<=" lets a trailing colon give a last empty piece: for "/bin:" (size 5) start reaches
    // 5, substr(5) is empty and "." is checked.
    while (start <= rest.size()) {
        const auto end = rest.find(':', start);
        const auto folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// A helper program this test starts and ends (by its own pid only).
class Spawned {
public:
    // The program goes in as argv[0], and the extra entries come before the inherited ones.
    // posix_spawn does no PATH search, so program must be a path such as onPath returns. The char
    // pointers point into arguments and env, which live until the call returns. On failure pid_ is
    // set back to -1.
    Spawned(const std::string& program, std::vector<std::string> arguments, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions = nullptr) {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = extraEnv;
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    // Sends SIGTERM and reaps the child, so neither Xvfb nor trayer outlives the test; with no
    // child it does nothing.
    ~Spawned() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // waitpid with WNOHANG gives 0 only while the child still runs; once it has exited, the call
    // reaps it and returns its pid, so this returns false.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    // -1 means no child, which the destructor and running() both treat as nothing to end.
    pid_t pid_ = -1;
};

// Reads the display number Xvfb writes once it accepts clients.
std::optional<int> readDisplayNumber(int fd, std::chrono::seconds within) {
    // The descriptor is made non-blocking, so read returns -1 at once while Xvfb has written
    // nothing yet, and the loop polls until the deadline.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + within;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[32];
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        // Only a closing newline marks the number as complete; "1\n" gives 1.
        if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
        // Zero bytes means every write end is closed, so Xvfb has ended.
        if (got == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // an outside process, not a timer of ours
    }
    return std::nullopt;
}

TEST(TrayUnderXvfb, TheMenuShowsTheStatusLineAndItsEntriesInARealTray) {
    const auto xvfb = onPath("Xvfb");
    const auto trayer = onPath("trayer");
    if (!xvfb || !trayer) GTEST_SKIP() << "needs Xvfb and the tray host trayer (scripts/install-deps.sh test)";

    // Xvfb inherits the write end under the same number and writes its display number there,
    // because that number is passed as text after -displayfd; the read end is closed in the child,
    // and Xvfb's stderr goes to /dev/null.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fdText = std::to_string(pipeFds[1]);
    Spawned server(*xvfb, {"-displayfd", fdText, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed just above, so a read of zero bytes means Xvfb ended, and
    // the test does not wait out all 20 seconds.
    const auto display = readDisplayNumber(pipeFds[0], std::chrono::seconds(20));
    ::close(pipeFds[0]);
    // A host where Xvfb cannot run skips the test instead of failing it.
    if (!display || !server.running()) GTEST_SKIP() << "Xvfb could not start here";
    const std::string displayName = ":" + std::to_string(*display);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // A 32-pixel bar at the top right; the child opens the menu at y 34, just below it. host is
    // declared after server, so it is ended first.
    Spawned host(*trayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "240", "--height", "32",
                           "--transparent", "false", "--tint", "0xdddddd"},
                 {"DISPLAY=" + displayName}, &quiet);
    posix_spawn_file_actions_destroy(&quiet);

    test::TempDir dir;
    // A WAYLAND_DISPLAY entry with no value is passed alongside the others.
    std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", displayName},
        {"QT_QPA_PLATFORM", "xcb"},
        {"ASAN_OPTIONS", test::XvfbDisplay::sanitizerOptionsForXClients()},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"TOLVANE_TRAY_TEST_DIR", dir.path().string()},
    };
    if (const char* shot = std::getenv("TOLVANE_TRAY_SCREENSHOT")) env["TOLVANE_TRAY_SCREENSHOT"] = std::string(shot);
    // The DISABLED_ prefix keeps gtest from running the child half in an ordinary run of this
    // executable.
    const auto result = test::runTestInChild("TrayUnderXvfbChild.DISABLED_ShowsTheItemAndOpensItsMenu", env);
    // The child prints this and returns without failing when no tray appears within 20 seconds, so
    // the output is checked before the exit code.
    if (result.output.find("NO TRAY HOST") != std::string::npos) {
        GTEST_SKIP() << "the tray host did not take the item on this display";
    }
    ASSERT_EQ(result.exitCode, 0) << result.output;
    if (std::getenv("TOLVANE_TRAY_VERBOSE")) std::printf("%s", result.output.c_str());
    // Entry indices are fixed only for the entries checked with one. "ICON IN TRAY" also matches
    // the line that goes on with the icon's size.
    for (const char* expected : {"ENTRY 0: 3 of 5 files uploaded", "ENTRY 2: Open Tolvane", "ENTRY 3: Pause Uploads",
                                 "Copy Debug Logs to Clipboard", "LAST: Quit Tolvane", "MENU SHOWN", "ICON IN TRAY"}) {
        EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
    }
}

// The child's half: the real item on the xcb platform.
TEST(TrayUnderXvfbChild, DISABLED_ShowsTheItemAndOpensItsMenu) {
    const char* dirText = std::getenv("TOLVANE_TRAY_TEST_DIR");
    // Only the parent sets this variable, so running the child test on its own fails here.
    ASSERT_NE(dirText, nullptr) << "runs as the child of TrayUnderXvfb only";
    // Static, since QApplication needs argc and argv to stay valid while it exists.
    static int argc = 1;
    static char name[] = "tolvane_tray_child";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // The host claims the tray shortly after it starts.
    const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);  // the X server and the tray host are other processes
        }
        return done();
    };
    if (!waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(20))) {
        std::printf("NO TRAY HOST\n");
        return;
    }

    // Settings are read from and written to group.json in the parent's temporary directory.
    auto defaults = std::make_shared<UserDefaults>(std::filesystem::path(dirText) / "group.json");
    StatusItemSetting setting(defaults);
    StatusTrayActions actions;
    // This text must match the parent's expected "ENTRY 0" line.
    actions.statusText = [] { return std::string("3 of 5 files uploaded"); };
    actions.openWindow = [] {};
    bool paused = false;
    actions.isPaused = [&] { return paused; };
    actions.setPaused = [&](bool value) { paused = value; };
    actions.openPreferences = [] {};
    actions.quit = [] {};
    actions.keyboardModifiers = [] { return Qt::KeyboardModifiers(Qt::AltModifier); };
    StatusTrayItem tray(setting, actions);
    ASSERT_NE(tray.trayIcon(), nullptr);
    // Visible with a non-empty geometry is taken as the host having embedded the icon.
    ASSERT_TRUE(waitFor([&] { return tray.trayIcon()->isVisible() && !tray.trayIcon()->geometry().isEmpty(); },
                        std::chrono::seconds(10)))
        << "the item never showed in the tray";
    std::printf("ICON IN TRAY, %dx%d\n", tray.trayIcon()->geometry().width(), tray.trayIcon()->geometry().height());

    QMenu* menu = tray.trayIcon()->contextMenu();
    // The icon's context menu must be the item's own menu.
    ASSERT_EQ(menu, tray.menu());
    // Under the tray, at the screen's right edge, where a click on the item
    // opens it (the embedded icon reports no position of its own on X).
    const QRect screen = QApplication::primaryScreen()->geometry();
    // Right-aligned to the screen edge: with right() 799 and a menu 200 wide, x is 599.
    menu->popup(QPoint(screen.right() - menu->sizeHint().width(), 34));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, std::chrono::seconds(10))) << "the menu did not open";
    std::printf("MENU SHOWN\n");
    const auto entries = menu->actions();
    for (int index = 0; index < entries.size(); ++index) {
        // Separators print "-", so every index still lines up with the menu's actions.
        std::printf("ENTRY %d: %s\n", index, entries[index]->isSeparator() ? "-" : qPrintable(entries[index]->text()));
    }
    std::printf("LAST: %s\n", qPrintable(entries.last()->text()));
    if (const char* shot = std::getenv("TOLVANE_TRAY_SCREENSHOT")) {
        // The condition is never met, so events run for the full second.
        waitFor([] { return false; }, std::chrono::seconds(1));  // let both windows paint
        // Window id 0 grabs the whole screen, tray and menu included.
        QApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
    }
    // Flushed so that everything printed reaches the parent's captured output before the test
    // ends.
    std::fflush(stdout);
    menu->hide();
}

}  // namespace
}  // namespace tolvane

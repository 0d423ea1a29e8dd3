#include "support/app_under_test.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_manager.h"
#include "core/identity/app_group.h"
#include "platform/bundle_info.h"
#include "presentation/launch_at_login.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_signin.h"
#include "support/end_to_end_limits.h"
#include "support/started_program.h"
#include "support/weston_compositor.h"
#include "support/xvfb_display.h"

namespace tolvane::test {

namespace {
constexpr const char* kNickName = "jo";
}  // namespace

// Offscreen platform with both display variables given no value, as secondStart's command unsets
// them for the same platform.
ChildEnvironment offscreenPlatform() {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

ChildEnvironment xPlatform(const XvfbDisplay& display) {
    return {{"QT_QPA_PLATFORM", "xcb"},
            {"ASAN_OPTIONS", XvfbDisplay::sanitizerOptionsForXClients()},
            {"DISPLAY", display.name()},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

ChildEnvironment waylandPlatform(const WestonCompositor& compositor) {
    return {{"QT_QPA_PLATFORM", "wayland"},
            {"WAYLAND_DISPLAY", compositor.displayName()},
            {"DISPLAY", std::nullopt},
            // Qt's own choice of input context, as in a user's session.
            {"QT_IM_MODULE", std::nullopt},
            // Qt's GL buffer integration loads Mesa's EGL and driver, as in a
            // user's window; the application keeps them until it ends.
            {"QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", std::nullopt},
            {"ASAN_OPTIONS", XvfbDisplay::sanitizerOptionsForXClients()}};
}

void ApplicationUnderTest::SetUp() {
    std::filesystem::create_directories(runtime.path() / "run");
    std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all);
    // The runtime directory is owner-only, as the XDG base directory rules require.
    runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (runtime.path() / "run").string());
    stateEnv = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (home.path() / "state").string());
    sinkEnv = std::make_unique<ScopedEnv>("TOLVANE_LOG_SINK", "file");
    standin = std::make_unique<StandinService>();
    // The information file the application reads: the build's, aimed at the
    // stand-in (the fixture put those keys in this process's).
    infoFile = runtime.path() / "Info.json";
    nlohmann::json keys = mainBundle().keys();
    // A transfer stopped after its host took the whole body is held as long
    // as the upload waits for its answer before it is sent again: the
    // service's own limit (minutes) would outlast every step of a test, so
    // the tests' service answers on a shorter one, as a deployment may.
    if (keys.is_object() && !keys.contains("UploadReplyTimeout")) keys["UploadReplyTimeout"] = kTestUploadReplySeconds;
    std::ofstream(infoFile) << keys.dump(2);
}

void ApplicationUnderTest::TearDown() {
    // Only a started child is killed; a test that never started one has nothing to stop.
    if (application) application->kill();
}

std::string ApplicationUnderTest::addSignInAccount(const std::string& email, const std::string& password,
                                                   bool compromisedPassword) {
    auto account = standin::accountArea(standin->server());
    standin::AccountUser user;
    // Every account gets the same nickname, and its sign-in credentials are registered separately
    // in the sign-in area; addAccount's result is returned.
    user.nickName = kNickName;
    const std::string root = account->addAccount("unused", user);
    account->setAccountForOtherTokens(user.nickName);
    standin::duplicatesPresetsArea(standin->server())->setAccountTemplates(user.nickName, nlohmann::json::array());
    standin::SigninAccount login;
    login.email = email;
    login.password = password;
    login.compromisedPassword = compromisedPassword;
    standin::signinArea(standin->server())->addAccount(login);
    return root;
}

std::string ApplicationUnderTest::addNode(const std::string& parent, const std::string& name,
                                          const std::string& type) {
    return standin::accountArea(standin->server())->addNode(parent, name, type);
}

std::filesystem::path ApplicationUnderTest::addWatchedFolder(const std::string& name) {
    const auto folder = runtime.path() / name;
    // The folder is created under the runtime directory, then registered and saved through
    // FolderManager on the app group's defaults.
    std::filesystem::create_directories(folder);
    FolderManager folders(appGroupUserDefaults());
    folders.add(AutoUploadFolder::make(folder));
    folders.save();
    return folder;
}

void ApplicationUnderTest::answerLaunchAtLoginOffer() {
    appGroupUserDefaults()->set(kHasSeenLaunchAtLoginPromptKey, true);
}

void ApplicationUnderTest::startApplication(const std::string& testName, ChildEnvironment environment) {
    // The child is always given the Info.json written in SetUp, replacing any value the caller
    // set.
    environment["TOLVANE_BUNDLE_INFO"] = infoFile.string();
    application = std::make_unique<RunningChild>(testName, environment);
    ASSERT_TRUE(application->started());
}

std::optional<std::string> ApplicationUnderTest::lineWhere(const std::function<bool(const std::string&)>& matches,
                                                           bool awaitsExit) {
    // Reads in half-second slices until a line matches or the step limit passes. A failed line
    // ends the wait at once, and so does an exited line unless awaitsExit is set. Example: waiting
    // for "dropped" after the driver said "failed: the drag was never read" returns nothing right
    // away instead of after the whole limit.
    const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = application->readLine(std::chrono::milliseconds(500));
        if (!line) {
            // Ended (or crashed) without a word more: nothing will come.
            if (application->outputEnded()) return std::nullopt;
            continue;
        }
        seen += *line + "\n";
        if (line->starts_with("failed") || (line->starts_with("exited") && !awaitsExit)) return std::nullopt;
        if (matches(*line)) return line;
    }
    return std::nullopt;
}

std::optional<std::string> ApplicationUnderTest::lineStartingWith(const std::string& prefix) {
    // Only a prefix that itself starts with exited lets an exited line match instead of ending the
    // wait.
    return lineWhere([&](const std::string& line) { return line.starts_with(prefix); }, prefix.starts_with("exited"));
}

std::optional<standin::ReceivedUpload> ApplicationUnderTest::received(const std::string& name) {
    auto uploads = standin::uploadArea(standin->server());
    const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Only a complete upload counts, checked about every 100 ms; the child's lines are read in
        // between so seen stays current.
        if (auto last = uploads->lastReceived(name); last && last->complete) return last;
        if (auto line = application->readLine(std::chrono::milliseconds(100))) seen += *line + "\n";
    }
    return std::nullopt;
}

bool ApplicationUnderTest::standinHolds(const std::string& name) {
    // Asks once, without waiting, and counts an upload whether or not it completed.
    return standin::uploadArea(standin->server())->lastReceived(name).has_value();
}

ApplicationUnderTest::SecondStart ApplicationUnderTest::secondStart(const std::string& argument) {
    const auto out = runtime.path() / "second.out";
    // A second instance on the offscreen platform with the same Info.json, stopped by timeout
    // after 120 seconds, with its stdout and stderr both captured in second.out.
    const std::string command = fmt::format(
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TOLVANE_BUNDLE_INFO='{}' timeout 120 '{}' {} "
        ">'{}' 2>&1",
        infoFile.string(), TOLVANE_APP_EXECUTABLE, argument, out.string());
    const int status = std::system(command.c_str());
    // Gives -1 when the command did not exit normally, for example when a signal ended it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out)};
}

std::string ApplicationUnderTest::engineLog() const {
    std::ifstream file(home.path() / "state" / "tolvane" / "logs" / "tolvane.log");
    std::string line, lines;
    while (std::getline(file, line)) {
        // Keeps only lines containing Auto or Folder; a missing log gives an empty string.
        if (line.find("Auto") != std::string::npos || line.find("Folder") != std::string::npos) lines += line + "\n";
    }
    return lines;
}


int ApplicationUnderTest::logSays(const std::string& text) const {
    std::ifstream file(home.path() / "state" / "tolvane" / "logs" / "tolvane.log");
    int count = 0;
    // Counts lines, not occurrences: a line that contains the text twice adds one.
    for (std::string line; std::getline(file, line);) count += line.find(text) != std::string::npos;
    return count;
}

bool ApplicationUnderTest::drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is tested before the clock, so a condition that already holds returns true even with a
    // zero limit; lines are read in 20 ms slices meanwhile.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (auto line = application->readLine(std::chrono::milliseconds(20))) seen += *line + "\n";
    }
    return true;
}

void ApplicationUnderTest::end(int ending) {
    // SIGKILL is not waited on; any other signal must lead to an "exited 0" line and an exit
    // status of 0.
    if (ending == SIGKILL) return application->kill();
    ASSERT_EQ(::kill(application->pid(), ending), 0);
    const auto exited = lineWhere([](const std::string& line) { return line.starts_with("exited"); }, true);
    ASSERT_TRUE(exited) << "the signal did not end the application as Quit does:\n" << seen << engineLog();
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0);
}

}  // namespace tolvane::test

#pragma once
// The test process's side of an end-to-end test: the user's surroundings
// (a private runtime folder, an isolated HOME, the stand-in with an account,
// the information file aimed at it), the application started as a child of
// this test executable, and the reading of the lines its driver says.
//
//   class MyEndToEndTest : public ApplicationUnderTest {
//       void SetUp() override {
//           ApplicationUnderTest::SetUp();
//           addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
//       }
//   };
//   TEST_F(MyEndToEndTest, Works) {
//       startApplication("MyProcess.DISABLED_Runs", offscreenPlatform());
//       ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "standin/routes_upload.h"
#include "support/child_process.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class WestonCompositor;
class XvfbDisplay;

using ChildEnvironment = std::map<std::string, std::optional<std::string>>;

// The window system the application runs on, as its environment says it.
ChildEnvironment offscreenPlatform();
ChildEnvironment xPlatform(const XvfbDisplay& display);
ChildEnvironment waylandPlatform(const WestonCompositor& compositor);

class ApplicationUnderTest : public ::testing::Test {
protected:
    // The surroundings every run starts from; a test's own SetUp calls it
    // after starting its window system (and skipping without one).
    void SetUp() override;
    void TearDown() override;

    // The stand-in's account "jo", whom `email` and `password` sign in
    // (the service warning that the password was found in a breach when
    // `compromisedPassword`); returns its root node, for the test's
    // galleries and folders.
    std::string addSignInAccount(const std::string& email, const std::string& password,
                                 bool compromisedPassword = false);
    // A node under `parent` of the account; returns its id.
    std::string addNode(const std::string& parent, const std::string& name, const std::string& type);
    // A watched folder the user configured on an earlier run, kept in the
    // group's settings where the application reads it.
    std::filesystem::path addWatchedFolder(const std::string& name);
    // The offer to start at login was answered on an earlier run; its alert
    // is application-modal and would hold the keys and clicks.
    static void answerLaunchAtLoginOffer();

    // Starts the child test `testName` (the application with its driver)
    // in `environment`, with the information file added.
    void startApplication(const std::string& testName, ChildEnvironment environment);

    // The next line of the application that `matches` (it is returned);
    // none when the driver failed, the application ended (unless a line
    // starting with "exited" is awaited) or the step limit passed. Each line
    // read is kept in `seen`.
    std::optional<std::string> lineWhere(const std::function<bool(const std::string&)>& matches,
                                         bool awaitsExit = false);
    std::optional<std::string> lineStartingWith(const std::string& prefix);

    // Waits, polling the stand-in, until it holds a complete upload of
    // `name`; the application's lines are drained meanwhile, so its pipe
    // never fills.
    std::optional<standin::ReceivedUpload> received(const std::string& name);
    bool standinReceives(const std::string& name) { return received(name).has_value(); }
    bool standinHolds(const std::string& name);

    struct SecondStart {
        int status = -1;     // the exit status, -1 when it did not exit
        std::string output;  // what it wrote
    };
    // A second start of the executable itself, as the desktop's menu does.
    SecondStart secondStart(const std::string& argument = {});

    // The lines of the application's log that name the watched folders'
    // engine, for a failure's message.
    std::string engineLog() const;
    // How many lines of the application's log say `text`.
    int logSays(const std::string& text) const;

    // Reads the application's lines (so its pipe never fills) until `done`
    // or `limit`; whether `done`.
    bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Ends the running application with `ending`: SIGKILL kills it; another
    // signal must end it as Quit does, with status 0.
    void end(int ending);

    IsolatedHome home;
    TempDir runtime;
    std::unique_ptr<ScopedEnv> runtimeEnv, stateEnv, sinkEnv;
    std::unique_ptr<StandinService> standin;
    std::filesystem::path infoFile;
    std::unique_ptr<RunningChild> application;
    std::string seen;
};

}  // namespace tolvane::test

// The application asked to end from outside while it sends files (SIGTERM
// at a logout or a shutdown, SIGHUP, SIGINT for Ctrl+C) ends as its Quit
// does: its status is Quit's (never death by the signal), the store's log is
// merged into the file and emptied, and the next start finds the store as
// it was left and itself sends what was still to send, once. A quit signal
// is no answer to the first start's question either.

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "autoupload/auto_upload_manager.h"
#include "shell/main_window.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/application_store.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/media_bytes.h"

namespace tolvane::test {
namespace termination_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";

// How many watched files the engine recorded as sent, and whether it is at
// rest: nothing on its way, no scan, no file held back to go later.
std::string engineReport() {
    auto automatic = Dependencies::Container::shared().resolveDependency<AutoUploadManager>();
    auto context = Dependencies::Container::shared().resolveDependency<TNManagedObjectContext>(
        Dependencies::Name("mainContext"));
    if (!automatic || !context) return "engine none";
    int uploaded = 0;
    for (const auto& record :
         context->fetch<AutoUploadMediaEntity>(FetchRequest(AutoUploadMediaEntity::entityDescription()))) {
        uploaded += record->isUploaded() ? 1 : 0;
    }
    const bool rest = automatic->runningFileCount() == 0 && automatic->isIdle() && !automatic->hasRetryTimer();
    return fmt::format("engine uploaded={} rest={}", uploaded, rest ? 1 : 0);
}

// Inside the application's process: signs in and says so, then says the
// engine's report whenever it changes; the watched folder does the rest.
void signInAndWait() {
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
    say("signed-in");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [] {
        static std::string last;
        if (const std::string now = engineReport(); now != last) say(last = now);
    });
    reporter->start(20);
}

TEST(TerminationSignalProcess, DISABLED_RunsTheApplication) { runTheApplicationWith(&signInAndWait); }

// Inside the application's process, on a first start: says once the
// start-at-login question is up, unanswered.
void waitForTheStartAtLoginQuestion() {
    const bool asked = waitFor([] {
        auto* window = mainWindow();
        if (!window) return false;
        for (auto* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible() && box->text() == "Start Tolvane when you log in?") return true;
        }
        return false;
    });
    say(asked ? "asked" : "failed: the start-at-login question never came up");
}

TEST(TerminationSignalProcess, DISABLED_RunsAFirstStart) { runTheApplicationWith(&waitForTheStartAtLoginQuestion); }

class TerminationSignalEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder("Pictures");
        host = standin::uploadArea(standin->server());
    }

    void startApplication() {
        ApplicationUnderTest::startApplication("TerminationSignalProcess.DISABLED_RunsTheApplication",
                                               offscreenPlatform());
    }

    void writeImage(const std::string& name) {
        std::ofstream file(watched / name, std::ios::binary);
        file << test::mediaBytes(name, " a picture sent while the session ends: " + name + "\xFF\xD9");
    }

    // Starts the application, sends `ending` while a file's transfer is
    // under way, and checks that it ended as Quit ends it.
    void endMidTransferWith(int ending) {
        startApplication();
        ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
        host->script("cut.jpg", standin::UploadScript::stallAfterBytes(1));
        writeImage("first.jpg");
        ASSERT_TRUE(standinReceives("first.jpg")) << seen;
        writeImage("cut.jpg");
        ASSERT_TRUE(host->waitForStalled(1, std::chrono::seconds(120))) << seen;
        ASSERT_EQ(::kill(application->pid(), ending), 0);
        const auto exited = lineWhere([](const std::string& line) { return line.rfind("exited", 0) == 0; }, true);
        host->script("cut.jpg", standin::UploadScript{});
        // The cut-off copy never lands: only the next start can send the file.
        host->dropStalled();
        ASSERT_TRUE(exited) << "the signal did not end the application as Quit does:\n" << seen;
        EXPECT_EQ(*exited, "exited 0");
        EXPECT_EQ(application->wait(), 0);
        std::error_code error;
        const auto logSize = std::filesystem::file_size(applicationStoreFile().string() + "-wal", error);
        EXPECT_TRUE(error || logSize == 0) << "the store's log was left with " << logSize << " bytes";
    }

    int completeCopies(const std::string& name) const {
        int copies = 0;
        for (const auto& upload : host->received()) copies += upload.filename == name && upload.complete ? 1 : 0;
        return copies;
    }

    std::filesystem::path watched;
    std::shared_ptr<standin::UploadArea> host;
};

TEST_F(TerminationSignalEndToEndTest, SigtermEndsTheApplicationAsQuitAndTheNextStartSendsTheRest) {
    endMidTransferWith(SIGTERM);
    ASSERT_EQ(completeCopies("cut.jpg"), 0) << "the cut-off copy landed";
    // Nothing is lost: the next start itself sends the file the signal cut
    // off (its cut copy never landed), once, and nothing sent before again.
    // Counted once that start is at rest with both files recorded as sent,
    // so a second copy sent after the first would be seen.
    startApplication();
    const auto rest = lineWhere([](const std::string& line) { return line == "engine uploaded=2 rest=1"; });
    EXPECT_TRUE(rest) << "the next start never came to rest with both files sent:\n" << seen << engineLog();
    EXPECT_EQ(completeCopies("cut.jpg"), 1) << seen;
    EXPECT_EQ(completeCopies("first.jpg"), 1) << seen;
}

TEST_F(TerminationSignalEndToEndTest, SigintEndsTheApplicationAsQuit) { endMidTransferWith(SIGINT); }

TEST_F(TerminationSignalEndToEndTest, SighupEndsTheApplicationAsQuit) { endMidTransferWith(SIGHUP); }

// A logout (SIGTERM) while the first start asks whether to start at login
// ends the window as Quit does, and is no answer: the next start asks again.
class FirstStartTerminationEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        ApplicationUnderTest::SetUp();
        addSignInAccount(kEmail, kPassword);
    }
    void startApplication() {
        ApplicationUnderTest::startApplication("TerminationSignalProcess.DISABLED_RunsAFirstStart",
                                               offscreenPlatform());
    }
};

TEST_F(FirstStartTerminationEndToEndTest, AQuitSignalIsNoAnswerToTheStartAtLoginQuestion) {
    startApplication();
    ASSERT_TRUE(lineStartingWith("asked")) << seen;
    ASSERT_EQ(::kill(application->pid(), SIGTERM), 0);
    const auto exited = lineWhere([](const std::string& line) { return line.rfind("exited", 0) == 0; }, true);
    ASSERT_TRUE(exited) << "the signal did not end the application as Quit does:\n" << seen;
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0);

    startApplication();
    EXPECT_TRUE(lineStartingWith("asked")) << "the question closed by the signal was taken as an answer:\n" << seen;
}

}  // namespace
}  // namespace termination_e2e
}  // namespace tolvane::test

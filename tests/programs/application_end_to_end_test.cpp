// The application as a user runs it, against the stand-in: the test process
// holds the stand-in and plays the user's surroundings (a watched folder
// configured earlier, files written into it, a second start from the
// desktop's menu); a child process runs the application through the same
// entry as the executable, and a driver inside it types into the sign-in
// sheet with QTest and reports what the services hold, one line at a time.

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "store/entities/upload_album_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/media_bytes.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";

// ---------------------------------------------------------------------------
// Inside the application's process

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
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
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
TEST(ApplicationProcess, DISABLED_RunsTheApplication) { runTheApplicationWith(&driveTheApplication); }

// ---------------------------------------------------------------------------
// The test process

class ApplicationEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        ApplicationUnderTest::SetUp();
        // An account with two galleries, known to the sign-in area.
        const std::string root = addSignInAccount(kEmail, kPassword);
        addNode(root, "Summer Trip", "Album");
        addNode(addNode(root, "Family", "Folder"), "Birthdays", "Album");
        // A watched folder the user configured earlier.
        watched = addWatchedFolder("Pictures");
    }

    void startApplication() {
        ApplicationUnderTest::startApplication("ApplicationProcess.DISABLED_RunsTheApplication", offscreenPlatform());
    }

    void writeImage(const std::string& name) {
        std::ofstream file(watched / name, std::ios::binary);
        file << test::mediaBytes(name, " not much of a picture: " + name + "\xFF\xD9");
    }

    std::filesystem::path watched;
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

    const auto paused = secondStart("--pause");
    ASSERT_EQ(paused.status, 0) << paused.output;
    EXPECT_NE(paused.output.find("already running"), std::string::npos) << paused.output;
    ASSERT_TRUE(lineStartingWith("state manual-paused=1 auto-paused=1")) << "the pause reached both managers:\n"
                                                                          << seen;

    // A file written while paused: the engine hears of it and sends nothing.
    writeImage("while-paused.jpg");
    const auto heard = lineStartingWith("folder-changes");
    ASSERT_TRUE(heard) << seen;
    EXPECT_NE(heard->find("auto-paused=1"), std::string::npos) << *heard;
    EXPECT_NE(heard->find("running=0"), std::string::npos) << *heard;
    EXPECT_FALSE(standinHolds("while-paused.jpg")) << "sent while paused";

    const auto resumed = secondStart("--resume");
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    ASSERT_TRUE(lineStartingWith("state manual-paused=0 auto-paused=0")) << seen;
    EXPECT_TRUE(standinReceives("while-paused.jpg")) << "the application said:\n" << seen << "\nand logged:\n"
                                                      << engineLog();
}

}  // namespace
}  // namespace tolvane::test

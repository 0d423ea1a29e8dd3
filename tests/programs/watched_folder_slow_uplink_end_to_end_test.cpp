// The window's watched folder on a slow uplink, as a user on a phone's
// hotspot meets it on a real X server (Xvfb): the upload host is reached
// over a 10 kB/s link whose queue holds a photo's worth of bytes, so a
// photo's last byte reaches the service about 40 s after it left the window
// (a hold reckoned on a fixed pace, or on what the window's buffers took at
// once, ends sooner). The window is killed (SIGKILL) or asked to end (SIGTERM) as
// soon as the photo's last byte left it, before its copy arrived; the next
// start holds the photo until the copy can have landed, finds it as the
// photo's own upload, and sends nothing more. The photo is stored once.

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "autoupload/auto_upload_manager.h"
#include "core/files/md5_digest.h"
#include "platform/bundle_info.h"
#include "store/entities/auto_upload_media_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/slow_uplink.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace watched_slow_uplink_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr std::uint64_t kUplinkRate = 10'000;
constexpr std::uint64_t kUplinkQueue = 400'000;
constexpr int kWatchedReplyLimitSeconds = 20;

// ---------------------------------------------------------------------------
// Inside the application's process

// How many watched files the engine recorded as sent, and whether it has
// anything left to do (a transfer, a scan, or a file held back).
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

void signInAndReport() {
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
    say("signed-in");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [] {
        static std::string last;
        const std::string now = engineReport();
        if (now != last) say(last = now);
    });
    reporter->start(20);
}

TEST(WatchedSlowUplinkProcess, DISABLED_RunsTheApplication) { runTheApplicationWith(&signInAndReport); }

// ---------------------------------------------------------------------------
// The test process

class WatchedFolderSlowUplinkTest : public ApplicationUnderTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        debugLog = std::make_unique<ScopedEnv>("TOLVANE_LOG_LEVEL", "debug");
        addSignInAccount(kEmail, kPassword);
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder("Pictures");
        host = standin::uploadArea(standin->server());
        uplink = std::make_unique<SlowUplink>(standin->port(), kUplinkRate, kUplinkQueue);
        ASSERT_GT(uplink->port(), 0);
        // The application reaches the stand-in through the link.
        uplink->aimPrograms();
        // The window is told the slowest uplink its body may cross (this
        // one) and a short reply limit, so a whole body's hold is short.
        nlohmann::json keys = mainBundle().keys();
        keys["SlowUplinkBytesPerSecond"] = kUplinkRate;
        keys["UploadReplyTimeout"] = kWatchedReplyLimitSeconds;
        std::ofstream(infoFile) << keys.dump(2);
    }

    void startApplication() {
        ApplicationUnderTest::startApplication("WatchedSlowUplinkProcess.DISABLED_RunsTheApplication",
                                               xPlatform(*display));
    }

    // A JPEG of coloured noise of about 400 kB (it compresses little).
    std::filesystem::path writePhoto() {
        std::mt19937 random(std::random_device{}());
        QImage image(600, 600, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        const auto path = watched / "IMG_0001.jpg";
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 92));
        return path;
    }

    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> debugLog;
    std::filesystem::path watched;
    std::shared_ptr<standin::UploadArea> host;
    std::unique_ptr<SlowUplink> uplink;
};

TEST_P(WatchedFolderSlowUplinkTest, EndedOnceThePhotoLeftItsLateCopyIsItsOwnUpload) {
    const auto photo = writePhoto();
    const std::string digest = md5HexDigest(photo);

    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    // The photo's last byte went over the link; its copy is on its way.
    bool carried = false;
    drainUntil([&] { return carried = uplink->waitUntilCarriedAndQuiet(std::filesystem::file_size(photo),
                                                                       std::chrono::milliseconds(500),
                                                                       std::chrono::seconds(1)); },
               std::chrono::seconds(150));
    ASSERT_TRUE(carried) << "the photo never went over the link:\n" << seen << engineLog();
    ASSERT_EQ(host->completeCount(), 0u) << "the copy arrived before the window ended";
    ASSERT_NO_FATAL_FAILURE(end(GetParam()));

    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    const bool done = drainUntil(
        [&] { return seen.find("engine uploaded=1 rest=1") != std::string::npos; }, std::chrono::seconds(180));
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));

    int copies = 0;
    for (const auto& upload : host->received()) copies += upload.complete && upload.md5 == digest;
    std::printf("watched folder on a slow uplink, %s: a photo of %ju kB; %zu transfers began, %d holds, %d own late "
                "copies\n",
                strsignal(GetParam()), std::filesystem::file_size(photo) / 1000, host->received().size(),
                logSays("an abandoned copy may still arrive"),
                logSays("its own late copy is at the service"));
    std::fflush(stdout);
    EXPECT_TRUE(done) << "the next start never had the photo sent:\n" << seen << engineLog();
    EXPECT_EQ(copies, 1) << seen << engineLog();
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(logSays("its own late copy is at the service"), 1) << engineLog();
}

INSTANTIATE_TEST_SUITE_P(Ends, WatchedFolderSlowUplinkTest, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm");
                         });

}  // namespace
}  // namespace watched_slow_uplink_e2e
}  // namespace tolvane::test

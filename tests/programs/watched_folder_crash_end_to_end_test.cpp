// The window ended from outside while its watched folder is sent, as a user
// meets it on a real X server (Xvfb): the test process holds a folder of
// small real JPEGs and the stand-in, whose upload host reads bodies at
// 150 kB/s, so a cut-off transfer's body still waits in the connection's
// buffers (and may land) while the next start begins. Each round a child
// runs the whole application, signs in and is killed (SIGKILL) or asked to
// end (SIGTERM) at a random moment after a transfer began; a last start
// runs until the engine has every file recorded as sent and nothing more to
// do. Seen from the stand-in, every file arrived whole exactly once. The
// moments come from a seed the test prints (TOLVANE_CRASH_SEED repeats one).

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "autoupload/auto_upload_manager.h"
#include "core/files/md5_digest.h"
#include "store/entities/auto_upload_media_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace watched_crash_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
// About 25 to 60 kB each, and every tenth one about 1 MB: at 150 kB/s a
// round sends a few of them before its end, so ends fall before, inside and
// after transfers, a large file's cut-off body takes seconds to land after
// its run ended (the next start is under way by then), and the last start
// still finds files to send.
constexpr int kFiles = 40;
constexpr int kLargeEvery = 10;
constexpr int kRounds = 6;
constexpr std::uint64_t kHostReadRate = 150'000;

// ---------------------------------------------------------------------------
// Inside the application's process

// How many of the watched files the engine recorded as sent, and whether it
// has anything left to do: files on their way, a scan, or a timer that asks
// again once a file held back may go.
std::string engineReport() {
    auto automatic = Dependencies::Container::shared().resolveDependency<AutoUploadManager>();
    auto context = Dependencies::Container::shared().resolveDependency<TNManagedObjectContext>(
        Dependencies::Name("mainContext"));
    if (!automatic || !context) return "engine none";
    int uploaded = 0;
    std::string unsent;
    for (const auto& record :
         context->fetch<AutoUploadMediaEntity>(FetchRequest(AutoUploadMediaEntity::entityDescription()))) {
        uploaded += record->isUploaded() ? 1 : 0;
        if (!record->isUploaded()) unsent += " " + std::filesystem::path(record->localIdentifier()).filename().string();
    }
    const bool rest = automatic->runningFileCount() == 0 && automatic->isIdle() && !automatic->hasRetryTimer();
    // At rest the files still unsent are named, so a failure can show their
    // story from the log.
    return fmt::format("engine uploaded={} rest={}{}", uploaded, rest ? 1 : 0,
                       rest && !unsent.empty() ? " unsent:" + unsent : "");
}

// Signs in, then says the engine's report whenever it changes until the
// test process ends the application.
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

TEST(WatchedFolderCrashProcess, DISABLED_RunsTheApplication) { runTheApplicationWith(&signInAndReport); }

// ---------------------------------------------------------------------------
// The test process

class WatchedFolderCrashEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        // A failure is explained by the engine's debug lines.
        debugLog = std::make_unique<ScopedEnv>("TOLVANE_LOG_LEVEL", "debug");
        addSignInAccount(kEmail, kPassword);
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder("Pictures");
        host = standin::uploadArea(standin->server());
        host->setReadRate(kHostReadRate);
    }

    void startApplication() {
        ApplicationUnderTest::startApplication("WatchedFolderCrashProcess.DISABLED_RunsTheApplication",
                                               xPlatform(*display));
    }

    // A JPEG of coloured noise (which compresses little), its MD5 kept.
    void writePicture(int index, std::mt19937& random) {
        const bool large = index % kLargeEvery == 0;
        const int width = large ? 900 + static_cast<int>(random() % 400) : 160 + static_cast<int>(random() % 192);
        QImage image(width, large ? 1000 : 160, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        const auto path = watched / ("IMG_" + std::to_string(1000 + index) + ".jpg");
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 92));
        digests.insert(md5HexDigest(path));
        bytes += std::filesystem::file_size(path);
    }

    std::size_t putsSoFar() const {
        std::size_t count = 0;
        for (const auto& request : standin->server().requests()) count += request.method == "PUT";
        return count;
    }

    std::map<std::string, int> wholeCopies() const {
        std::map<std::string, int> copies;
        for (const auto& upload : host->received()) copies[upload.md5] += upload.complete ? 1 : 0;
        return copies;
    }

    bool everyFileArrived() const {
        const auto copies = wholeCopies();
        for (const auto& digest : digests) {
            if (!copies.count(digest) || copies.at(digest) == 0) return false;
        }
        return true;
    }

    // Every log line naming a file the last start left unsent.
    std::string storyOfUnsent() const {
        const auto said = seen.rfind(" unsent:");
        if (said == std::string::npos) return {};
        std::set<std::string> names;
        std::istringstream list(seen.substr(said + 8, seen.find('\n', said) - said - 8));
        for (std::string name; list >> name;) names.insert(name);
        std::ifstream file(home.path() / "state" / "tolvane" / "logs" / "tolvane.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        // The log's columns: time, level, process, subsystem, category, text.
        const auto process = [](const std::string& line) {
            std::istringstream columns(line);
            std::string time, level, pid;
            columns >> time >> level >> pid;
            return pid;
        };
        const std::string last = lines.empty() ? std::string() : process(lines.back());
        std::string text = "the log's lines on the files left unsent, and the last start's engine:\n";
        for (const auto& line : lines) {
            const bool names_one = std::any_of(names.begin(), names.end(),
                                               [&](const auto& name) { return line.find(name) != std::string::npos; });
            const bool engine = line.find("Auto Backup") != std::string::npos && process(line) == last;
            if (names_one || engine) text += line + "\n";
        }
        return text;
    }

    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> debugLog;
    std::filesystem::path watched;
    std::shared_ptr<standin::UploadArea> host;
    std::set<std::string> digests;
    std::uintmax_t bytes = 0;
};

TEST_F(WatchedFolderCrashEndToEndTest, KilledOrEndedAtRandomMomentsEveryFileArrivesExactlyOnce) {
    const char* fixed = std::getenv("TOLVANE_CRASH_SEED");
    const std::uint32_t seed = fixed ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                                     : std::random_device{}();
    std::printf("watched folder crash test: seed %u (TOLVANE_CRASH_SEED=%u repeats it)\n", seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    for (int i = 0; i < kFiles; ++i) ASSERT_NO_FATAL_FAILURE(writePicture(i, random));
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kFiles));

    // Each end comes after a transfer of its run began (start-up and sign-in
    // take a while, and an end before any transfer proves little); the
    // kind of end alternates, the first one drawn.
    std::uniform_int_distribution<int> moment(0, 2500);
    const bool killFirst = random() % 2 == 0;
    std::string ends;
    for (int round = 0; round < kRounds && !everyFileArrived(); ++round) {
        startApplication();
        ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
        const auto putsBefore = putsSoFar();
        drainUntil([&] { return putsSoFar() > putsBefore || everyFileArrived(); }, std::chrono::seconds(60));
        const auto wait = std::chrono::milliseconds(moment(random));
        drainUntil([] { return false; }, wait);
        const int ending = (round % 2 == 0) == killFirst ? SIGKILL : SIGTERM;
        ends += fmt::format("{}{} after {} ms", ends.empty() ? "" : ", ", ending == SIGKILL ? "SIGKILL" : "SIGTERM",
                            wait.count());
        ASSERT_NO_FATAL_FAILURE(end(ending));
    }

    // The last start runs until every file is recorded as sent and the
    // engine has nothing left: no transfer, no scan, no file held back.
    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    const std::string done = fmt::format("engine uploaded={} rest=1", kFiles);
    const auto rest = lineWhere([&](const std::string& line) { return line == done; });
    end(SIGTERM);  // a failure to end is reported there; the count below still says what arrived

    const auto copies = wholeCopies();
    int once = 0, more = 0, missing = 0;
    for (const auto& digest : digests) {
        const int count = copies.count(digest) ? copies.at(digest) : 0;
        once += count == 1;
        more += count > 1;
        missing += count == 0;
    }
    std::size_t cutShort = 0;
    for (const auto& upload : host->received()) cutShort += upload.complete ? 0 : 1;
    std::printf("watched folder crash test: %d files (%ju kB), ends %s; %zu transfers began, %zu cut short, "
                "%d holds for a late copy; arrived once %d, more than once %d, missing %d\n",
                kFiles, bytes / 1000, ends.c_str(), host->received().size(), cutShort,
                logSays("an abandoned copy may still arrive"), once, more, missing);
    EXPECT_TRUE(rest) << "the last start did not come to rest with every file sent:\n" << seen << storyOfUnsent();
    EXPECT_EQ(more, 0) << seen << engineLog();
    EXPECT_EQ(missing, 0) << seen << engineLog();
    EXPECT_EQ(once, kFiles);
}

}  // namespace
}  // namespace watched_crash_e2e
}  // namespace tolvane::test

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
//
// And killed at one set moment: while one file's duplicate check is
// unanswered and other files' bodies go, that file's exact bytes already at
// the service as an image sent by other means (see below).

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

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
#include <string_view>
#include <vector>

#include "autoupload/auto_upload_manager.h"
#include "core/files/md5_digest.h"
#include "standin/routes_duplicates_presets.h"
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
        // The window is told the uplink it runs over, and a short reply
        // limit: a file whose whole body left unanswered is held for its
        // crossing of that link, not of the slowest one a proxy may hide.
        nlohmann::json keys = nlohmann::json::parse(std::ifstream(infoFile));
        keys["SlowUplinkBytesPerSecond"] = kHostReadRate;
        keys["UploadReplyTimeout"] = 10;
        std::ofstream(infoFile, std::ios::trunc) << keys.dump(2);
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

// ---------------------------------------------------------------------------
// Killed while a file's duplicate check was unanswered

// A batch of small photos, one of which ("the phone's") a phone had already
// sent: the service holds an image of its exact bytes and name, made by
// other means. The window is killed while that file's check is unanswered
// and other files' bodies are being read by the host. That file never went,
// so the next start finds the phone's image as another file's (a
// duplicate), not as the file's own upload: when the photo is edited, the
// new version goes as an image of its own and the phone's image stays as
// it was.
constexpr std::string_view kPhoneName = "IMG_3004.jpg";
constexpr int kBatch = 5;
constexpr const char* kPhoneImage = "/api/v2/image/PHONE-0";

using nlohmann::json;

class KilledDuringCheckEndToEndTest : public WatchedFolderCrashEndToEndTest {
protected:
    void SetUp() override {
        WatchedFolderCrashEndToEndTest::SetUp();
        if (IsSkipped()) return;
        presets = standin::duplicatesPresetsArea(standin->server());
        // The hold of a file whose whole body may have left is the reply
        // limit and ten seconds: the shortest limit keeps the test short.
        nlohmann::json keys = nlohmann::json::parse(std::ifstream(infoFile));
        keys["UploadReplyTimeout"] = 10;
        std::ofstream(infoFile, std::ios::trunc) << keys.dump(2);
    }

    // A JPEG of coloured noise of a few tens of kB at `path`; its MD5.
    static std::string writeNoise(const std::filesystem::path& path, std::mt19937& random) {
        QImage image(150, 150, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 92));
        return md5HexDigest(path);
    }

    // The gallery the held check searches ("/api/v2/node/<id>").
    std::string heldCheckScope() const {
        for (const auto& request : standin->server().requests()) {
            if (request.path.find("!imagesignature") == std::string::npos) continue;
            const auto body = json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("Metadata") || !body.value("SearchScopeURI", json()).is_string()) {
                continue;
            }
            for (const auto& [identifier, file] : body["Metadata"].items()) {
                if (file.is_object() && file.value("FileName", "") == kPhoneName) {
                    return body["SearchScopeURI"].get<std::string>();
                }
            }
        }
        return {};
    }

    int wholeCopiesOf(const std::string& digest) const {
        int count = 0;
        for (const auto& upload : host->received()) count += upload.complete && upload.md5 == digest;
        return count;
    }

    // The engine's last report the application said.
    std::string lastEngineReport() const {
        const auto at = seen.rfind("engine ");
        return at == std::string::npos ? std::string() : seen.substr(at, seen.find('\n', at) - at);
    }

    std::shared_ptr<standin::DuplicatesPresetsArea> presets;
};

TEST_F(KilledDuringCheckEndToEndTest, AFileKilledBeforeItsBodyWentNeverTakesAPhoneCopyAsItsOwn) {
    const auto started = std::chrono::steady_clock::now();
    std::mt19937 random(std::random_device{}());
    std::map<std::string, std::string> others;  // name -> MD5
    std::string phoneDigest;
    for (int i = 0; i < kBatch; ++i) {
        const std::string name = "IMG_" + std::to_string(3000 + i) + ".jpg";
        const std::string digest = writeNoise(watched / name, random);
        if (name == kPhoneName) {
            phoneDigest = digest;
        } else {
            others[name] = digest;
            // The host reads the start of each other body and no more: a
            // transfer is under way when the window is killed.
            host->script(name, standin::UploadScript::stallAfterBytes(4096));
        }
    }
    ASSERT_FALSE(phoneDigest.empty());
    presets->holdChecksOf(std::string(kPhoneName));

    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    ASSERT_TRUE(drainUntil([&] { return presets->heldChecks() == 1 && host->waitForStalled(1, {}); },
                           std::chrono::seconds(90)))
        << "the phone file's check was not held while another file went:\n" << seen << engineLog();
    // The phone's copy is in the gallery the check searches, as it would be
    // had the phone sent it there before (its gallery is the one the first
    // start made).
    const std::string scope = heldCheckScope();
    ASSERT_TRUE(scope.starts_with("/api/v2/node/")) << scope;
    presets->addImage(scope.substr(std::string_view("/api/v2/node/").size()),
                      standin::StandinImage{phoneDigest, std::string(kPhoneName), kPhoneImage, std::nullopt});
    host->addImage(standin::HeldImage{kPhoneImage, std::string(kPhoneName), phoneDigest,
                                      std::filesystem::file_size(watched / std::string(kPhoneName)), 1});
    const std::size_t underWay = host->underWay().size();
    ASSERT_NO_FATAL_FAILURE(end(SIGKILL));
    // The cut-off bodies never arrive whole; the held check is answered to
    // a process that is gone.
    host->dropStalled();
    for (const auto& [name, digest] : others) host->script(name, standin::UploadScript{});
    presets->releaseChecks();
    ASSERT_EQ(wholeCopiesOf(phoneDigest), 0);

    // The next start, from the same store, records every file of the batch.
    startApplication();
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    const std::string done = fmt::format("engine uploaded={} rest=1", kBatch);
    ASSERT_TRUE(drainUntil([&] { return lastEngineReport() == done; }, std::chrono::seconds(120)))
        << "the next start did not record every file:\n" << seen << storyOfUnsent() << engineLog();

    // The phone photo is edited in place.
    const std::string editedDigest = writeNoise(watched / std::string(kPhoneName), random);
    ASSERT_NE(editedDigest, phoneDigest);
    const bool editSent = drainUntil(
        [&] { return wholeCopiesOf(editedDigest) == 1 && lastEngineReport() == done; }, std::chrono::seconds(120));
    end(SIGTERM);

    std::vector<std::string> replaces;
    int phoneReplaces = 0;
    for (const auto& upload : host->received()) {
        for (const auto& [header, value] : upload.headers) {
            if (header != "X-Tolv-ImageUri") continue;
            replaces.push_back(upload.filename + " replaced " + value);
            phoneReplaces += value == kPhoneImage;
        }
    }
    const auto images = host->images();
    const auto phone = std::find_if(images.begin(), images.end(),
                                    [&](const auto& image) { return image.imageUri == kPhoneImage; });
    const auto edited = std::find_if(images.begin(), images.end(),
                                     [&](const auto& image) { return image.md5 == editedDigest; });
    const std::string said = replaces.empty() ? "none" : fmt::format("{}", fmt::join(replaces, ", "));
    std::printf("killed during a check: %d photos, %zu bodies under way at the kill; %zu transfers in all, "
                "%zu images; replaces: %s; the phone's image %s; %.1f s in all\n",
                kBatch, underWay, host->received().size(), images.size(), said.c_str(),
                phone == images.end()            ? "gone"
                : phone->md5 == phoneDigest      ? "kept"
                : phone->md5 == editedDigest     ? "now holds the edited photo"
                                                 : "holds other bytes",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fflush(stdout);
    EXPECT_TRUE(editSent) << "the edited photo was never sent:\n" << seen << engineLog();
    EXPECT_EQ(phoneReplaces, 0) << "the phone's image was replaced: " << said << "\n" << engineLog();
    ASSERT_NE(phone, images.end());
    EXPECT_EQ(phone->md5, phoneDigest) << "the phone's image lost its bytes";
    EXPECT_EQ(phone->versions, 1);
    // The phone's bytes were never sent; the edit went as an image of its own.
    EXPECT_EQ(wholeCopiesOf(phoneDigest), 0);
    ASSERT_NE(edited, images.end()) << "the edited photo is no image at the service";
    EXPECT_NE(edited->imageUri, kPhoneImage) << "the edit replaced the phone's image";
    EXPECT_EQ(edited->versions, 1) << "the edit replaced an image";
    for (const auto& [name, digest] : others) EXPECT_EQ(wholeCopiesOf(digest), 1) << name << "\n" << engineLog();
    // The phone's, the edit's and one of each other file.
    EXPECT_EQ(images.size(), others.size() + 2);
}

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

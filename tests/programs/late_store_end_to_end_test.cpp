// A host that takes a photo's whole body at once and stores it only later
// (a busy service, or a proxy in front of a slow link), as a user meets it
// in the window on a real X server (Xvfb): the photo goes by the pane's
// "Upload Photos and Videos…" or is dropped into a watched folder, and the window is killed
// (SIGKILL) or asked to end (SIGTERM) once the host holds the whole body,
// before its copy is stored. The transfer measured no pace past that first
// hop, so the next start, from the same store, holds the photo as long as
// the upload would have waited for the service's answer, finds the copy
// that landed meanwhile as the photo's own upload (uploaded, not a
// duplicate), and sends nothing more: the photo is stored once. A hold
// reckoned on the slowest pace from the photo's size ends before the host
// stores it, and sends the photo a second time.
//
// A copy into the watched folder that resumes while its first part is being
// sent over a slow link (a photo written in two goes) must never leave the
// first part at the host: a body whose file changed while it went is not
// completed, so the host never takes the first part whole; the whole file
// goes once it settled. Killed once the host took a whole body and before
// it stored it, the next start finds that body as the file's own copy. A
// first part sent whole would land beside the whole file: two images.

#include <QBuffer>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoupload/auto_upload_manager.h"
#include "core/files/md5_digest.h"
#include "platform/bundle_info.h"
#include "presentation/upload_pane/upload_section.h"
#include "shell/main_window.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "store/entities/auto_upload_media_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/slow_uplink.h"
#include "support/xvfb_display.h"
#include "uploads/late_copy_window.h"

namespace tolvane::test {
namespace late_store_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
constexpr const char* kPhotoName = "IMG_0001.jpg";

// The host stores a body this long after it read it; the uploads wait for
// their answer a little longer (the deployment's reply limit, shorter than
// the tests' usual one so the hold it sets stays short), so the answer
// would have come. The hold of a pace-less whole body is the reply limit
// and ten seconds; the slowest pace from a small photo's size holds it for
// about eleven, which ends before the copy is stored.
constexpr std::chrono::seconds kStoreDelay{20};
constexpr int kReplyLimitSeconds = 22;

// ---------------------------------------------------------------------------
// Inside the application's process

// The section headers the gallery's pane shows and its bar's line, or
// "pane none" while no gallery is shown.
std::string paneReport(shell::UploadPane* pane) {
    if (!pane || !pane->dataSource()) return "pane none";
    std::vector<std::string> headers;
    for (int section = 0; section < uploadSectionCount; ++section) {
        if (auto label = pane->grid()->shownHeaderLabel(section); !label.empty()) headers.push_back(label);
    }
    std::string bar = "none";
    if (auto* accessory = pane->accessoryView(); accessory && accessory->isVisible()) {
        auto* state = accessory->findChild<QLabel*>(QStringLiteral("stateText"));
        bar = state ? state->text().toStdString() : std::string("shown");
    }
    return fmt::format("pane headers {} | bar {}", fmt::join(headers, ","), bar);
}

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

// Presses the pane's "Upload Photos and Videos…", goes to the photo's folder in the chooser
// and chooses the photo; whether the chooser took it.
bool addPhoto(shell::MainWindow& window, shell::UploadPane& pane) {
    QToolButton* add = nullptr;
    if (auto* accessory = pane.accessoryView()) add = accessory->findChild<QToolButton*>(QStringLiteral("addButton"));
    if (!add || !add->isVisible()) return say("failed: no Upload Photos and Videos button"), false;
    QTest::mouseClick(add, Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    if (!waitFor([&] {
            return (chooser = window.findChild<QFileDialog*>(QStringLiteral("uploadMediaChooser"))) &&
                   chooser->isVisible();
        })) {
        return say("failed: no file chooser"), false;
    }
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return say("failed: no name field"), false;
    chooser->activateWindow();
    QTest::mouseClick(name, Qt::LeftButton);
    name->setFocus(Qt::MouseFocusReason);
    (void)QTest::qWaitFor([&] { return name->hasFocus(); }, 5000);
    const QString folder = QString::fromStdString(environment("E2E_MEDIA_DIR"));
    if (!goToFolder(*chooser, *name, folder)) return say("failed: the chooser did not go to the photo"), false;
    QTest::keyClicks(name, QString::fromLatin1(kPhotoName));
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept) return say("failed: the chooser has no Open button"), false;
    QTest::mouseClick(accept, Qt::LeftButton);
    if (!waitFor([&] { return !chooser->isVisible(); })) return say("failed: the chooser stayed open"), false;
    return true;
}

// Signs in; on the Upload Photos and Videos road shows the gallery's pane (and adds the
// photo when asked to). Says what the pane and the watched folders' engine
// show whenever it changes.
void signInAndReport() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1200, 860);
    shell::UploadPane* pane = nullptr;
    if (environment("E2E_ROAD") == "add") {
        if (!chooseSourceRow(*window, kGallery)) return say("failed: the pane shows no gallery");
        pane = window->uploadPane();
        if (!waitFor([&] { return pane->dataSource() != nullptr && !pane->dataSource()->isReadingFirstContent(); })) {
            return say("failed: the gallery's uploads were never read");
        }
    }
    say("ready");
    if (environment("E2E_ADD_FILES") == "1") {
        if (!addPhoto(*window, *pane)) return;
        say("added");
    }
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [pane] {
        static std::string last;
        if (const std::string now = paneReport(pane) + " | " + engineReport(); now != last) say(last = now);
    });
    reporter->start(20);
}

TEST(LateStoreProcess, DISABLED_RunsTheApplication) { runTheApplicationWith(&signInAndReport); }

// ---------------------------------------------------------------------------
// The test process

enum class Road { addFiles, watchedFolder };

struct Case {
    const char* name;
    Road road;
    int ending;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const Case& each, std::ostream* out) { *out << each.name; }

class LateStoreEndToEndTest : public ApplicationUnderTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        debugLog = std::make_unique<ScopedEnv>("TOLVANE_LOG_LEVEL", "debug");
        const std::string root = addSignInAccount(kEmail, kPassword);
        if (GetParam().road == Road::addFiles) addNode(root, kGallery, "Album");
        if (GetParam().road == Road::watchedFolder) watched = addWatchedFolder("Pictures");
        answerLaunchAtLoginOffer();
        media = runtime.path() / "Photos";
        std::filesystem::create_directories(media);
        host = standin::uploadArea(standin->server());
        host->script(kPhotoName, standin::UploadScript::slow(kStoreDelay));
        nlohmann::json keys = nlohmann::json::parse(std::ifstream(infoFile));
        keys["UploadReplyTimeout"] = kReplyLimitSeconds;
        std::ofstream(infoFile, std::ios::trunc) << keys.dump(2);
    }

    void startApplication(bool addFiles) {
        auto environment = xPlatform(*display);
        environment["E2E_ROAD"] = GetParam().road == Road::addFiles ? "add" : "watched";
        environment["E2E_MEDIA_DIR"] = media.string();
        environment["E2E_ADD_FILES"] = addFiles ? "1" : "0";
        // The driver types into Qt's own chooser.
        environment["TOLVANE_QT_FILE_DIALOG"] = "1";
        ApplicationUnderTest::startApplication("LateStoreProcess.DISABLED_RunsTheApplication", environment);
    }

    // A JPEG of coloured noise of a few tens of kB (it compresses little):
    // the host takes it within the first second.
    std::filesystem::path writePhoto() {
        std::mt19937 random(std::random_device{}());
        QImage image(140, 140, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        const auto path = media / kPhotoName;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 92));
        return path;
    }

    // Sends the photo by the case's road; whether it went.
    bool sendPhoto(const std::filesystem::path& photo) {
        startApplication(GetParam().road == Road::addFiles);
        if (!lineStartingWith("ready")) return false;
        if (GetParam().road == Road::addFiles) return lineStartingWith("added").has_value();
        // Dropped in whole, as a file manager moves a file on one disk.
        std::filesystem::rename(photo, watched / kPhotoName);
        return true;
    }

    bool hostHoldsWholeBody(const std::string& digest) const {
        for (const auto& upload : host->received()) {
            if (upload.complete && upload.md5 == digest) return true;
        }
        return false;
    }

    int wholeCopies(const std::string& digest) const {
        int copies = 0;
        for (const auto& upload : host->received()) copies += upload.complete && upload.md5 == digest;
        return copies;
    }

    // The next start's line that says the photo was counted uploaded.
    std::string uploadedLine() const {
        return GetParam().road == Road::addFiles ? "pane headers COMPLETED (1) | bar 1 of 1 uploaded"
                                                 : "engine uploaded=1 rest=1";
    }

    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> debugLog;
    std::filesystem::path media, watched;
    std::shared_ptr<standin::UploadArea> host;
};

TEST_P(LateStoreEndToEndTest, APhotoTheHostTookWholeAndStoresLateIsCountedUploadedAndStoredOnce) {
    const auto photo = writePhoto();
    const std::string digest = md5HexDigest(photo);
    const auto size = std::filesystem::file_size(photo);
    // The slowest pace from the photo's size would end its hold long before
    // the host stores it.
    ASSERT_LT(lateCopyWindow(size) + std::chrono::seconds(5), kStoreDelay);

    ASSERT_TRUE(sendPhoto(photo)) << seen;
    // The host holds the whole body and has not stored it yet.
    ASSERT_TRUE(drainUntil([&] { return hostHoldsWholeBody(digest); }, std::chrono::seconds(90)))
        << "the photo never reached the host:\n" << seen << engineLog();
    ASSERT_TRUE(host->images().empty()) << "stored before the window ended";
    ASSERT_NO_FATAL_FAILURE(end(GetParam().ending));
    ASSERT_TRUE(host->images().empty()) << "stored before the window ended";

    startApplication(false);
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    const std::string uploaded = uploadedLine();
    const bool done = lineWhere([&](const std::string& line) { return line.find(uploaded) != std::string::npos; })
                          .has_value();
    // A second copy sent at once would arrive within a moment.
    drainUntil([] { return false; }, std::chrono::seconds(2));
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));

    std::printf("late store, %s: a photo of %ju kB; %zu transfers began, %d holds, %d own late copies\n",
                GetParam().name, static_cast<std::uintmax_t>(size / 1000), host->received().size(), logSays("an abandoned copy may still arrive"),
                logSays("its own late copy is at the service"));
    std::fflush(stdout);
    EXPECT_TRUE(done) << "the next start never counted the photo uploaded:\n" << seen << engineLog();
    EXPECT_EQ(wholeCopies(digest), 1) << seen << engineLog();
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(seen.find("DUPLICATE ("), std::string::npos) << "the photo shown as a duplicate:\n" << seen;
    EXPECT_EQ(logSays("its own late copy is at the service"), 1) << seen << engineLog();
}

INSTANTIATE_TEST_SUITE_P(Ends, LateStoreEndToEndTest,
                         testing::Values(Case{"AddFilesSigkill", Road::addFiles, SIGKILL},
                                         Case{"AddFilesSigterm", Road::addFiles, SIGTERM},
                                         Case{"WatchedFolderSigkill", Road::watchedFolder, SIGKILL},
                                         Case{"WatchedFolderSigterm", Road::watchedFolder, SIGTERM}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A copy that resumed while its first part went

// The link to the upload host: a photo's first part (its first 5/8, about
// 870 kB) takes about four seconds on it, though the window's buffers take
// it whole at once; the copy resumes within the first fraction of a second.
// Its queue is short, so the host reads what the link carried soon after.
constexpr std::uint64_t kResumedUplinkRate = 200'000;
constexpr std::uint64_t kResumedUplinkQueue = 40'000;

struct ResumedCase {
    const char* name;
    int ending;  // SIGKILL once the host took a whole body; 0: not ended
};

void PrintTo(const ResumedCase& each, std::ostream* out) { *out << each.name; }

std::string md5Of(std::string_view bytes) {
    Md5Digest digest;
    digest.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return digest.finalHex();
}

class ResumedCopyEndToEndTest : public ApplicationUnderTest, public testing::WithParamInterface<ResumedCase> {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        debugLog = std::make_unique<ScopedEnv>("TOLVANE_LOG_LEVEL", "debug");
        addSignInAccount(kEmail, kPassword);
        watched = addWatchedFolder("Pictures");
        answerLaunchAtLoginOffer();
        host = standin::uploadArea(standin->server());
        // Killed, the window leaves a body the host stores late; not
        // ended, the host answers at once.
        if (GetParam().ending == SIGKILL) host->script(kPhotoName, standin::UploadScript::slow(kStoreDelay));
        uplink = std::make_unique<SlowUplink>(standin->port(), kResumedUplinkRate, kResumedUplinkQueue);
        ASSERT_GT(uplink->port(), 0);
        // The application reaches the stand-in through the link.
        uplink->aimPrograms();
        nlohmann::json keys = mainBundle().keys();
        keys["UploadReplyTimeout"] = kReplyLimitSeconds;
        // The window is told the slowest uplink its body may cross: this one.
        keys["SlowUplinkBytesPerSecond"] = kResumedUplinkRate;
        std::ofstream(infoFile, std::ios::trunc) << keys.dump(2);
    }

    void startApplication() {
        auto environment = xPlatform(*display);
        environment["E2E_ROAD"] = "watched";
        ApplicationUnderTest::startApplication("LateStoreProcess.DISABLED_RunsTheApplication", environment);
    }

    // A JPEG of coloured noise of about 1.4 MB (it compresses little).
    static std::string photoBytes() {
        std::mt19937 random(std::random_device{}());
        QImage image(1200, 1200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "JPG", 92));
        return bytes.toStdString();
    }

    // Writes `bytes` at the end of the watched photo, as a copy does.
    void copyIn(std::string_view bytes) const {
        std::ofstream out(watched / kPhotoName, std::ios::binary | std::ios::app);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.flush()) << "the copy could not write";
    }

    // The host is reading a body of the photo, some of it arrived.
    bool hostReading() const {
        for (const auto& upload : host->underWay()) {
            if (upload.filename == kPhotoName && upload.byteCount > 0) return true;
        }
        return false;
    }

    int wholeBodies(const std::string& digest) const {
        int bodies = 0;
        for (const auto& upload : host->received()) bodies += upload.complete && upload.md5 == digest;
        return bodies;
    }

    // Every whole body the host took is stored: as an image, or as a
    // version of one it replaced.
    bool storedEveryWholeBody() const {
        std::size_t stored = 0;
        for (const auto& image : host->images()) stored += static_cast<std::size_t>(image.versions);
        return stored >= host->completeCount();
    }

    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> debugLog;
    std::filesystem::path watched;
    std::shared_ptr<standin::UploadArea> host;
    std::unique_ptr<SlowUplink> uplink;
};

TEST_P(ResumedCopyEndToEndTest, APhotoWhoseCopyResumedWhileItsFirstPartWentLandsWholeOnly) {
    const auto started = std::chrono::steady_clock::now();
    const std::string photo = photoBytes();
    const std::string_view first = std::string_view(photo).substr(0, photo.size() * 5 / 8);
    const std::string wholeDigest = md5Of(photo), firstDigest = md5Of(first);

    startApplication();
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    // The copy's first part settles and goes.
    ASSERT_NO_FATAL_FAILURE(copyIn(first));
    ASSERT_TRUE(drainUntil([&] { return hostReading(); }, std::chrono::seconds(90)))
        << "the first part never went:\n" << seen << engineLog();
    // The copy resumes while the host reads the first part.
    ASSERT_NO_FATAL_FAILURE(copyIn(std::string_view(photo).substr(first.size())));
    const auto carriedAtResume = uplink->bytesCarried();
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(hostReading()) << "the first part went before the copy resumed: the link is too fast";

    // The host holds a whole body: the first part's, or the whole file's
    // once it settled and went.
    ASSERT_TRUE(drainUntil([&] { return wholeBodies(firstDigest) + wholeBodies(wholeDigest) > 0; },
                           std::chrono::seconds(150)))
        << "no whole body reached the host:\n" << seen << engineLog();
    const auto tookWhole = std::chrono::steady_clock::now();
    const bool firstPartWentWhole = wholeBodies(firstDigest) > 0;
    if (GetParam().ending == SIGKILL) {
        ASSERT_TRUE(host->images().empty()) << "stored before the window ended";
        ASSERT_NO_FATAL_FAILURE(end(SIGKILL));
        ASSERT_TRUE(host->images().empty()) << "stored before the window ended";
        startApplication();
        ASSERT_TRUE(lineStartingWith("ready")) << seen;
    }
    const bool done = drainUntil([&] { return seen.find("engine uploaded=1 rest=1") != std::string::npos; },
                                 std::chrono::seconds(180));
    // Every whole body the host took is stored by now or soon.
    drainUntil([&] { return storedEveryWholeBody(); }, kStoreDelay + std::chrono::seconds(30));
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));

    const auto images = host->images();
    std::printf("resumed copy, %s: a photo of %zu kB, its first part %zu kB; the copy resumed after %ju kB went "
                "over the link, %.1f s before the host took a whole body (%s); %zu transfers, %zu images; "
                "%.1f s in all\n",
                GetParam().name, photo.size() / 1000, first.size() / 1000,
                static_cast<std::uintmax_t>(carriedAtResume / 1000),
                std::chrono::duration<double>(tookWhole - resumed).count(),
                firstPartWentWhole ? "the first part" : "the whole file", host->received().size(), images.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    for (const auto& image : images) {
        std::printf("  image %s: %s, %ju bytes, %d versions\n", image.imageUri.c_str(),
                    image.md5 == wholeDigest   ? "the whole file"
                    : image.md5 == firstDigest ? "the first part"
                                               : "other bytes",
                    static_cast<std::uintmax_t>(image.byteCount), image.versions);
    }
    std::fflush(stdout);
    EXPECT_TRUE(done) << "the photo was never counted uploaded:\n" << seen << engineLog();
    ASSERT_EQ(images.size(), 1u) << seen << engineLog();
    EXPECT_EQ(images[0].md5, wholeDigest) << "the image is not the whole photo";
    // The first part never reached the host whole, so it never stood as
    // the photo's image, not even until the whole file replaced it.
    EXPECT_EQ(wholeBodies(firstDigest), 0);
    EXPECT_EQ(images[0].versions, 1);
    EXPECT_EQ(wholeBodies(wholeDigest), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ResumedCopyEndToEndTest,
                         testing::Values(ResumedCase{"WatchedFolderSigkill", SIGKILL},
                                         ResumedCase{"WatchedFolderNotEnded", 0}),
                         [](const testing::TestParamInfo<ResumedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace late_store_e2e
}  // namespace tolvane::test

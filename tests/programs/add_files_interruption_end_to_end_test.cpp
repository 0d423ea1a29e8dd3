// Photos added to a gallery with the pane's "Upload Photos and Videos…" while the window is
// ended from outside, as a user meets it on a real X server (Xvfb): the
// stand-in's upload host reads bodies at 150 kB/s, so a transfer cut off by
// the end still waits in the connection's buffers and may land after the
// window is gone. The window is killed (SIGKILL) or asked to end (SIGTERM)
// once a few photos arrived, started again and left to finish: every photo
// is shown uploaded ("N of N uploaded"), none under Duplicates (a photo
// whose own late copy landed is its own upload, not a duplicate), and each
// is stored exactly once. "Resolve…" then offers nothing to send again, and
// nothing is sent twice.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/files/md5_digest.h"
#include "presentation/upload_pane/upload_section.h"
#include "shell/main_window.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace add_files_interruption_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
constexpr int kPhotos = 20;
constexpr std::uint64_t kHostReadRate = 150'000;

std::string photoName(int index) { return fmt::format("IMG_{:04}.jpg", 2000 + index); }

// ---------------------------------------------------------------------------
// Inside the application's process

// The section headers the pane shows and its bar's line.
std::string paneReport(shell::UploadPane& pane) {
    std::vector<std::string> headers;
    for (int section = 0; section < uploadSectionCount; ++section) {
        if (auto label = pane.grid()->shownHeaderLabel(section); !label.empty()) headers.push_back(label);
    }
    std::string bar = "none";
    if (auto* accessory = pane.accessoryView(); accessory && accessory->isVisible()) {
        auto* state = accessory->findChild<QLabel*>(QStringLiteral("stateText"));
        bar = state ? state->text().toStdString() : std::string("shown");
    }
    return fmt::format("pane headers {} | bar {}", fmt::join(headers, ","), bar);
}

// Presses the pane's "Upload Photos and Videos…", goes to the photos' folder in the chooser
// and chooses every photo; whether the chooser took them.
bool addFiles(shell::MainWindow& window, shell::UploadPane& pane) {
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
    if (!goToFolder(*chooser, *name, folder)) return say("failed: the chooser did not go to the photos"), false;
    QStringList quoted;
    for (int i = 0; i < kPhotos; ++i) quoted << QStringLiteral("\"%1\"").arg(QString::fromStdString(photoName(i)));
    QTest::keyClicks(name, quoted.join(' '));
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept) return say("failed: the chooser has no Open button"), false;
    QTest::mouseClick(accept, Qt::LeftButton);
    if (!waitFor([&] { return !chooser->isVisible(); })) return say("failed: the chooser stayed open"), false;
    return true;
}

// Once asked: presses the duplicate section's "Resolve…" and its "Upload
// Anyway" when the section is shown, or says that nothing is offered.
void resolveDuplicates(shell::UploadPane& pane) {
    auto* grid = pane.grid();
    const int duplicates = static_cast<int>(UploadSection::duplicate);
    const std::string header = grid->shownHeaderLabel(duplicates);
    if (header.empty()) return say("resolve nothing-offered");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->headerButtonViewportRect(duplicates).center());
    QMenu* menu = nullptr;
    if (!waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; })) {
        return say("failed: no Resolve… menu under " + header);
    }
    for (auto* action : menu->actions()) {
        if (action->text() != QLatin1String("Upload Anyway")) continue;
        say("resolve allowed " + header);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return;
    }
    say("failed: no Upload Anyway under " + header);
}

// Signs in, shows the gallery's pane, adds the photos when asked to, and
// says what the pane shows whenever it changes.
void addFilesAndReport() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1200, 860);
    if (!chooseSourceRow(*window, kGallery)) return say("failed: the pane shows no gallery");
    shell::UploadPane* pane = window->uploadPane();
    if (!waitFor([&] { return pane->dataSource() != nullptr && !pane->dataSource()->isReadingFirstContent(); })) {
        return say("failed: the gallery's uploads were never read");
    }
    say("chosen");
    if (environment("E2E_ADD_FILES") == "1") {
        if (!addFiles(*window, *pane)) return;
        say("added");
    }
    const std::string resolveFlag = environment("E2E_RESOLVE_FLAG");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [pane, resolveFlag] {
        static std::string last;
        static bool resolved = false;
        if (const std::string now = paneReport(*pane); now != last) say(last = now);
        if (resolved || !std::filesystem::exists(resolveFlag)) return;
        resolved = true;
        resolveDuplicates(*pane);
    });
    reporter->start(20);
}

TEST(AddFilesInterruptionProcess, DISABLED_AddsFilesAndReports) { runTheApplicationWith(&addFilesAndReport); }

// ---------------------------------------------------------------------------
// The test process

class AddFilesInterruptionEndToEndTest : public ApplicationUnderTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        debugLog = std::make_unique<ScopedEnv>("TOLVANE_LOG_LEVEL", "debug");
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();
        media = runtime.path() / "Added Photos";
        std::filesystem::create_directories(media);
        resolveFlag = runtime.path() / "resolve-now";
        host = standin::uploadArea(standin->server());
        host->setReadRate(kHostReadRate);
    }

    void startApplication(bool addFiles) {
        auto environment = xPlatform(*display);
        environment["E2E_MEDIA_DIR"] = media.string();
        environment["E2E_ADD_FILES"] = addFiles ? "1" : "0";
        environment["E2E_RESOLVE_FLAG"] = resolveFlag.string();
        // The driver types into Qt's own chooser.
        environment["TOLVANE_QT_FILE_DIALOG"] = "1";
        ApplicationUnderTest::startApplication("AddFilesInterruptionProcess.DISABLED_AddsFilesAndReports",
                                               environment);
    }

    // A JPEG of coloured noise of about 100 to 150 kB (it compresses little),
    // its MD5 kept: most of a second or more at the host's rate.
    void writePhoto(int index, std::mt19937& random) {
        const int side = 200 + static_cast<int>(random() % 48);
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
        }
        const auto path = media / photoName(index);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 95));
        digests.insert(md5HexDigest(path));
    }

    // Whole copies per content, as the stand-in received them.
    std::map<std::string, int> wholeCopies() const {
        std::map<std::string, int> copies;
        for (const auto& upload : host->received()) copies[upload.md5] += upload.complete ? 1 : 0;
        return copies;
    }

    // Every photo arrived whole exactly once, and the service holds one
    // image of each.
    void expectEachPhotoStoredOnce(const std::string& when) {
        const auto copies = wholeCopies();
        std::map<std::string, int> images;
        for (const auto& image : host->images()) ++images[image.md5];
        for (const auto& digest : digests) {
            EXPECT_EQ(copies.count(digest) ? copies.at(digest) : 0, 1) << when << ": copies of " << digest;
            EXPECT_EQ(images.count(digest) ? images.at(digest) : 0, 1) << when << ": images of " << digest;
        }
        EXPECT_EQ(host->images().size(), digests.size()) << when;
    }

    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ScopedEnv> debugLog;
    std::filesystem::path media, resolveFlag;
    std::shared_ptr<standin::UploadArea> host;
    std::set<std::string> digests;
};

TEST_P(AddFilesInterruptionEndToEndTest, EveryPhotoAddedIsShownUploadedNoneAsADuplicateAndStoredOnce) {
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < kPhotos; ++i) ASSERT_NO_FATAL_FAILURE(writePhoto(i, random));
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kPhotos));

    startApplication(true);
    ASSERT_TRUE(lineStartingWith("added")) << seen;
    // A few photos are up and others on their way when the window ends.
    ASSERT_TRUE(drainUntil([&] { return host->completeCount() >= 3; }, std::chrono::seconds(90))) << seen;
    ASSERT_LT(host->completeCount(), static_cast<std::size_t>(kPhotos)) << "every photo went before the end";
    ASSERT_NO_FATAL_FAILURE(end(GetParam()));

    // The next start finishes the gallery by itself.
    startApplication(false);
    ASSERT_TRUE(lineStartingWith("chosen")) << seen;
    const std::string done = fmt::format("pane headers COMPLETED ({}) | bar {} of {} uploaded", kPhotos, kPhotos, kPhotos);
    // Not fatal: when photos are shown as duplicates, what resolving them
    // sends is checked below as well.
    EXPECT_TRUE(lineWhere([&](const std::string& line) { return line == done; }))
        << "never every photo shown uploaded:\n"
        << seen << engineLog();
    EXPECT_EQ(seen.find("DUPLICATE ("), std::string::npos) << "photos sent once shown as duplicates:\n" << seen;
    expectEachPhotoStoredOnce("after the next start");
    // What the end left: photos held for a late copy, and late copies found
    // as the photos' own (the stand-in's buffers decide how many land).
    std::printf("add files interruption test: %zu transfers began, %d holds for a late copy, %d own late copies\n",
                host->received().size(), logSays("an abandoned copy may still arrive"),
                logSays("its own late copy is at the service"));
    std::fflush(stdout);

    // Resolving offers nothing to send again, and nothing goes twice.
    std::ofstream(resolveFlag) << "go";
    const auto resolved = lineStartingWith("resolve");
    ASSERT_TRUE(resolved) << seen;
    EXPECT_EQ(*resolved, "resolve nothing-offered");
    // Long enough for what was allowed to go again at the host's rate.
    drainUntil([] { return false; }, std::chrono::seconds(8));
    expectEachPhotoStoredOnce("after resolving");
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Ends, AddFilesInterruptionEndToEndTest, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm");
                         });

}  // namespace
}  // namespace add_files_interruption_e2e
}  // namespace tolvane::test

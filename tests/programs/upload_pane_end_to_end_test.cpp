// A gallery's upload pane as a user meets it, on a real X server (Xvfb)
// against the stand-in: the test process holds the server, the stand-in and
// the user's files; a child process runs the whole application through the
// executable's own entry, and a driver inside it picks the gallery in the
// source list, drops thirty files on the pane's grid (a real drag of file
// URLs), clicks the error section's "Retry Failed Uploads" when the test process
// says so, and reports what the pane shows whenever it changes: the empty
// view, the section headers, the visible tiles' labels, an error tile's
// text and the status bar's line. Nothing of the engine is replaced.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "presentation/upload_pane/upload_section.h"
#include "shell/empty_view.h"
#include "shell/main_window.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/upload_pane/upload_tile_presentation.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/media_bytes.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace upload_pane_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
constexpr int kFileCount = 30;
constexpr const char* kRefusedFile = "IMG_0017.jpg";

std::string fileName(int index) { return fmt::format("IMG_{:04}.jpg", index); }

// ---------------------------------------------------------------------------
// Inside the application's process

const char* emptyKindName(EmptyState::Kind kind) {
    switch (kind) {
        case EmptyState::Kind::emptyUploadQueue: return "empty-queue";
        case EmptyState::Kind::waitingForFiles: return "waiting";
        case EmptyState::Kind::noSelection: return "no-selection";
        case EmptyState::Kind::error: return "error";
        case EmptyState::Kind::disconnected: return "disconnected";
        case EmptyState::Kind::maxDepthExceeded: return "too-deep";
    }
    return "?";
}

// One line for what the pane shows now: the empty view (or "grid"), the
// headers of the sections that take space, the visible tiles' labels
// counted, the error tiles' texts and the status bar's line.
std::string paneReport(shell::UploadPane& pane) {
    auto* grid = pane.grid();
    const std::string shown = pane.emptyView()->isVisible()
                                  ? std::string("empty ") + emptyKindName(pane.emptyView()->state().kind)
                                  : std::string("grid");
    std::vector<std::string> headers;
    for (int section = 0; section < uploadSectionCount; ++section) {
        if (auto label = grid->shownHeaderLabel(section); !label.empty()) headers.push_back(label);
    }
    std::map<std::string, int> labels;
    std::set<std::string> errors;
    for (const auto& path : grid->visibleTiles()) {
        const auto* content = grid->visibleContent(path);
        if (!content || !content->asset) {
            ++labels["blank"];
            continue;
        }
        const auto look = shell::presentationOf(content->status);
        ++labels[look.label];
        if (look.tooltip) errors.insert(*look.tooltip);
    }
    std::vector<std::string> counted;
    for (const auto& [label, count] : labels) counted.push_back(fmt::format("{}:{}", label, count));
    std::string bar = "none";
    if (auto* accessory = pane.accessoryView(); accessory && accessory->isVisible()) {
        auto* state = accessory->findChild<QLabel*>(QStringLiteral("stateText"));
        bar = state ? state->text().toStdString() : std::string("shown");
    }
    return fmt::format("pane {} | headers {} | tiles {} | errors {} | bar {}", shown, fmt::join(headers, ","),
                       fmt::join(counted, ","), fmt::join(errors, ","), bar);
}

// Picks the gallery in the source list, drops the media folder's files on
// its pane, reports the pane on every change, and clicks "Retry Failed Uploads"
// once the test process has made the file `E2E_RETRY_FLAG`.
void dropFilesOnAGalleryPane() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    // Room for every tile of the thirty at once.
    window->resize(1200, 860);
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    QModelIndex gallery = rowNamed(*model, kGallery);
    if (!gallery.isValid()) return say("failed: no gallery row");
    list->scrollTo(gallery);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(gallery).center());
    shell::UploadPane* pane = window->uploadPane();
    // The gallery's rows are read off the main thread: its state is said once they are in.
    if (!waitFor([&] { return pane->dataSource() != nullptr && !pane->dataSource()->isReadingFirstContent(); })) {
        return say("failed: the pane shows no gallery");
    }
    say("chosen " + paneReport(*pane));

    QDir folder(QString::fromStdString(environment("E2E_MEDIA_DIR")));
    QStringList files;
    for (const auto& name : folder.entryList(QDir::Files, QDir::Name)) files << folder.absoluteFilePath(name);
    dropFiles(*window, *pane, files);

    const std::string retryFlag = environment("E2E_RETRY_FLAG");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [pane, retryFlag] {
        static std::string last;
        static bool retried = false;
        const std::string now = paneReport(*pane);
        if (now != last) say(last = now);
        if (retried || !std::filesystem::exists(retryFlag)) return;
        retried = true;
        auto* grid = pane->grid();
        const int errors = static_cast<int>(UploadSection::error);
        const QRect button = grid->headerButtonViewportRect(errors);
        say(fmt::format("retry-clicked on {}", grid->shownHeaderLabel(errors)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, button.center());
    });
    reporter->start(20);
}

TEST(UploadPaneProcess, DISABLED_DropsFilesOnAGalleryPane) { runTheApplicationWith(&dropFilesOnAGalleryPane); }

// ---------------------------------------------------------------------------
// The test process

class UploadPaneEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();

        media = runtime.path() / "Dropped Photos";
        std::filesystem::create_directories(media);
        retryFlag = runtime.path() / "retry-now";
    }

    void startApplication() {
        auto environment = xPlatform(*display);
        environment["E2E_MEDIA_DIR"] = media.string();
        environment["E2E_RETRY_FLAG"] = retryFlag.string();
        ApplicationUnderTest::startApplication("UploadPaneProcess.DISABLED_DropsFilesOnAGalleryPane", environment);
    }

    // The reports of the pane showing its grid, so far.
    std::vector<std::string> gridLines() const {
        std::vector<std::string> lines;
        std::istringstream in(seen);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("pane grid |")) lines.push_back(line);
        }
        return lines;
    }

    // The numbers of one part of a report added up: "headers UPLOADING (3),
    // COMPLETED (27)" gives 30, "tiles finished:27,uploading:3" too.
    static int countsIn(const std::string& line, const std::string& part) {
        const auto start = line.find("| " + part + " ");
        if (start == std::string::npos) return -1;
        const auto end = line.find(" |", start + 2);
        const std::string text = line.substr(start, end - start);
        static const std::regex number(R"([(:](\d+))");
        int sum = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
            sum += std::stoi((*it)[1].str());
        }
        return sum;
    }

    static void writeImage(const std::filesystem::path& file) {
        std::ofstream out(file, std::ios::binary);
        out << test::mediaBytes(file, " a small picture: " + file.filename().string() + "\xFF\xD9");
    }

    std::unique_ptr<XvfbDisplay> display;
    // The bar reads the queue once a frame: it may say the last count a
    // frame after the grid moved the last tile (a later report), never
    // later than the tiles staying as they are.
    bool barSaysWithTiles(const std::string& gridLine, const std::string& tiles, const std::string& bar) {
        if (gridLine.ends_with(bar)) return true;
        return lineWhere([&](const std::string& line) {
                   return line.find(tiles) != std::string::npos && line.ends_with(bar);
               }).has_value();
    }

    std::filesystem::path media, retryFlag;
};

TEST_F(UploadPaneEndToEndTest, ThirtyDroppedFilesGoThroughUploadingToCompletedAndARefusedOneIsRetried) {
    auto uploads = standin::uploadArea(standin->server());
    for (int i = 1; i <= kFileCount; ++i) {
        writeImage(media / fileName(i));
        // Slow enough that the pane shows the files uploading.
        uploads->script(fileName(i), standin::UploadScript::slow(std::chrono::milliseconds(150)));
    }
    // The service refuses the file as too large.
    uploads->script(kRefusedFile, standin::UploadScript::failWithCode(66));
    startApplication();

    auto chosen = lineStartingWith("chosen");
    ASSERT_TRUE(chosen) << seen;
    EXPECT_EQ(*chosen, "chosen pane empty empty-queue | headers  | tiles  | errors  | bar No uploads") << seen;
    auto drag = lineStartingWith("drag");
    ASSERT_TRUE(drag) << seen;
    EXPECT_EQ(*drag, "drag accepted=1 copy=1 outline=1");
    auto dropped = lineStartingWith("dropped");
    ASSERT_TRUE(dropped) << seen;
    EXPECT_EQ(*dropped, "dropped accepted=1 outline=0");

    // The thirty tiles appear under Uploading and, one by one, move to
    // Completed; the refused one lands under Error with its text.
    ASSERT_TRUE(lineWhere([](const std::string& line) { return line.find("UPLOADING (30)") != std::string::npos; }))
        << seen;
    auto settled = lineWhere([](const std::string& line) {
        return line.find("headers ERROR (1),COMPLETED (29) |") != std::string::npos &&
               line.find("tiles error:1,finished:29 |") != std::string::npos;
    });
    ASSERT_TRUE(settled) << seen;
    EXPECT_TRUE(settled->starts_with("pane grid |")) << *settled;
    EXPECT_NE(settled->find("| errors The file is larger than the service accepts. Make a smaller copy and upload that. |"),
              std::string::npos)
        << *settled;
    EXPECT_TRUE(barSaysWithTiles(*settled, "tiles error:1,finished:29 |", "| bar 29 of 30 uploaded")) << seen;
    EXPECT_NE(seen.find(",uploading:"), std::string::npos) << "no tile was ever seen uploading:\n" << seen;
    bool bothAtOnce = false;
    for (const auto& line : gridLines()) {
        // No tile is lost or shown twice while tiles move between sections.
        EXPECT_EQ(countsIn(line, "headers"), kFileCount) << line;
        EXPECT_EQ(countsIn(line, "tiles"), kFileCount) << line;
        bothAtOnce |= line.find("UPLOADING (") != std::string::npos && line.find("COMPLETED (") != std::string::npos;
    }
    EXPECT_TRUE(bothAtOnce) << "tiles never moved to Completed while others uploaded:\n" << seen;

    // The stand-in now takes the file; "Retry Failed Uploads" sends it again.
    uploads->script(kRefusedFile, standin::UploadScript{});
    std::ofstream(retryFlag) << "go";
    auto clicked = lineStartingWith("retry-clicked");
    ASSERT_TRUE(clicked) << seen;
    EXPECT_EQ(*clicked, "retry-clicked on ERROR (1)");
    auto done = lineWhere([](const std::string& line) {
        return line.find("headers COMPLETED (30) |") != std::string::npos &&
               line.find("tiles finished:30 |") != std::string::npos;
    });
    ASSERT_TRUE(done) << seen;
    EXPECT_NE(done->find("| errors  |"), std::string::npos) << *done;
    EXPECT_TRUE(barSaysWithTiles(*done, "tiles finished:30 |", "| bar 30 of 30 uploaded")) << seen;
    auto refused = uploads->lastReceived(kRefusedFile);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->complete);
    int received = 0;
    for (const auto& upload : uploads->received()) received += upload.complete ? 1 : 0;
    EXPECT_EQ(received, kFileCount + 1) << "each file once, the refused one twice";
}

}  // namespace
}  // namespace upload_pane_e2e
}  // namespace tolvane::test

// Picture files that take their decoder down, as a user meets them on a
// real X server (Xvfb) against the stand-in: a watched folder holds the
// files the fuzzers found (tests/vision/fixtures/hostile/: a HEIF that has
// libheif ask for gigabytes, a few bytes that looped Exiv2's QuickTime
// reader) and one ordinary JPEG. A child process runs the whole
// application, its pictures read by the build's tolvane-decoder workers; a
// driver inside it picks the folder's row and reports, whenever it changes,
// each tile's label and thumbnail and each file's analysis record. The
// application paints every tile, uploads and analyses what the content
// check lets through, and stays up to answer afterwards: each hostile tile
// shows the missing-thumbnail mark (and no analysis of one succeeds), the
// ordinary one its picture, uploaded and analysed. Nothing of the engine is
// replaced. Under AddressSanitizer, which cannot keep a worker's RLIMIT_AS,
// the HEIF's decoding runs on until the worker's processor limit (15 s a
// request; a worker that keeps working outlives its wall-clock deadline)
// ends it; the steps' waits allow for it.

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dependencies/dependencies.h"
#include "presentation/source_item.h"
#include "shell/main_window.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/upload_pane/upload_tile_presentation.h"
#include "store/entities/machine_learning_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace hostile_pictures_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kFolderName = "Camera";
constexpr const char* kGoodFile = "IMG_0001.jpg";
const std::filesystem::path kHostileFixtures = TOLVANE_SOURCE_DIR "/tests/vision/fixtures/hostile";

// ---------------------------------------------------------------------------
// Inside the application's process

QModelIndex watchedRow(const shell::SourceListModel& list) {
    return rowNamed(list, kFolderName, list.indexForItem(TopLevelItem::autoUpload));
}

// What the tile of `content` shows in place of a picture: "picture" once
// one is held, "missing" for the missing-thumbnail mark, else "pending".
std::string thumbnailState(const shell::UploadGridView& grid, const UploadTileContent& content) {
    if (content.isThumbnailMissing || grid.isThumbnailMissing(*content.asset)) return "missing";
    return grid.hasThumbnail(*content.asset) ? "picture" : "pending";
}

// Each analysed file's record, by file name: "analysed" once its metadata
// was sent, "failed" when its analysis failed (its error count raised).
std::map<std::string, std::string> analysisRecords() {
    auto context = Dependencies::Container::shared().resolveDependency<TNManagedObjectContext>(
        Dependencies::Name("mainContext"));
    std::map<std::string, std::string> records;
    for (const auto& record : context->fetch<MachineLearningEntity>(FetchRequest(MachineLearningEntity::entityDescription()))) {
        // An automatic upload's record is named by the file's path.
        const std::string name = std::filesystem::path(record->localIdentifier()).filename().string();
        records[name] = record->isUploaded() ? "analysed" : record->errorCount() > 0 ? "failed" : "queued";
    }
    return records;
}

// One line: "tiles NAME=LABEL/THUMBNAIL ... | analysis NAME=STATE ...",
// each part in file-name order.
std::string folderReport(shell::UploadPane& pane) {
    auto* grid = pane.grid();
    std::map<std::string, std::string> tiles;
    for (const auto& path : grid->visibleTiles()) {
        const auto* content = grid->visibleContent(path);
        if (!content || !content->asset) continue;
        tiles[content->asset->url().filename().string()] =
            shell::presentationOf(content->status).label + "/" + thumbnailState(*grid, *content);
    }
    std::vector<std::string> shown, analysed;
    for (const auto& [name, look] : tiles) shown.push_back(name + "=" + look);
    for (const auto& [name, state] : analysisRecords()) analysed.push_back(name + "=" + state);
    return fmt::format("tiles {} | analysis {}", fmt::join(shown, " "), fmt::join(analysed, " "));
}

// Signs in, clicks the watched folder's row (the window as large as its
// tiles need), then says the report on every change until the test process
// ends the application.
void showTheFolderOfHostilePictures() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1100, 800);
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    QModelIndex row;
    if (!waitFor([&] { return (row = watchedRow(*model)).isValid(); })) return say("failed: no folder row");
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    shell::UploadPane* pane = window->uploadPane();
    if (!waitFor([&] { return pane->accessoryView() && pane->accessoryView()->objectName() == "watchedFolderStatusBar"; })) {
        return say("failed: the pane shows no watched folder");
    }
    say("chosen");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [pane] {
        static std::string last;
        const std::string now = folderReport(*pane);
        if (now != last) say(last = now);
        static const std::string ping = environment("E2E_PING_FLAG");
        static bool answered = false;
        if (!answered && std::filesystem::exists(ping)) {
            answered = true;
            say("answering");
        }
    });
    reporter->start(50);
}

TEST(HostilePicturesProcess, DISABLED_ShowsTheFolder) { runTheApplicationWith(&showTheFolderOfHostilePictures); }

// ---------------------------------------------------------------------------
// The test process

// A "tiles ... | analysis ..." line read back: each part's NAME=VALUE
// pairs.
struct FolderReport {
    std::map<std::string, std::string> tiles, analysed;

    static std::optional<FolderReport> read(const std::string& line) {
        const auto bar = line.find(" | analysis");
        if (!line.starts_with("tiles") || bar == std::string::npos) return std::nullopt;
        FolderReport report;
        report.tiles = pairs(line.substr(5, bar - 5));
        report.analysed = pairs(line.substr(bar + 11));
        return report;
    }
    std::string tile(const std::string& name) const { return valueOf(tiles, name); }
    std::string analysis(const std::string& name) const { return valueOf(analysed, name); }

private:
    static std::map<std::string, std::string> pairs(const std::string& text) {
        std::map<std::string, std::string> found;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            if (const auto equals = word.rfind('='); equals != std::string::npos) {
                found[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        return found;
    }
    static std::string valueOf(const std::map<std::string, std::string>& values, const std::string& name) {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
};

class HostilePicturesEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addSignInAccount(kEmail, kPassword);
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder(kFolderName);
        pingFlag = runtime.path() / "still-there";
    }

    void startApplication() {
        auto environment = xPlatform(*display);
        environment["E2E_PING_FLAG"] = pingFlag.string();
        ApplicationUnderTest::startApplication("HostilePicturesProcess.DISABLED_ShowsTheFolder", environment);
    }

    // The fixtures' names, each copied into the watched folder.
    std::vector<std::string> copyHostileFixtures() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(kHostileFixtures)) {
            std::filesystem::copy_file(entry.path(), watched / entry.path().filename());
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // A real picture, whose thumbnail and analysis succeed.
    void writeGoodPicture() const {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        ASSERT_TRUE(image.save(QString::fromStdString((watched / kGoodFile).string()), "JPG"));
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path watched, pingFlag;
};

TEST_F(HostilePicturesEndToEndTest, EachHostileFilesTileShowsTheMissingMarkAndTheApplicationStaysUp) {
    const auto hostile = copyHostileFixtures();
    ASSERT_GE(hostile.size(), 2u) << "the fixtures are gone from " << kHostileFixtures;
    writeGoodPicture();
    startApplication();
    ASSERT_TRUE(lineStartingWith("chosen")) << seen;

    // First every tile has its picture or its mark (a hostile one only once
    // its worker ended or answered), and the good file is uploaded.
    const auto painted = [&](const FolderReport& report) {
        if (report.tile(kGoodFile) != "finished/picture") return false;
        return std::all_of(hostile.begin(), hostile.end(), [&](const std::string& name) {
            const std::string tile = report.tile(name);
            return !tile.empty() && !tile.ends_with("/pending") && !tile.starts_with("uploading/");
        });
    };
    // Then the analysis ended for each file uploaded (a refused one is not).
    const auto analysed = [&](const FolderReport& report) {
        if (report.analysis(kGoodFile) != "analysed") return false;
        return std::all_of(hostile.begin(), hostile.end(), [&](const std::string& name) {
            const std::string state = report.analysis(name);
            return !report.tile(name).starts_with("finished/") || (!state.empty() && state != "queued");
        });
    };
    const auto reportWhere = [&](const std::function<bool(const FolderReport&)>& holds) {
        return lineWhere([&](const std::string& line) {
            const auto report = FolderReport::read(line);
            return report && holds(*report);
        });
    };
    auto line = reportWhere(painted);
    ASSERT_TRUE(line) << "the tiles never all got their thumbnail or mark; the application said:\n" << seen;
    if (!analysed(*FolderReport::read(*line))) line = reportWhere([&](const FolderReport& report) {
        return painted(report) && analysed(report);
    });
    ASSERT_TRUE(line) << "the analysis never ended; the application said:\n" << seen;
    const auto report = *FolderReport::read(*line);
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        const std::string tile = report.tile(name);
        EXPECT_TRUE(tile.ends_with("/missing")) << *line;
        // Sent as the file it is (the service keeps what it is given), but
        // no analysis of it succeeded.
        if (tile.starts_with("finished/")) {
            EXPECT_EQ(report.analysis(name), "failed") << *line;
        }
    }

    // Still up and answering: its event loop takes the question and says so.
    std::ofstream(pingFlag) << "still there?";
    ASSERT_TRUE(lineStartingWith("answering")) << seen;
}

}  // namespace
}  // namespace hostile_pictures_e2e
}  // namespace tolvane::test

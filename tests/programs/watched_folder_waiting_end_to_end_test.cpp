// A watched folder while the service is down, as a user meets it on a real
// X server (Xvfb): the test process holds the stand-in and the folder; a
// child process runs the whole application, picks the folder's row in the
// source list and reports, whenever it changes, what the folder's bar, its
// tiles, its row in the source list (as last drawn) and the tray's status
// line say. With
// the stand-in stopped, new files wait and each says so and why, none says
// "Up to date"; started again on the same port, the files go at their next
// attempt (the engine's own first wait, 30 seconds) and the bar reads
// "Up to date" again.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "presentation/source_item.h"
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
namespace watched_waiting_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kFolderName = "Pictures";
// The engine's sentence for an exchange that never got an answer.
const std::string kWaiting =
    "3 files wait to be sent again. The service cannot be reached. Check your internet connection.";

// ---------------------------------------------------------------------------
// Inside the application's process

// The tray item's menu: built whether or not the desktop has a tray host,
// and its first entry is the status line the tray shows.
std::string trayLine() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || menu->accessibleName() != QLatin1String("Tolvane") || menu->actions().isEmpty()) continue;
        return menu->actions().first()->text().toStdString();
    }
    return "none";
}

// Whether the tray menu's Pause Uploads can be chosen, as the menu shows it
// when a person opens it (its entries are read again as it opens).
std::string trayPause() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || menu->accessibleName() != QLatin1String("Tolvane")) continue;
        Q_EMIT menu->aboutToShow();
        std::string state = "none";
        for (auto* action : menu->actions()) {
            if (action->text() == QLatin1String("Pause Uploads")) state = action->isEnabled() ? "enabled" : "disabled";
        }
        Q_EMIT menu->aboutToHide();
        return state;
    }
    return "none";
}

// The watched folder's row, under the automatic-upload section: the
// engine mirrors the folder into a gallery of the same name, which an
// account refresh may list in the site section above it.
QModelIndex watchedRow(const shell::SourceListModel& list) {
    return rowNamed(list, kFolderName, list.indexForItem(TopLevelItem::autoUpload));
}

// What the watched folder's row shows: a view reads a row again only when
// the model says it changed or was reset, so the waiting text read then,
// not a fresh read, is what is on screen.
class DrawnWaitingText : public QObject {
public:
    explicit DrawnWaitingText(shell::SourceListModel& list) : QObject(&list), list_(list) {
        connect(&list, &QAbstractItemModel::modelReset, this, [this] { read(); });
        connect(&list, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
            const QModelIndex row = watchedRow(list_);
            if (row.isValid() && row.parent() == first.parent() && first.row() <= row.row() && row.row() <= last.row()) {
                read();
            }
        });
        read();
    }
    const std::string& text() const { return text_; }

private:
    void read() {
        const QVariant waiting = watchedRow(list_).data(shell::SourceListModel::WaitingRole);
        text_ = waiting.isValid() ? waiting.toString().toStdString() : "none";
    }
    shell::SourceListModel& list_;
    std::string text_ = "none";
};

// One line: the bar's two lines, the visible tiles' labels counted, their
// tooltips, what the folder's row in the source list shows, and the tray's
// line.
std::string folderReport(shell::UploadPane& pane, const DrawnWaitingText& row) {
    std::string bar = "none";
    if (auto* accessory = pane.accessoryView(); accessory && accessory->isVisible()) {
        auto* state = accessory->findChild<QLabel*>(QStringLiteral("stateText"));
        auto* progress = accessory->findChild<QLabel*>(QStringLiteral("progressText"));
        bar = fmt::format("{} / {}", state ? state->text().toStdString() : "",
                          progress && progress->isVisible() ? progress->text().toStdString() : "");
    }
    std::map<std::string, int> labels;
    std::set<std::string> tips;
    auto* grid = pane.grid();
    for (const auto& path : grid->visibleTiles()) {
        const auto* content = grid->visibleContent(path);
        if (!content || !content->asset) continue;
        const auto look = shell::presentationOf(content->status);
        ++labels[look.label];
        if (look.tooltip) tips.insert(*look.tooltip);
    }
    std::vector<std::string> counted;
    for (const auto& [label, count] : labels) counted.push_back(fmt::format("{}:{}", label, count));
    return fmt::format("bar {} | tiles {} | tips {} | row {} | tray {}", bar, fmt::join(counted, ","),
                       fmt::join(tips, ","), row.text(), trayLine());
}

// Signs in, clicks the watched folder's row, then says the report on every
// change, with whether the tray's Pause Uploads can be chosen then, until
// the test process ends the application.
void watchTheFolderPane() {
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
    auto* drawnRow = new DrawnWaitingText(*model);
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [pane, drawnRow] {
        static std::string last;
        const std::string now = folderReport(*pane, *drawnRow);
        if (now == last) return;
        last = now;
        // The tray menu opened only when the report changed: opening it
        // reads its line afresh, which the report reads as last drawn.
        say(now + " | pause " + trayPause());
    });
    reporter->start(20);
}

TEST(WatchedFolderWaitingProcess, DISABLED_ReportsTheWatchedFolder) { runTheApplicationWith(&watchTheFolderPane); }

// ---------------------------------------------------------------------------
// The test process

class WatchedFolderWaitingEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addSignInAccount(kEmail, kPassword);
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder(kFolderName);
    }

    void writeImage(const std::string& name) {
        std::ofstream file(watched / name, std::ios::binary);
        file << test::mediaBytes(name, " a picture: " + name + "\xFF\xD9");
    }

    static std::function<bool(const std::string&)> holds(std::vector<std::string> parts) {
        return [parts = std::move(parts)](const std::string& line) {
            for (const auto& part : parts) {
                if (line.find(part) == std::string::npos) return false;
            }
            return true;
        };
    }

    // The folder at rest with `tiles`: its bar says "Up to date" and the
    // tray "N of M files uploaded". The counts are the engine's current
    // run's (a rescan that finds nothing starts a new, empty one), so only
    // the words are compared.
    static std::function<bool(const std::string&)> upToDate(std::string tiles) {
        return [tiles = std::move(tiles)](const std::string& line) {
            const auto tray = line.rfind("| tray ");
            const auto pause = line.rfind(" | pause ");
            return holds({"bar Up to date /", tiles, "| row none |"})(line) && tray != std::string::npos &&
                   pause != std::string::npos && pause > tray &&
                   std::regex_match(line.substr(tray + 7, pause - tray - 7), std::regex(R"(\d+ of \d+ files uploaded)"));
        };
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path watched;
};

TEST_F(WatchedFolderWaitingEndToEndTest, WithTheServiceDownTheBarTheRowAndTheTraySayTheFilesWaitAndWhyThenTheyGo) {
    writeImage("IMG_0001.jpg");
    writeImage("IMG_0002.jpg");
    startApplication("WatchedFolderWaitingProcess.DISABLED_ReportsTheWatchedFolder", xPlatform(*display));
    ASSERT_TRUE(lineStartingWith("chosen")) << seen;
    ASSERT_TRUE(lineWhere(upToDate("tiles finished:2 |"))) << seen << engineLog();

    // The service goes away; three new files are found and cannot be sent.
    const int port = standin->server().port();
    standin->server().stop();
    for (const char* name : {"IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg"}) writeImage(name);
    auto down = lineWhere(
        holds({"bar " + kWaiting + " /", "tiles finished:2,waiting:3 |", "| row " + kWaiting + " |", "| tray " + kWaiting + " |"}));
    ASSERT_TRUE(down) << seen << engineLog();
    EXPECT_EQ(down->find("Up to date"), std::string::npos) << *down;
    // Files wait to go: a pause would hold them, so the tray offers it.
    EXPECT_NE(down->find("| pause enabled"), std::string::npos) << *down;
    EXPECT_NE(down->find("| tips Waiting to try again. The service cannot be reached. Check your internet connection. |"),
              std::string::npos)
        << *down;

    // Back where the application knows it: the files go at their next try
    // and the folder, its tiles and the tray read as before the outage.
    ASSERT_EQ(standin->server().start(port), port);
    ASSERT_TRUE(lineWhere(upToDate("tiles finished:5 |"))) << seen << engineLog();
    for (const char* name : {"IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg"}) {
        EXPECT_TRUE(standinHolds(name)) << name << "\n" << seen;
    }
}

}  // namespace
}  // namespace watched_waiting_e2e
}  // namespace tolvane::test

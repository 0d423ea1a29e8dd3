/*
 * Tests the upload pane's gallery and watched folder status bars, the tile menu and the bar
 * factory, against models that read their state from fixture lambdas and hear news from a
 * NotificationCenter. SetUp writes a Localizable.json into a temporary directory that
 * TOLVANE_RESOURCES_DIR names, sets the ICU default locale to en_US and installs a ManualClock, so
 * frame pacing moves only when a test advances the clock. News posted to `center` reaches a bar
 * through main queue turns: the first news of a frame is applied at the end of its turn, and later
 * news within the same frame is read once when the FramePacer interval has passed. The drain tests
 * count those reads through galleryReads and folderReads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <unicode/locid.h>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "shell/common/frame_pacer.h"
#include "shell/upload_pane_bars/gallery_status_bar.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "shell/upload_pane_bars/upload_tile_menu_builder.h"
#include "shell/upload_pane_bars/watched_folder_status_bar.h"
#include "shell_test_application.h"
#include "support/temp_dir.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

// Fixture whose action callbacks and state lambdas read its members when called, so a test can
// change counts, webUri or galleryState after SetUp and the next read sees the new value.
class StatusBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shellTestApplication();
        // Frames come by a clock the test moves: no test waits for one.
        setCurrentClock(&clock);
        // The strings file is written before any bar or model is built; `resources` already points
        // at `dir`, because `dir` is declared before `resources` and is therefore constructed
        // first.
        std::ofstream(dir / "Localizable.json") << R"({
            "uploads_running": "Uploading %1 of %2",
            "uploads_finished": "%1 of %2 uploaded",
            "percent_complete_tooltip": "%1 complete",
            "upload_scanning": "Scanning",
            "upload_uploading": "Uploading",
            "folder_progress": "{0, number} of {1, plural, one {# file} other {# files}}",
            "copy_link": "Copy Link",
            "upload_tile_retry": "Retry",
            "upload_tile_cancel": "Cancel"
        })";
        UErrorCode status = U_ZERO_ERROR;
        // With en_US as the default, numbers are grouped ("1,200") and the plural pattern picks
        // "files" for 12.
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // Each callback captures `this` and returns the member's current value at call time, not
        // its value in SetUp.
        actions.sectionCounts = [this] { return counts; };
        actions.retryFailed = [this] { ++retries; };
        actions.webUri = [this] { return webUri; };
        actions.nodeID = [] { return std::string("n1"); };
    }

    void TearDown() override { setCurrentClock(nullptr); }

    // The turns of the frame under way, then the next frame's.
    void nextFrame() {
        // The first run finishes the turn under way, the clock then moves one pacer interval, and
        // the second run delivers whatever the pacer had scheduled for that frame.
        mainQueue().runPending();
        clock.advance(shell::FramePacer::kInterval);
        mainQueue().runPending();
    }

    // Every read of the state increments galleryReads; the drain tests rely on this count.
    std::shared_ptr<GalleryStatusModel> galleryModel() {
        return std::make_shared<GalleryStatusModel>(
            [this] {
                ++galleryReads;
                return galleryState;
            },
            actions, center);
    }
    // Each link the bar hands to its open callback is recorded in `opened`, so tests can see what
    // would have been opened.
    std::unique_ptr<shell::GalleryStatusBar> galleryBar() {
        return std::make_unique<shell::GalleryStatusBar>(
            galleryModel(), nullptr, [this](const std::string& link) { opened.push_back(link); });
    }
    // The named label is assumed to exist; a missing one dereferences null.
    static QString text(QWidget& bar, const char* name) { return bar.findChild<QLabel*>(name)->text(); }
    // Depth-first search through submenus that returns the first action whose text matches the
    // title, or null when there is none.
    static QAction* action(QMenu* menu, const QString& title) {
        for (QAction* item : menu->actions()) {
            if (item->text() == title) return item;
            if (item->menu())
                if (QAction* inner = action(item->menu(), title)) return inner;
        }
        return nullptr;
    }

    ManualClock clock;
    test::TempDir dir;
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
    NotificationCenter center;
    // Starts as one of four files uploaded, which gives "Uploading 1 of 4" and a quarter of the
    // progress range.
    UploadWorkState galleryState = UploadWorkState::uploading(1, 4);
    int galleryReads = 0;
    GalleryPaneActions actions;
    GallerySectionCounts counts;
    std::optional<std::string> webUri;
    std::vector<std::string> opened;
    int retries = 0;
};

TEST_F(StatusBarsTest, TheGalleryBarShowsItsStateAndFollowsNotifications) {
    auto bar = galleryBar();
    bar->show();
    EXPECT_EQ(text(*bar, "stateText"), "Uploading 1 of 4");
    auto* progress = bar->findChild<QProgressBar*>("progress");
    // One of four gives a quarter of the maximum, and the tooltip rounds this to "25% complete".
    EXPECT_EQ(progress->value(), progress->maximum() / 4);
    EXPECT_EQ(progress->toolTip(), "25% complete");

    galleryState = UploadWorkState::idle(1200, 1200);
    center.post(UploadNotification::uploadCompleted);
    mainQueue().runPending();  // the first news of a frame is read at the end of its turn
    // idle(1200, 1200) is shown with en_US grouping on both numbers, and the bar fills.
    EXPECT_EQ(text(*bar, "stateText"), "1,200 of 1,200 uploaded");
    EXPECT_EQ(progress->value(), progress->maximum());
}

// Neither bar shows its text, so each is named for assistive technology.
TEST_F(StatusBarsTest, EachProgressBarHasAnAccessibleName) {
    auto gallery = galleryBar();
    auto folderModel = WatchedFolderStatusModel::make(
        [] { return std::optional(AutoUploadWorkState::counted(AutoUploadWorkState::Kind::uploading, 1, 3)); }, center);
    ASSERT_TRUE(folderModel);
    shell::WatchedFolderStatusBar folder(folderModel);
    // Each row pairs a bar with the accessible name its progress bar must carry.
    const struct {
        QWidget* bar;
        const char* name;
    } table[] = {{gallery.get(), "Gallery upload progress"}, {&folder, "Watched folder upload progress"}};
    for (const auto& row : table) {
        auto* progress = row.bar->findChild<QProgressBar*>("progress");
        ASSERT_NE(progress, nullptr) << row.name;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(progress)->text(QAccessible::Name).toStdString(), row.name);
    }
}

TEST_F(StatusBarsTest, TheAddButtonRunsItsCallbackOrNothing) {
    int adds = 0;
    actions.addFiles = [&] { ++adds; };
    auto bar = galleryBar();
    bar->show();
    QTest::mouseClick(bar->findChild<QToolButton*>("addButton"), Qt::LeftButton);
    EXPECT_EQ(adds, 1);

    // A second bar built with no addFiles callback must ignore the click, leaving the count at 1.
    actions.addFiles = nullptr;
    auto without = galleryBar();
    without->show();
    QTest::mouseClick(without->findChild<QToolButton*>("addButton"), Qt::LeftButton);
    EXPECT_EQ(adds, 1);
}

TEST_F(StatusBarsTest, TheMoreButtonOpensTheGalleryMenuEnabledByTheSections) {
    // Only the cancelled count is set and a web address is given, so the menu's enabling follows
    // from these two values alone.
    counts.cancelled = 1;
    webUri = "http://jane.example.com/Trips";
    auto bar = galleryBar();
    bar->show();
    QTest::mouseClick(bar->findChild<QToolButton*>("moreButton"), Qt::LeftButton);
    auto* menu = bar->findChild<QMenu*>("galleryMoreMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(action(menu, "Retry Failed Uploads")->isEnabled());
    EXPECT_FALSE(action(menu, "Upload Anyway")->isEnabled());
    EXPECT_TRUE(action(menu, "Clear Completed Uploads")->isEnabled());

    // Retry calls retryFailed once; the plain-http address is not opened, while the stats entry
    // opens an address built from nodeID.
    action(menu, "Retry Failed Uploads")->trigger();
    EXPECT_EQ(retries, 1);
    action(menu, "View on Tolvane")->trigger();
    EXPECT_TRUE(opened.empty()) << "a plain-http address is not opened";
    action(menu, "Gallery Engagement Stats")->trigger();
    ASSERT_EQ(opened.size(), 1u);
    // The stats address carries the node id "n1" returned by actions.nodeID.
    EXPECT_NE(opened[0].find("/app/stats/galleries/n1"), std::string::npos);
    menu->close();
}

// Every popup is called something to assistive technology: the bar's by
// the button that opens it, a tile's by its file, a submenu by its title.
TEST_F(StatusBarsTest, EveryPopupIsNamed) {
    // Reads the Name that assistive technology gets for a widget.
    const auto nameOf = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
    };
    // Checks that every entry with a submenu names that submenu by the entry's own text.
    const auto expectSubmenusNamed = [&](QMenu* menu) {
        for (QAction* entry : menu->actions()) {
            if (QMenu* inner = entry->menu()) EXPECT_EQ(nameOf(inner), entry->text().toStdString());
        }
    };
    webUri = "https://jane.example.com/Trips";
    auto bar = galleryBar();
    bar->show();
    // Each button is paired with the object name of the menu that clicking it opens under the bar.
    const std::pair<const char*, const char*> opened[] = {{"moreButton", "galleryMoreMenu"},
                                                          {"shareButton", "galleryShareMenu"}};
    for (const auto& [buttonName, menuName] : opened) {
        SCOPED_TRACE(buttonName);
        auto* button = bar->findChild<QToolButton*>(buttonName);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        auto* menu = bar->findChild<QMenu*>(menuName);
        ASSERT_TRUE(menu);
        EXPECT_EQ(nameOf(menu), button->accessibleName().toStdString());
        // The name must also be non-empty, so the equality above cannot hold with two blanks.
        EXPECT_FALSE(nameOf(menu).empty());
        expectSubmenusNamed(menu);
        menu->close();
    }

    UploadTileContent tile;
    tile.asset = std::make_shared<FileMediaAsset>("/home/jane/Trip 1.jpg", FileType::image);
    tile.status.kind = UploadStatus::Kind::fatalError;
    // The menu is built only because the tile has an action; the failed status makes retry apply,
    // and the menu is named by the file's base name.
    tile.actions.retryFailed = [](const FileMediaAssetRef&) {};
    QWidget parent;
    QMenu* menu = shell::buildUploadTileMenu(tile, &parent);
    ASSERT_TRUE(menu);
    EXPECT_EQ(nameOf(menu), "Trip 1.jpg");
}

TEST_F(StatusBarsTest, SharingCopiesTheGalleryAddress) {
    auto noAddress = galleryBar();
    noAddress->show();
    // showShareMenu returns the menu it opened, or null when there is no address to share.
    EXPECT_EQ(noAddress->showShareMenu(), nullptr) << "without an address the share button does nothing";

    webUri = "https://jane.example.com/Trips";
    auto bar = galleryBar();
    bar->show();
    QTest::mouseClick(bar->findChild<QToolButton*>("shareButton"), Qt::LeftButton);
    auto* menu = bar->findChild<QMenu*>("galleryShareMenu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy Link");
    menu->actions()[0]->trigger();
    // Copy Link sets both the plain text and a URL list on the clipboard's MIME data.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), "https://jane.example.com/Trips");
    ASSERT_EQ(copied->urls().size(), 1);
    EXPECT_EQ(copied->urls()[0], QUrl("https://jane.example.com/Trips"));
    menu->close();
}

TEST_F(StatusBarsTest, TheWatchedFolderBarShowsOneOrTwoLines) {
    // Scanning has no counts: one line, and a progress bar whose maximum of 0 makes it
    // indeterminate.
    std::optional<AutoUploadWorkState> folderState = AutoUploadWorkState::of(AutoUploadWorkState::Kind::scanning);
    auto model = WatchedFolderStatusModel::make([&] { return folderState; }, center);
    ASSERT_TRUE(model);
    shell::WatchedFolderStatusBar bar(model);
    bar.show();
    auto* progress = bar.findChild<QProgressBar*>("progress");
    EXPECT_EQ(text(bar, "stateText"), "Scanning");
    EXPECT_FALSE(bar.findChild<QLabel*>("progressText")->isVisible());
    EXPECT_EQ(progress->maximum(), 0) << "indeterminate while scanning";
    EXPECT_TRUE(progress->toolTip().isEmpty());

    folderState = AutoUploadWorkState::counted(AutoUploadWorkState::Kind::uploading, 3, 12);
    center.post(UploadNotification::autoUploadStarted);
    // nextFrame both ends the current turn and advances one interval, so the news is applied
    // whichever way the pacer handles it.
    nextFrame();
    EXPECT_EQ(text(bar, "stateText"), "Uploading");
    EXPECT_TRUE(bar.findChild<QLabel*>("progressText")->isVisible());
    // 3 of 12 is formatted by the ICU pattern in the strings file; 3/12 is a quarter, hence 25%.
    EXPECT_EQ(text(bar, "progressText"), "3 of 12 files");
    EXPECT_EQ(progress->value(), progress->maximum() / 4);
    EXPECT_EQ(progress->toolTip(), "25% complete");

    folderState = AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi);
    center.post(UploadNotification::uploadingPaused);
    nextFrame();
    // A waiting folder gets a determinate bar at zero that is disabled, and its second line is
    // hidden.
    EXPECT_GT(progress->maximum(), 0) << "a waiting folder shows no activity";
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(progress->isEnabled());
    EXPECT_FALSE(bar.findChild<QLabel*>("progressText")->isVisible());
}

TEST_F(StatusBarsTest, ThePaneGetsTheBarOfItsModelAndNoneForAnotherModel) {
    QWidget parent;
    // The factory picks the bar type from the model's dynamic type and parents the bar to
    // `parent`.
    auto* gallery = shell::makeUploadPaneStatusBar(galleryModel(), &parent);
    EXPECT_TRUE(dynamic_cast<shell::GalleryStatusBar*>(gallery));
    EXPECT_EQ(gallery->parent(), &parent);
    auto folderModel = WatchedFolderStatusModel::make(
        [] { return std::optional(AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi)); }, center);
    EXPECT_TRUE(dynamic_cast<shell::WatchedFolderStatusBar*>(shell::makeUploadPaneStatusBar(folderModel, &parent)));
    // A local accessory type matching neither model, like a null model, yields no bar.
    struct Other : UploadPaneAccessory {};
    EXPECT_EQ(shell::makeUploadPaneStatusBar(std::make_shared<Other>(), &parent), nullptr);
    EXPECT_EQ(shell::makeUploadPaneStatusBar(nullptr, &parent), nullptr);
}

TEST_F(StatusBarsTest, ABarClosedBeforeItsModelIsNoLongerRedrawn) {
    auto model = galleryModel();
    { shell::GalleryStatusBar bar(model); }
    galleryState = UploadWorkState::idle(4, 4);
    center.post(UploadNotification::uploadCompleted);  // would touch the destroyed labels
    mainQueue().runPending();
    // The model still answers after its bar is gone, so the news was handled without the bar.
    EXPECT_EQ(model->stateText(), "4 of 4 uploaded");
}

// A gallery's or a watched folder's queue drains: a start and an end per
// file, each in a turn of its own, many turns a frame, and each ask of the
// state reads the upload queue. The bar asks once for the frame, after its
// last news, and its texts (also those assistive technology reads) then say
// what that news left; a short queue and a long one alike.
class StatusBarsDrainTest : public StatusBarsTest, public ::testing::WithParamInterface<int> {
protected:
    static QString accessibleName(QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    }
    static QString accessibleDescription(QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
    }
    // Assumes the progress bar's accessible interface offers a value interface.
    static int accessibleValue(QProgressBar* bar) {
        return QAccessible::queryAccessibleInterface(bar)->valueInterface()->currentValue().toInt();
    }
    // The news of `files` files, each in a turn of its own; `finish(done)`
    // sets the state the end of the done-th file leaves.
    void drain(const char* started, const char* completed, int files, const std::function<void(int)>& finish) {
        for (int file = 1; file <= files; ++file) {
            center.post(started);
            mainQueue().runPending();
            finish(file);
            center.post(completed);
            mainQueue().runPending();
        }
    }
    // A center no bar listens to; models built on it only compute texts from the current state,
    // and reading through them does not touch the read counters.
    NotificationCenter elsewhere;  // for models that only say what a state reads
};

TEST_P(StatusBarsDrainTest, AHundredNewsInAFrameAskTheGallerysStateOnceAndShowTheLast) {
    // Each test runs with 10 and with 10,000 rows: 50 files run past 10 rows but leave 10,000
    // mid-queue.
    const int rows = GetParam();
    galleryState = UploadWorkState::uploading(0, rows);
    auto bar = galleryBar();
    bar->show();
    auto* progress = bar->findChild<QProgressBar*>("progress");
    auto* label = bar->findChild<QLabel*>("stateText");
    // What a model reading the state now says.
    const auto readAs = [&] {
        // A fresh model over the same state yields the text the bar should show, without counting
        // a read.
        return QString::fromStdString(GalleryStatusModel([&] { return galleryState; }, actions, elsewhere).stateText());
    };

    // The drain's first news is read at the end of its turn; the frame
    // starts with it.
    center.post(UploadNotification::uploadStarted);
    mainQueue().runPending();
    const QString first = readAs();
    EXPECT_EQ(label->text(), first);
    // This count already includes the read for the first news, which the end of its turn
    // triggered.
    const int before = galleryReads;

    drain(UploadNotification::uploadStarted, UploadNotification::uploadCompleted, 50, [&](int done) {
        // The count is clamped at rows: with 10 rows, files 10 to 50 all leave idle(10, 10); with
        // 10,000 rows the last file leaves uploading(50, 10000).
        const int completed = std::min(rows, done);
        galleryState =
            completed < rows ? UploadWorkState::uploading(completed, rows) : UploadWorkState::idle(rows, rows);
    });
    EXPECT_EQ(galleryReads, before) << "nothing asked within the frame";
    EXPECT_EQ(label->text(), first);

    // One interval later the pacer reads the state once and shows what the last news left.
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(galleryReads, before + 1);
    EXPECT_EQ(label->text(), readAs());
    EXPECT_NE(label->text(), first);
    EXPECT_EQ(accessibleName(label), label->text());
    // For 10,000 rows this is 50/10000 = 0.005 of the maximum, rounded to the nearest step.
    const double fraction = static_cast<double>(galleryState.completed) / rows;
    EXPECT_EQ(progress->value(), static_cast<int>(std::lround(fraction * progress->maximum())));
    EXPECT_EQ(accessibleValue(progress), progress->value());
    EXPECT_EQ(accessibleDescription(progress), progress->toolTip());

    // Ten more intervals with no news cause no further read.
    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    EXPECT_EQ(galleryReads, before + 1) << "nothing new: nothing asked";
}

TEST_P(StatusBarsDrainTest, AHundredNewsInAFrameAskTheFoldersStateOnceAndShowTheLast) {
    using Kind = AutoUploadWorkState::Kind;
    const int rows = GetParam();
    int folderReads = 0;
    std::optional<AutoUploadWorkState> folderState = AutoUploadWorkState::counted(Kind::uploading, 0, rows);
    auto model = WatchedFolderStatusModel::make(
        [&] {
            ++folderReads;
            return folderState;
        },
        center);
    ASSERT_TRUE(model);
    shell::WatchedFolderStatusBar bar(model);
    bar.show();
    auto* progress = bar.findChild<QProgressBar*>("progress");
    auto* label = bar.findChild<QLabel*>("stateText");
    auto* second = bar.findChild<QLabel*>("progressText");
    // Builds a model over the current folderState on `elsewhere` each time it is called;
    // `readAs()->...` then gives the expected texts.
    const auto readAs = [&] { return WatchedFolderStatusModel::make([&] { return folderState; }, elsewhere); };

    center.post(UploadNotification::autoUploadStarted);
    mainQueue().runPending();
    const QString first = second->text();
    EXPECT_EQ(first.toStdString(), readAs()->progressText());
    const int before = folderReads;

    drain(UploadNotification::autoUploadStarted, UploadNotification::autoUploadCompleted, 50, [&](int done) {
        const int completed = std::min(rows, done);
        folderState = AutoUploadWorkState::counted(completed < rows ? Kind::uploading : Kind::idle, completed, rows);
        // The estimated progress follows the count, for example 50/10000 = 0.005; the bar's value
        // is checked against it below.
        folderState->estimatedProgress = static_cast<double>(completed) / rows;
    });
    EXPECT_EQ(folderReads, before) << "nothing asked within the frame";
    EXPECT_EQ(second->text(), first);

    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    EXPECT_EQ(folderReads, before + 1);
    const auto last = readAs();
    EXPECT_EQ(label->text().toStdString(), last->stateText());
    EXPECT_EQ(second->text().toStdString(), last->progressText());
    EXPECT_NE(second->text(), first);
    EXPECT_EQ(accessibleName(label), label->text());
    EXPECT_EQ(accessibleName(second), second->text());
    // The bar's value is the rounded product of the last model's progress and the maximum;
    // progress() is assumed to hold a value here.
    EXPECT_EQ(progress->value(), static_cast<int>(std::lround(*last->progress() * progress->maximum())));
    EXPECT_EQ(accessibleValue(progress), progress->value());
    EXPECT_EQ(progress->toolTip().toStdString(), last->percentTooltip());

    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    EXPECT_EQ(folderReads, before + 1) << "nothing new: nothing asked";
}

// Instantiates every drain test once per row count, naming the instances with the Rows prefix.
INSTANTIATE_TEST_SUITE_P(Rows, StatusBarsDrainTest, ::testing::Values(10, 10'000));

TEST_F(StatusBarsTest, TheTileMenuRunsTheTilesActionWithItsAsset) {
    UploadTileContent tile;
    tile.asset = std::make_shared<FileMediaAsset>("/home/jane/a.jpg", FileType::image);
    tile.status.kind = UploadStatus::Kind::fatalError;
    FileMediaAssetRef retried;
    tile.actions.retryFailed = [&](const FileMediaAssetRef& asset) { retried = asset; };
    // Cancel fails the test if it runs at all, so its action must be disabled for a failed upload.
    tile.actions.cancel = [](const FileMediaAssetRef&) { FAIL() << "cancel is disabled for a failed upload"; };

    QWidget parent;
    QMenu* menu = shell::buildUploadTileMenu(tile, &parent);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parent(), &parent);
    QAction* retry = action(menu, "Retry");
    QAction* cancel = action(menu, "Cancel");
    ASSERT_TRUE(retry && cancel);
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    retry->trigger();
    // Retry passes the tile's own asset to the callback.
    EXPECT_EQ(retried, tile.asset);

    tile.actions = {};
    // With no actions left the tile gets no menu at all.
    EXPECT_EQ(shell::buildUploadTileMenu(tile, &parent), nullptr);
}

}  // namespace
}  // namespace tolvane

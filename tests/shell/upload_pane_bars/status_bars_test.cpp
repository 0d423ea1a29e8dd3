#include <gtest/gtest.h>

#include <fstream>

#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <unicode/locid.h>

#include "platform/main_queue.h"
#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "shell/upload_pane_bars/gallery_status_bar.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "shell/upload_pane_bars/upload_tile_menu_builder.h"
#include "shell/upload_pane_bars/watched_folder_status_bar.h"
#include "shell_test_application.h"
#include "support/temp_dir.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

class StatusBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shellTestApplication();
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
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        actions.sectionCounts = [this] { return counts; };
        actions.retryFailed = [this] { ++retries; };
        actions.webUri = [this] { return webUri; };
        actions.nodeID = [] { return std::string("n1"); };
    }

    std::shared_ptr<GalleryStatusModel> galleryModel() {
        return std::make_shared<GalleryStatusModel>([this] { return galleryState; }, actions, center);
    }
    std::unique_ptr<shell::GalleryStatusBar> galleryBar() {
        return std::make_unique<shell::GalleryStatusBar>(
            galleryModel(), nullptr, [this](const std::string& link) { opened.push_back(link); });
    }
    static QString text(QWidget& bar, const char* name) { return bar.findChild<QLabel*>(name)->text(); }
    static QAction* action(QMenu* menu, const QString& title) {
        for (QAction* item : menu->actions()) {
            if (item->text() == title) return item;
            if (item->menu())
                if (QAction* inner = action(item->menu(), title)) return inner;
        }
        return nullptr;
    }

    test::TempDir dir;
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
    NotificationCenter center;
    UploadWorkState galleryState = UploadWorkState::uploading(1, 4);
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
    EXPECT_EQ(progress->value(), progress->maximum() / 4);
    EXPECT_EQ(progress->toolTip(), "25% complete");

    galleryState = UploadWorkState::idle(1200, 1200);
    center.post(UploadNotification::uploadCompleted);
    mainQueue().runPending();  // the bar reads its state once per turn
    EXPECT_EQ(text(*bar, "stateText"), "1,200 of 1,200 uploaded");
    EXPECT_EQ(progress->value(), progress->maximum());
}

TEST_F(StatusBarsTest, TheAddButtonRunsItsCallbackOrNothing) {
    int adds = 0;
    actions.addFiles = [&] { ++adds; };
    auto bar = galleryBar();
    bar->show();
    QTest::mouseClick(bar->findChild<QToolButton*>("addButton"), Qt::LeftButton);
    EXPECT_EQ(adds, 1);

    actions.addFiles = nullptr;
    auto without = galleryBar();
    without->show();
    QTest::mouseClick(without->findChild<QToolButton*>("addButton"), Qt::LeftButton);
    EXPECT_EQ(adds, 1);
}

TEST_F(StatusBarsTest, TheMoreButtonOpensTheGalleryMenuEnabledByTheSections) {
    counts.cancelled = 1;
    webUri = "http://jane.example.com/Trips";
    auto bar = galleryBar();
    bar->show();
    QTest::mouseClick(bar->findChild<QToolButton*>("moreButton"), Qt::LeftButton);
    auto* menu = bar->findChild<QMenu*>("galleryMoreMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(action(menu, "Retry Failed Uploads")->isEnabled());
    EXPECT_FALSE(action(menu, "Allow Duplicates")->isEnabled());
    EXPECT_TRUE(action(menu, "Clear Completed")->isEnabled());

    action(menu, "Retry Failed Uploads")->trigger();
    EXPECT_EQ(retries, 1);
    action(menu, "View on Tolvane")->trigger();
    EXPECT_TRUE(opened.empty()) << "a plain-http address is not opened";
    action(menu, "Gallery Engagement Stats")->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("/app/stats/galleries/n1"), std::string::npos);
    menu->close();
}

TEST_F(StatusBarsTest, SharingCopiesTheGalleryAddress) {
    auto noAddress = galleryBar();
    noAddress->show();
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
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), "https://jane.example.com/Trips");
    ASSERT_EQ(copied->urls().size(), 1);
    EXPECT_EQ(copied->urls()[0], QUrl("https://jane.example.com/Trips"));
    menu->close();
}

TEST_F(StatusBarsTest, TheWatchedFolderBarShowsOneOrTwoLines) {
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
    EXPECT_EQ(text(bar, "stateText"), "Uploading");
    EXPECT_TRUE(bar.findChild<QLabel*>("progressText")->isVisible());
    EXPECT_EQ(text(bar, "progressText"), "3 of 12 files");
    EXPECT_EQ(progress->value(), progress->maximum() / 4);
    EXPECT_EQ(progress->toolTip(), "25% complete");

    folderState = AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi);
    center.post(UploadNotification::uploadingPaused);
    EXPECT_GT(progress->maximum(), 0) << "a waiting folder shows no activity";
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(progress->isEnabled());
    EXPECT_FALSE(bar.findChild<QLabel*>("progressText")->isVisible());
}

TEST_F(StatusBarsTest, ThePaneGetsTheBarOfItsModelAndNoneForAnotherModel) {
    QWidget parent;
    auto* gallery = shell::makeUploadPaneStatusBar(galleryModel(), &parent);
    EXPECT_TRUE(dynamic_cast<shell::GalleryStatusBar*>(gallery));
    EXPECT_EQ(gallery->parent(), &parent);
    auto folderModel = WatchedFolderStatusModel::make(
        [] { return std::optional(AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi)); }, center);
    EXPECT_TRUE(dynamic_cast<shell::WatchedFolderStatusBar*>(shell::makeUploadPaneStatusBar(folderModel, &parent)));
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
    EXPECT_EQ(model->stateText(), "4 of 4 uploaded");
}

TEST_F(StatusBarsTest, TheTileMenuRunsTheTilesActionWithItsAsset) {
    UploadTileContent tile;
    tile.asset = std::make_shared<FileMediaAsset>("/home/jane/a.jpg", FileType::image);
    tile.status.kind = UploadStatus::Kind::fatalError;
    FileMediaAssetRef retried;
    tile.actions.retryFailed = [&](const FileMediaAssetRef& asset) { retried = asset; };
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
    EXPECT_EQ(retried, tile.asset);

    tile.actions = {};
    EXPECT_EQ(shell::buildUploadTileMenu(tile, &parent), nullptr);
}

}  // namespace
}  // namespace tolvane

// A watched folder with files it gave up while another file waits, as a
// person meets it in three places at once: the folder's bar in the upload
// pane, its row in the source list (notice, mark and accessible
// description) and the tray's status line. Each view is the real widget or
// model, fed by the same work state, and all say the same counts.

#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include "autoupload/auto_upload_manager.h"
#include "platform/clock.h"
#include "presentation/status_item_setting.h"
#include "presentation/status_line.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "shell/common/frame_pacer.h"
#include "shell/source_list/source_list_model.h"
#include "shell/tray/status_tray_item.h"
#include "shell/upload_pane_bars/watched_folder_status_bar.h"
#include "source_list_fixture.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

using Kind = AutoUploadWorkState::Kind;
using shell::SourceListModel;

class WatchedCountsViewsTest : public SourceListFixture {
protected:
    void SetUp() override {
        SourceListFixture::SetUp();
        setCurrentClock(&clock);
    }
    void TearDown() override {
        SourceListFixture::TearDown();
        setCurrentClock(nullptr);
    }
    void nextFrame() {
        mainQueue().runPending();
        clock.advance(shell::FramePacer::kInterval);
        mainQueue().runPending();
        QApplication::processEvents();
    }
    ManualClock clock;
};

QString labelText(const QWidget& bar, const char* name) {
    const auto* label = bar.findChild<QLabel*>(name);
    return label && !label->isHidden() ? label->text() : QStringLiteral("(hidden)");
}

TEST_F(WatchedCountsViewsTest, TheBarTheRowAndTheTraySayTheRefusedFilesWhileAnotherWaits) {
    const auto camera = watch("Camera");
    // Four files refused for their content, three sent, one still waiting.
    AutoUploadWorkState state = AutoUploadWorkState::counted(Kind::waiting, 3, 8, 4);
    const auto query = [&] { return std::optional(state); };

    auto withState = services();
    withState.watchedFolderState = [&](const AutoUploadFolderRef&) { return query(); };
    SourceListModel list(withState);
    loaded(list);
    const auto row = [&] { return list.indexForItem(WatchedFolderItem{camera}); };

    auto model = WatchedFolderStatusModel::make(query);
    ASSERT_TRUE(model);
    shell::WatchedFolderStatusBar bar(model);
    bar.show();

    auto defaults = std::make_shared<UserDefaults>(dir.path() / "tray.json");
    StatusItemSetting setting{defaults};
    StatusTrayActions actions;
    actions.statusText = [&] {
        StatusLineInputs inputs;
        inputs.watchedFolders.push_back(query());
        return statusLineText(statusLine(inputs));
    };
    actions.quit = [] {};
    StatusTrayItem tray(setting, actions);
    tray.observeUploads();
    const auto trayLine = [&] { return tray.menu()->actions().front()->text(); };

    const QString counts = "3 of 8 files uploaded, 4 not sent";
    EXPECT_EQ(labelText(bar, "stateText"), "Waiting to upload");
    EXPECT_EQ(labelText(bar, "progressText"), counts);
    EXPECT_EQ(row().data(SourceListModel::WaitingRole).toString(), counts);
    EXPECT_EQ(row().data(SourceListModel::MarkRole).toInt(), static_cast<int>(SourceListModel::RowMark::notSent));
    EXPECT_EQ(row().data(Qt::AccessibleDescriptionRole).toString(), counts);
    EXPECT_EQ(trayLine(), "Automatic uploads: 3 of 8 files, 4 not sent");

    // The waiting file fails and waits for its next attempt: every view
    // still says the four not sent, beside the one that waits.
    state = AutoUploadWorkState::retrying(3, 8, 1, "The service had a problem.", 4);
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadCompleted, nullptr);
    nextFrame();
    const QString waits = "1 file waits to be sent again, 4 not sent. The service had a problem.";
    EXPECT_EQ(labelText(bar, "stateText"), "1 file waits to be sent again. The service had a problem.");
    EXPECT_EQ(labelText(bar, "progressText"), counts);
    EXPECT_EQ(row().data(SourceListModel::WaitingRole).toString(), waits);
    EXPECT_EQ(row().data(SourceListModel::MarkRole).toInt(), static_cast<int>(SourceListModel::RowMark::filesWait));
    EXPECT_EQ(row().data(Qt::AccessibleDescriptionRole).toString(), waits + "; " + counts);
    EXPECT_EQ(trayLine(), waits);
}

}  // namespace
}  // namespace tolvane::test

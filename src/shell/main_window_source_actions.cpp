// The main window's side of the source list's rows: what a drag over the
// list may do, the rows' menus, and the sections' add buttons. The list
// only reports events through its hooks; everything an upload needs lives
// on the UploadRoads, reached through this window's sheets.

#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/source_actions.h"
#include "presentation/source_actions/upload_roads.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "shell/main_window.h"
#include "shell/main_window_menus.h"
#include "shell/source_actions/source_list_drop_controller.h"
#include "shell/source_actions/source_menu_builder.h"
#include "shell/source_actions/window_upload_host.h"
#include "shell/source_list/source_list_view.h"

namespace tolvane::shell {

namespace {

// SourceActions keeps its delegate weakly; the window is a QObject, so a
// small shared object stands for it and forgets it when the window goes.
class WindowActionsDelegate final : public SourceActionsDelegate {
public:
    // The window pointer is used only while `alive` has not expired; once the window drops its
    // shared flag, every delegate call becomes a no-op.
    WindowActionsDelegate(MainWindow* window, std::weak_ptr<bool> alive) : window_(window), alive_(std::move(alive)) {}
    void sourceListDidClear(const SourceItem& item, TopLevelItem section) override {
        if (!alive_.expired()) window_->sourceListDidClear(item, section);
    }
    void sourceListCreateNode(NodeType type, const FolderItem& parent) override {
        if (!alive_.expired()) window_->beginNodeCreation(type, parent);
    }

private:
    MainWindow* window_;
    std::weak_ptr<bool> alive_;
};

}  // namespace

// Order matters here. The account and the host come first because the roads take both. The roads
// must exist before the drop controller and the add-button handler use them. `actions_` must be
// built before the context-menu provider dereferences it. `sourceList_` must already exist.
void MainWindow::wireSourceListActions() {
    uploadAccount_ = SignedInUploadAccount::create(services_.dataManager, services_.uploadLimitsManager);
    uploadHost_ = std::make_shared<WindowUploadHost>(this);

    UploadRoads::Services roadServices;
    roadServices.uploadManager = services_.uploadManager;
    roadServices.autoUploadManager = services_.autoUploadManager;
    roadServices.folderManager = services_.folderManager;
    roadServices.uploadScheduler = services_.uploadScheduler;
    roadServices.uploadLimitsManager = services_.uploadLimitsManager;
    roadServices.userManager = services_.userManager;
    roadServices.ratings = services_.ratingsCalculator;
    roadServices.dataManager = services_.dataManager;
    roadServices.account = uploadAccount_;
    roadServices.analytics = services_.appAnalytics;
    roads_ = UploadRoads::create(std::move(roadServices), uploadHost_);
    // The list pointer is copied into the reader, so each call asks the list for its selection at
    // that moment rather than at wiring time.
    roads_->setSelectionReader([list = sourceList_] { return list->selectedItem(); });
    // Folder drops that the roads turn into imports take the same path as the menu's import, so a
    // second import is refused while one is running.
    roads_->setFolderImporter([this](std::vector<std::filesystem::path> folders, FolderItem parent) {
        importFolders(std::move(folders), parent);
    });

    // The window's member is the only owner shown, so this shared pointer is what keeps the
    // delegate alive for SourceActions.
    actionsDelegate_ = std::make_shared<WindowActionsDelegate>(this, alive_);
    SourceActions::Services actionServices;
    actionServices.folderManager = services_.folderManager;
    actionServices.uploadManager = services_.uploadManager;
    actionServices.dataManager = services_.dataManager;
    actionServices.account = uploadAccount_;
    // Addresses from the service open only as plain https links.
    actionServices.openURL = [](const std::string& address) { openHttpsLink(address); };
    actions_ = std::make_unique<SourceActions>(std::move(actionServices), actionsDelegate_);

    // The lambdas capture their own copies of the user manager and host rather than `this`.
    auto userManager = services_.userManager;
    auto host = uploadHost_;
    dropController_ = std::make_unique<SourceListDropController>(
        uploadAccount_, roads_,
        [userManager]() -> std::optional<ObjectID> {
            // With several root folders the first one is used; with none, drops have no default
            // folder and the callback gives nullopt.
            const auto roots = userManager->rootFolderObjectIDs();
            if (roots.empty()) return std::nullopt;
            return roots.front();
        },
        [host](const std::string& titleKey, const std::string& text) { host->showAlert(titleKey, text, true); });

    // The list only reports drag events. Each hook hands them to the drop controller. `moved`
    // returns its verdict on a hover over a row and child index, and `dropped` returns whether the
    // drop was taken.
    SourceListView::DropHooks hooks;
    hooks.entered = [this](const QMimeData& data, std::function<void()> itemsReady) {
        dropController_->dragEntered(data, std::move(itemsReady));
    };
    hooks.moved = [this](const std::optional<SourceItem>& row, int childIndex) {
        return dropController_->validateDrop(row, childIndex);
    };
    hooks.dropped = [this](const std::optional<SourceItem>& target, const QMimeData& data) {
        return dropController_->acceptDrop(target, data);
    };
    hooks.left = [this] { dropController_->dragLeft(); };
    sourceList_->setDropHooks(std::move(hooks));
    sourceList_->setContextMenuProvider(
        [this](const SourceItem& item, QWidget* parent) { return buildSourceMenu(item, *actions_, parent); });

    // The auto-upload section's add button chooses a watched folder. Every other section opens the
    // create menu, which does nothing when the account has no root folders.
    connect(sourceList_, &SourceListView::addSourceRequested, this, [this](TopLevelItem section) {
        if (section == TopLevelItem::autoUpload) {
            roads_->chooseWatchedFolder();
            return;
        }
        showCreateMenu();
    });

    // A row menu's "Upload..." asks for the chooser through the centre.
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    mediaChooserObserver_ = ScopedObserver(
        center, center.addObserver(kShowUploadMediaChooserNotification, [this, alive](const Notification& note) {
            // The handler posts to the main queue, and `alive` is checked when the task runs,
            // because the window can be destroyed between the post and the run.
            mainQueue().async([this, alive, note] {
                if (!alive.expired()) roads_->showUploadMediaChooser(note);
            });
        }));
}

}  // namespace tolvane::shell

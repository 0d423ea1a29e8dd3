// The main window's side of making galleries and folders and of importing
// local folders as galleries. What to ask the service and what to tell the
// user is decided below the window (NodeCreationFlow, FolderImport); here
// the form, the wait sheet and the alerts are shown as sheets of the
// window, and the new row is selected afterwards.
//
// Creation: form (window-modal) -> Create closes it -> wait sheet ->
// creation -> wait sheet closed -> new row selected, or the failure's alert.
// Import: folders -> wait sheet -> one gallery per folder -> wait sheet
// closed -> the last gallery selected, and the failure's alert if any.

#include <QCursor>
#include <QMenu>
#include <QToolButton>
#include <QMessageBox>
#include <QVBoxLayout>

#include "presentation/node_creation/folder_import.h"
#include "presentation/node_creation/node_creation_flow.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/upload_roads.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "shell/common/alerts.h"
#include "shell/main_window.h"
#include "shell/nodeform/node_settings_view.h"
#include "shell/shell_text.h"
#include "shell/source_actions/upload_choosers.h"
#include "shell/source_list/source_list_view.h"

namespace tolvane::shell {

namespace {

std::optional<ObjectID> folderOf(const std::optional<FolderItem>& item) {
    if (!item) return std::nullopt;
    return item->folder;
}

}  // namespace

void MainWindow::showCreateMenu() {
    requireMainThread("MainWindow::showCreateMenu");
    if (services_.userSiteManager->rootFolders().empty()) return;
    if (createMenu_) createMenu_->close();
    auto* menu = new QMenu(this);
    menu->setObjectName("createMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Both create in the account's root folder, whatever row is chosen.
    menu->addAction(text("create_gallery"), this, [this] { beginNodeCreation(NodeType::album, std::nullopt); });
    menu->addAction(text("create_folder"), this, [this] { beginNodeCreation(NodeType::folder, std::nullopt); });
    // Named as the button that opens it, and opened at it: a screen reader
    // says what the menu is for, and a keyboard press opens it where the
    // focus is, not where the pointer was left.
    menu->setAccessibleName(text("source_list_add_site"));
    createMenu_ = menu;
    const QToolButton* button = sourceList_->addButton(TopLevelItem::manualUpload);
    menu->popup(button && button->isVisible() ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void MainWindow::beginNodeCreation(NodeType type, const std::optional<FolderItem>& parent) {
    requireMainThread("MainWindow::beginNodeCreation");
    // One sheet at a time: a form or a wait already up keeps the window.
    if (nodeFormDialog_ || waitSheet_ || signInDialog_) return;
    NodeCreationFlow flow({services_.dataManager, services_.userSiteManager, services_.usageSignals});
    const auto folder = flow.resolveParent(folderOf(parent));
    auto form = folder ? flow.makeForm(type, *folder) : nullptr;
    if (!form) {
        TNLogger::shared().info(LogSystem::ui, "No stored folder to create a {} in.",
                                NodeCreationFlow::typeName(type));
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName("nodeSettingsSheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(text(type == NodeType::folder ? "create_folder" : "create_gallery"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new NodeSettingsView(std::move(form), dialog);
    layout->addWidget(view);
    connect(view, &NodeSettingsView::cancelRequested, dialog, &QDialog::close);
    std::weak_ptr<bool> alive = alive_;
    connect(view, &NodeSettingsView::createRequested, this,
            [this, alive, type, parentFolder = *folder, dialog](const NodeCreationValues& values) {
                dialog->close();
                closeWaitSheet();
                auto* sheet = new WaitSheet(text(NodeCreationFlow::waitTitleKey(type)), {}, this);
                waitSheet_ = sheet;
                sheet->open();
                NodeCreationFlow creation({services_.dataManager, services_.userSiteManager, services_.usageSignals});
                creation.create(type, parentFolder, values, [this, alive, type](const NodeCreationOutcome& outcome) {
                    if (alive.expired()) return;
                    closeWaitSheet();
                    // Signed out meanwhile: the sign-in sheet is up, and
                    // the account the answer was for is gone.
                    if (!services_.userManager->currentUserObjectID()) return;
                    if (outcome.created) {
                        showNewRow(outcome.parent, type == NodeType::folder ? SourceItem(FolderItem{*outcome.created})
                                                                            : SourceItem(GalleryItem{*outcome.created}));
                        return;
                    }
                    // The form is closed: the user starts again from the menu.
                    currentAlert_ = showAlert(this, qtext(outcome.message), qtext(outcome.detail));
                });
            });
    nodeFormDialog_ = dialog;
    dialog->open();
}

// The open chooser, as the upload host answers: the kept one is hidden between openings.
QFileDialog* MainWindow::importChooser() const {
    return importChooser_ && importChooser_->isVisible() ? importChooser_.data() : nullptr;
}

void MainWindow::beginFolderImport(const std::optional<FolderItem>& parent) {
    requireMainThread("MainWindow::beginFolderImport");
    if ((importChooser_ && importChooser_->isVisible()) || folderImport_ || signInDialog_) return;
    auto* dialog = reopened(importChooser_, [this] {
        return new FolderChooser(this, QStringLiteral("importFolderChooser"), "import_folder_chooser_title",
                                 "import_folders_choose");
    });
    std::weak_ptr<bool> alive = alive_;
    dialog->setChosen([this, alive, parent](std::filesystem::path folder) {
        if (alive.expired()) return;
        importFolders({std::move(folder)}, parent);
    });
    dialog->open();
}

void MainWindow::importFolders(std::vector<std::filesystem::path> folders, const std::optional<FolderItem>& parent) {
    requireMainThread("MainWindow::importFolders");
    if (folders.empty()) return;
    if (folderImport_) {
        TNLogger::shared().info(LogSystem::ui, "An import is under way; {} more folders were not imported.",
                                folders.size());
        return;
    }
    NodeCreationFlow flow({services_.dataManager, services_.userSiteManager, services_.usageSignals});
    const auto parentFolder = flow.resolveParent(folderOf(parent));
    if (!parentFolder) {
        TNLogger::shared().info(LogSystem::ui, "No stored folder to import into.");
        return;
    }
    closeWaitSheet();
    auto* sheet = new WaitSheet(text("import_wait_message"), {}, this);
    waitSheet_ = sheet;
    sheet->open();

    FolderImport::Services importServices;
    importServices.dataManager = services_.dataManager;
    importServices.siteManager = services_.userSiteManager;
    std::weak_ptr<SignedInUploadAccount> account = uploadAccount_;
    importServices.fileType = [account](const std::filesystem::path& file) -> std::optional<FileType> {
        auto known = account.lock();
        return known ? known->fileType(file) : std::nullopt;
    };
    std::weak_ptr<UploadRoads> roads = roads_;
    importServices.queueUploads = [roads](GalleryItem gallery, std::vector<std::filesystem::path> files) {
        if (auto live = roads.lock()) live->uploadMedia(gallery, std::move(files), ScreenName::dragAndDrop);
    };
    std::weak_ptr<bool> alive = alive_;
    auto finished = [this, alive, parentFolder = *parentFolder](const FolderImportResult& reported) {
        if (alive.expired()) return;
        const FolderImportResult result = reported;  // the import goes next
        folderImport_.reset();
        closeWaitSheet();
        if (!services_.userManager->currentUserObjectID()) return;  // signed out meanwhile
        // Galleries made before a failure stay and are shown.
        if (!result.galleries.empty()) {
            showNewRow(parentFolder, GalleryItem{result.galleries.back()});
        } else if (result.error == FolderImportError::halfDone) {
            sourceList_->reload(FolderItem{parentFolder});
        }
        if (result.error) currentAlert_ = showAlert(this, text("folder_import_error_title"), qtext(result.message));
    };
    // Right after a sign-in the account's limits are still being read: the
    // files are judged once they are known, not as "nobody signed in".
    std::weak_ptr<SignedInUploadAccount> loading = uploadAccount_;
    uploadAccount_->whenLoaded([this, alive, loading, importServices = std::move(importServices),
                                folders = std::move(folders), parentFolder = *parentFolder,
                                finished = std::move(finished)]() mutable {
        if (alive.expired() || !loading.lock()) return;
        folderImport_ = FolderImport::start(std::move(importServices), std::move(folders), parentFolder,
                                            std::move(finished));
    });
}

void MainWindow::closeWaitSheet() {
    if (!waitSheet_) return;
    waitSheet_->close();
    waitSheet_->deleteLater();
    waitSheet_ = nullptr;
}

void MainWindow::showNewRow(const ObjectID& parent, const SourceItem& row) {
    sourceList_->reload(FolderItem{parent});
    // The tree is read off the main thread: the row is chosen once it is in.
    std::weak_ptr<bool> alive = alive_;
    sourceList_->sourceModel()->whenLoaded([this, alive, parent, row] {
        if (alive.expired()) return;
        const auto parentIndex = sourceList_->sourceModel()->indexForItem(FolderItem{parent});
        // The root folder has no row of its own; its children are always shown.
        if (parentIndex.isValid()) sourceList_->expand(parentIndex);
        sourceList_->setSelectedItem(row);
    });
}

}  // namespace tolvane::shell

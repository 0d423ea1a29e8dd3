// The main window's side of making galleries and folders and of importing
// local folders as galleries.

#include "core/logging/log_system.h"
#include "shell/main_window.h"

namespace tolvane::shell {

void MainWindow::beginNodeCreation(NodeType type, const std::optional<FolderItem>&) {
    // The node settings form is not hosted by the window yet.
    TNLogger::shared().info(LogSystem::ui, "Creating a {} from the window is not available.",
                            type == NodeType::folder ? "folder" : "gallery");
}

void MainWindow::beginFolderImport(const std::optional<FolderItem>&) {
    TNLogger::shared().info(LogSystem::ui, "Importing folders from the window is not available.");
}

}  // namespace tolvane::shell

#pragma once
// The real application's upload pane in the signed-in window: a gallery
// whose files are dropped and uploaded to the stand-in, photographed while
// some are done, some refused, some on their way and some waiting; then a
// watched folder with two directories while its files upload. The
// window has the application's pane factories.

#include <filesystem>
#include <functional>

#include "presentation/application_services.h"

class QWidget;

namespace tolvane::shell {
class MainWindow;
}
namespace tolvane::standin {
class UploadArea;
}

namespace tolvane::screenshots {

void windowUploadPaneScreen(shell::MainWindow& window, const ApplicationServices& services, standin::UploadArea& uploads,
                            const std::filesystem::path& dir, const std::function<void(QWidget*, const char*)>& save,
                            const std::function<bool(const std::function<bool()>&)>& settleUntil);

}  // namespace tolvane::screenshots

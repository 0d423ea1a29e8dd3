#pragma once
// The upload pane over the running application: a chosen gallery shows its
// uploads, a chosen watched folder its files, each with its status bar, its
// tiles' menus and the gallery's duplicate menu.

#include "presentation/application_services.h"
#include "shell/upload_pane/upload_pane_factories.h"

namespace tolvane::shell {

class MainWindow;

// The window must outlive what this returns (it is given to that window).
UploadPaneFactories applicationUploadPaneFactories(MainWindow& window, const ApplicationServices& services);

}  // namespace tolvane::shell

#pragma once
// The tray item's link to the running application's services: the status
// line read from the upload managers and the watched folders, and the
// user's pause through the upload scheduler (titled and enabled as the
// application menu's Pause/Resume). The shell adds what belongs to
// it (open window, preferences, quit, the storage offer, the log copy).

#include "presentation/application_services.h"
#include "shell/tray/status_tray_item.h"

namespace tolvane {

StatusTrayActions statusTrayActionsFor(const ApplicationServices& services);

}  // namespace tolvane

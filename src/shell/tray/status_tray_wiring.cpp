#include "shell/tray/status_tray_wiring.h"

#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/status_line_inputs.h"

namespace tolvane {

StatusTrayActions statusTrayActionsFor(const ApplicationServices& services) {
    StatusTrayActions actions;
    actions.statusText = [services]() -> std::string {
        const auto& uploads = services.uploadManager;
        const auto& folders = services.folderManager;
        const auto& autoUploads = services.autoUploadManager;
        if (!uploads || !folders || !autoUploads) return {};
        auto inputs = statusLineInputs(*uploads, *folders, *autoUploads);
        inputs.signedIn = appMenuSignedIn(services);  // from memory, as the menus read it
        return statusLineText(statusLine(inputs));
    };
    // Pause and resume follow the application menu's rule: resume when both
    // upload roads are paused, enabled while there is something to pause.
    actions.isPaused = [uploads = services.uploadManager, autoUploads = services.autoUploadManager] {
        return uploads && autoUploads && uploads->pause().has_value() && autoUploads->pause().has_value();
    };
    actions.setPaused = [scheduler = services.uploadScheduler](bool paused) {
        if (scheduler) scheduler->setUserPaused(paused);
    };
    // Each reads only the facts its entry follows, not all the menu's: both
    // run on every refresh of the line, after each upload notification.
    actions.pauseEnabled = [services] {
        return appMenuItemState(AppMenuCommand::pauseOrResume, readAppMenuPauseFacts(services)).enabled;
    };
    // Preferences, as the menu bar's entry: only for someone signed in.
    actions.preferencesEnabled = [services] {
        AppMenuFacts facts;
        facts.signedIn = appMenuSignedIn(services);
        return appMenuItemState(AppMenuCommand::openPreferences, facts).enabled;
    };
    return actions;
}

}  // namespace tolvane

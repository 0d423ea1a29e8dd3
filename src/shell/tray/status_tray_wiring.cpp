#include "shell/tray/status_tray_wiring.h"

#include "application/status_line_inputs.h"

namespace tolvane {

StatusTrayActions statusTrayActionsFor(const ApplicationServices& services) {
    StatusTrayActions actions;
    actions.statusText = [uploads = services.uploadManager, folders = services.folderManager,
                          autoUploads = services.autoUploadManager]() -> std::string {
        if (!uploads || !folders || !autoUploads) return {};
        return statusLineText(statusLine(statusLineInputs(*uploads, *folders, *autoUploads)));
    };
    actions.isPaused = [defaults = services.groupDefaults] {
        return defaults && defaults->boolValue(UploadSchedulerKey::userPausedUploading);
    };
    actions.setPaused = [scheduler = services.uploadScheduler](bool paused) {
        if (scheduler) scheduler->setUserPaused(paused);
    };
    return actions;
}

}  // namespace tolvane

#include "presentation/launch_sequence.h"

#include "presentation/app_events.h"
#include "presentation/trackable_app_event.h"
#include "core/logging/log_system.h"
#include "store/entities/user_entity.h"

namespace tolvane {

bool announceLaunch(const ApplicationServices& services) {
    const bool signedIn = UserEntity::current(*services.dataManager->mainContext()) != nullptr;
    if (signedIn) services.ratingsCalculator->increment(RatingsPromptCalculator::EngagementEvent::launchApp);
    services.analytics->track(std::make_shared<TrackableAppEvent>(AppEvents::appLaunch()));
    services.usageSignals->send(Analytics::Signal::appLaunched());
    return signedIn;
}

void terminateApplication(const ApplicationServices& services) {
    TNLogger::shared().debug(LogSystem::app, "Application will terminate.");
    services.folderManager->save();
    // Manual transfers stop here, each knowing whether any of its file
    // went, and the rows are saved: the next start holds only what may
    // still land, and every other "Upload anyway" or "Replace" stays.
    if (services.uploadManager) services.uploadManager->stopForQuit();
    // The watched folders' transfers as well: a file none of whose body
    // went is not held back at the next start.
    if (services.autoUploadManager) services.autoUploadManager->stopForQuit();
}

}  // namespace tolvane

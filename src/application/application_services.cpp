/*
 * Builds the application's shared services and registers them in the dependency container. Any
 * service given in the options is used in place of its default. Later services take earlier ones,
 * so order matters. The upload managers, the scheduler and image analysis are created with the
 * container only after what precedes them is registered in it. Links from the process-wide
 * folder-scan setting and from the scheduler back to services are weak, so those callbacks keep no
 * service alive. The returned struct holds a reference to every service built.
 */
#include "application/application_services.h"

#include "api/limits/upload_limits_chain.h"
#include "application/lazy_feature_flags_provider.h"
#include "api/presets/gallery_preset_loading.h"
#include "api/presets/gallery_preset_manager.h"
#include "autoupload/folder_scan_environment.h"
#include "core/identity/app_group.h"
#include "core/identity/tq_networking.h"
#include "store/account/tq_api_node_store.h"
#include "transport/network/application_power_manager.h"
#include "uploads/file_upload_maker.h"

namespace tolvane {

namespace {
// DataManager::shared() is process-wide and never destroyed; a shared_ptr
// that does not own it lets the container hand it out like the others.
std::shared_ptr<DataManager> sharedDataManager() {
    // The deleter does nothing, so dropping the last copy leaves the shared instance alive.
    return std::shared_ptr<DataManager>(&DataManager::shared(), [](DataManager*) {});
}
}  // namespace

// Each option that is set replaces its default; e.g. a given reachability is also the one the
// network manager is built on.
ApplicationServices registerApplicationServices(Dependencies::Container& container, ApplicationServiceOptions options) {
    ApplicationServices services;
    // Built first, in this order.
    services.groupDefaults = options.groupDefaults ? options.groupDefaults : appGroupUserDefaults();
    services.reachability = options.reachability ? options.reachability : makeSystemNetworkReachability();
    services.networkManager =
        std::make_shared<NetworkManager>(services.reachability, std::make_shared<ApplicationPowerManager>());
    services.folderManager = std::make_shared<FolderManager>(services.groupDefaults);
    services.dataManager = options.dataManager ? options.dataManager : sharedDataManager();
    services.apiManager = options.apiManager ? options.apiManager : TQAPIManager::shared();
    services.uploadLimitsManager =
        options.uploadLimitsManager ? options.uploadLimitsManager : makeApplicationUploadLimitsManager();
    AuthenticatedUserManager::Services userServices;
    userServices.dataManager = services.dataManager;
    // The API manager serves as the user manager's request queue too.
    userServices.queue = services.apiManager;
    // Each refresh reads the account's upload limits afresh, and a sign-out
    // forgets them: the next account's files are judged by its own.
    userServices.uploadLimits = services.uploadLimitsManager;
    // The lambda holds the chosen API manager, so preset loads go through the same manager as
    // everything else, given or default.
    userServices.loadPresets = [queue = services.apiManager](const std::string& username,
                                                             const GalleryPresetLoadCompletion& completion) {
        GalleryPresetLoadOptions presetOptions;
        presetOptions.apiManager = queue;
        GalleryPresetManager::load(username, completion, presetOptions);
    };
    services.userManager = std::make_shared<AuthenticatedUserManager>(std::move(userServices));
    // Watched folders list only the files the signed-in account takes: their
    // scans ask for its name and its upload limits. Held weakly, so the
    // process-wide setting keeps no service alive.
    std::weak_ptr<AuthenticatedUserManager> users = services.userManager;
    // Gives nothing once the user manager is gone, just as when nobody is signed in.
    setFolderScanEnvironment({[users]() -> std::optional<std::string> {
                                  auto manager = users.lock();
                                  return manager ? manager->signedInUsername() : std::nullopt;
                              },
                              services.uploadLimitsManager});
    services.ratingsCalculator = std::make_shared<RatingsPromptCalculator>(services.groupDefaults);
    services.userSiteManager =
        std::make_shared<UserSiteManager>(services.userManager, services.dataManager, services.apiManager);

    // Registered in this order.
    container.registerDependency(services.groupDefaults);
    container.registerDependency(services.reachability);
    container.registerDependency(services.uploadLimitsManager, "UploadLimitsManager");
    container.registerDependency(services.networkManager);
    container.registerDependency(services.folderManager);
    container.registerDependency(services.dataManager);
    // The main context is registered on its own, under the name "mainContext".
    container.registerDependency(services.dataManager->mainContext(), "mainContext");
    // Two registrations share the name "apiNodeStore" but differ in type: the API manager as
    // TQAPIManagerProtocol, and a NodeStore wrapping that same manager.
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(services.apiManager), "apiNodeStore");
    container.registerDependency(std::shared_ptr<NodeStore>(std::make_shared<TQAPINodeStore>(services.apiManager)),
                                 "apiNodeStore");
    container.registerDependency(services.userManager);
    container.registerDependency(services.ratingsCalculator);
    container.registerDependency(services.userSiteManager);
    // Manual uploads use options.uploadSession, the same session handed to the automatic upload
    // manager below.
    container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(
        std::make_shared<FileUploadMaker>(options.uploadSession)));

    // Created only after every registration above, since it is built from the container; its first
    // two arguments are null.
    services.autoUploadManager = AutoUploadManager::create({nullptr, nullptr, options.uploadSession}, container);
    container.registerDependency(services.autoUploadManager);
    // Registered before the scheduler is made; the scheduler reaches both upload managers only
    // through weak links.
    services.uploadManager = UploadManager::create(nullptr, container);
    container.registerDependency(services.uploadManager);
    std::weak_ptr<UploadManager> uploads = services.uploadManager;
    std::weak_ptr<AutoUploadManager> automatic = services.autoUploadManager;
    // The first pause control is for manual uploads and the second for automatic ones. Once its
    // manager is gone, each reads no pause and ignores any set.
    services.uploadScheduler = std::make_shared<UploadScheduler>(
        services.groupDefaults,
        PauseControl{[uploads]() -> std::optional<UploadPause> {
                         auto manager = uploads.lock();
                         return manager ? manager->pause() : std::nullopt;
                     },
                     [uploads](std::optional<UploadPause> pause) {
                         if (auto manager = uploads.lock()) manager->setPause(std::move(pause));
                     }},
        PauseControl{[automatic]() -> std::optional<UploadPause> {
                         auto manager = automatic.lock();
                         return manager ? manager->pause() : std::nullopt;
                     },
                     [automatic](std::optional<UploadPause> pause) {
                         if (auto manager = automatic.lock()) manager->setPause(std::move(pause));
                     }});
    container.registerDependency(services.uploadScheduler);

    // Last: image analysis of what both upload roads hand over.
    services.featureFlags =
        options.featureFlags ? options.featureFlags : std::make_shared<LazyFeatureFlagsProvider>();
    container.registerDependency(services.featureFlags, "featureFlagsManager");
    MachineLearningManager::Options analysis;
    analysis.engines = options.imageAnalysis;
    // Made last, when the container already holds everything above, including
    // "featureFlagsManager".
    services.machineLearningManager = MachineLearningManager::create(std::move(analysis), container);
    container.registerDependency(services.machineLearningManager);
    return services;
}

}  // namespace tolvane

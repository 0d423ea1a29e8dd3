#include "presentation/application_services.h"

#include <chrono>

#include "api/flags/feature_flags_api_loader.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "api/limits/upload_limits_chain.h"
#include "presentation/application_analytics.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/identity/tq_system_utils.h"
#include "core/user_agent.h"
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
// The application's identifier in analytics: its bundle identifier, fixed
// here so a custom information file cannot change what collectors see.
constexpr const char* kApplicationAnalyticsID = "com.tolvane.uploader";

// DataManager::shared() is process-wide and never destroyed; a shared_ptr
// that does not own it lets the container hand it out like the others.
std::shared_ptr<DataManager> sharedDataManager() {
    return std::shared_ptr<DataManager>(&DataManager::shared(), [](DataManager*) {});
}

// The analytics tracker on the collector host; its events wait in the data
// folder until the collector accepts them.
// The installation's identifier, read from the keyring by whoever needs it
// first, off the main thread (the tracker's executor, a flags load), and only
// once the window is on screen (start-up holds the keyring until then).
std::optional<std::string> installationIDFromKeyring() {
    auto identifier = TQSystemUtils::installationID();
    if (identifier.empty()) return std::nullopt;
    return identifier;
}

std::shared_ptr<TNAnalytics> makeApplicationAnalytics() {
    TNAnalytics::AppConfig config;
    if (const auto consumer = TolvaneSDK::clientCredential()) config.appAPIKey = consumer->key;
    config.userAgent = TQNetworking::userAgent();
    config.appID = kApplicationAnalyticsID;
    config.trackerNamespace = "TN macOS Main";
    return std::make_shared<TNAnalytics>(TolvaneURLs::analyticsCollectorHost(),
                                         TNAnalytics::InstallationIDSource(&installationIDFromKeyring),
                                         std::move(config));
}

// The stored flags in the group's defaults, kept in memory (preloaded on a
// thread of its own), in front of the service's "apps.mac" flags.
std::shared_ptr<FeatureFlagsManager> makeFeatureFlagsManager(const std::shared_ptr<UserDefaults>& defaults,
                                                             const std::shared_ptr<TQAPIManager>& apiManager) {
    auto local = std::make_shared<FeatureFlagsInMemoryCache>(std::make_shared<FeatureFlagsUserDefaultsStore>(defaults),
                                                             true);
    auto remote = std::make_shared<FeatureFlagsAPILoader>(
        FeatureFlagsAPILoader::Constants::macPrefix,
        FeatureFlagsAPILoader::InstallationIDSource(&installationIDFromKeyring), apiManager);
    return std::make_shared<FeatureFlagsManager>(std::move(local), std::move(remote));
}
}  // namespace

ApplicationServices registerApplicationServices(Dependencies::Container& container, ApplicationServiceOptions options) {
    ApplicationServices services;
    // Built first, in this order.
    services.groupDefaults = options.groupDefaults ? options.groupDefaults : appGroupUserDefaults();
    if (options.reachability) {
        services.reachability = options.reachability;
    } else {
        services.reachability = makeSystemNetworkReachability();
        // Listening, the monitor answers from memory between changes (the
        // scheduler and the menus ask after every upload), and the
        // scheduler hears when the network comes back.
        services.reachability->startNotifier();
    }
    services.networkManager =
        std::make_shared<NetworkManager>(services.reachability, std::make_shared<ApplicationPowerManager>());
    services.folderManager = std::make_shared<FolderManager>(services.groupDefaults);
    services.dataManager = options.dataManager ? options.dataManager : sharedDataManager();
    // The installation's identifier is not read here: the main thread never
    // asks the keyring (see installationIDFromKeyring).
    services.analytics = options.analytics ? options.analytics : makeApplicationAnalytics();
    services.usageSignalClient =
        options.usageSignalClient ? options.usageSignalClient : std::make_shared<LoggedUsageSignalClient>();
    services.usageSignalClient->initialize(Analytics::usageSignalAppID);
    services.usageSignals = std::make_shared<Analytics>(services.usageSignalClient);
    services.appAnalytics = std::make_shared<ApplicationAnalytics>(services.analytics, services.usageSignals);
    services.apiManager = options.apiManager ? options.apiManager : TQAPIManager::shared();
    services.uploadLimitsManager =
        options.uploadLimitsManager ? options.uploadLimitsManager : makeApplicationUploadLimitsManager();
    AuthenticatedUserManager::Services userServices;
    userServices.dataManager = services.dataManager;
    userServices.queue = services.apiManager;
    // Each refresh reads the account's upload limits afresh, and a sign-out
    // forgets them: the next account's files are judged by its own.
    userServices.uploadLimits = services.uploadLimitsManager;
    userServices.loadPresets = [queue = services.apiManager](const std::string& username,
                                                             const GalleryPresetLoadCompletion& completion) {
        GalleryPresetLoadOptions presetOptions;
        presetOptions.apiManager = queue;
        GalleryPresetManager::load(username, completion, presetOptions);
    };
    services.userManager = std::make_shared<AuthenticatedUserManager>(std::move(userServices));
    // Before anything reads the token: a stored token of another account
    // than the stored user's never signs a request (held weakly: the
    // session's token outlives these services).
    std::weak_ptr<AuthenticatedUserManager> accountSource = services.userManager;
    TQNetworking::sessionToken().setAccountOfRecord([accountSource] {
        // Services gone (the process ends): nobody can tell, so nothing is removed.
        auto manager = accountSource.lock();
        return manager ? manager->recordedAccount() : RecordedAccount::unreadable();
    });
    services.signedInFacts = SignedInFacts::create(services.userManager);
    // Watched folders list only the files the signed-in account takes: their
    // scans ask for its name and its upload limits. Held weakly, so the
    // process-wide setting keeps no service alive.
    std::weak_ptr<AuthenticatedUserManager> users = services.userManager;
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
    container.registerDependency(services.dataManager->mainContext(), "mainContext");
    container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(services.apiManager), "apiNodeStore");
    container.registerDependency(std::shared_ptr<NodeStore>(std::make_shared<TQAPINodeStore>(services.apiManager)),
                                 "apiNodeStore");
    container.registerDependency(services.analytics);
    container.registerDependency(services.usageSignals);
    container.registerDependency(services.userManager);
    container.registerDependency(services.ratingsCalculator);
    container.registerDependency(services.userSiteManager);
    container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(
        std::make_shared<FileUploadMaker>(options.uploadSession)));

    services.featureFlagsManager = options.featureFlagsManager
                                       ? options.featureFlagsManager
                                       : makeFeatureFlagsManager(services.groupDefaults, services.apiManager);
    container.registerDependency(services.featureFlagsManager, "featureFlagsManager");
    services.autoUploadManager =
        AutoUploadManager::create({nullptr, services.appAnalytics, options.uploadSession}, container);
    container.registerDependency(services.autoUploadManager);
    services.uploadManager = UploadManager::create(services.appAnalytics, container);
    container.registerDependency(services.uploadManager);
    std::weak_ptr<UploadManager> uploads = services.uploadManager;
    std::weak_ptr<AutoUploadManager> automatic = services.autoUploadManager;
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
    services.featureFlags = services.featureFlagsManager;
    MachineLearningManager::Options analysis;
    analysis.engines = options.imageAnalysis;
    // The uploads first: analyses follow once photos have stopped coming.
    analysis.quietBeforeAnalysis = std::chrono::seconds(2);
    services.machineLearningManager = MachineLearningManager::create(std::move(analysis), container);
    container.registerDependency(services.machineLearningManager);
    return services;
}

}  // namespace tolvane

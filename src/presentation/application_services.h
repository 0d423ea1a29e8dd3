#pragma once
// The long-lived services of the running application, built and registered
// in the container once at start-up in an order in which every constructor
// resolves only services registered before it. Sign-in and sign-out do not
// rebuild anything: each service observes "UserLoggedInNotification" and
// "UserLoggedOutNotification" itself.

#include <memory>

#include "analysis/machine_learning_manager.h"
#include "analytics/tn_analytics.h"
#include "api/flags/feature_flags_manager.h"
#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
#include "presentation/ratings_prompt_calculator.h"
#include "presentation/signed_in_facts.h"
#include "presentation/usage_signals.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "autoupload/upload_scheduler.h"
#include "client/session_manager.h"
#include "platform/network_reachability.h"
#include "platform/user_defaults.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/user_site_manager.h"
#include "store/stack/data_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/upload_manager.h"

namespace tolvane {

struct ApplicationServices {
    std::shared_ptr<UserDefaults> groupDefaults;
    std::shared_ptr<NetworkReachability> reachability;
    std::shared_ptr<NetworkManager> networkManager;
    std::shared_ptr<FolderManager> folderManager;
    std::shared_ptr<DataManager> dataManager;
    std::shared_ptr<TNAnalytics> analytics;
    std::shared_ptr<UsageSignalClient> usageSignalClient;
    std::shared_ptr<Analytics> usageSignals;
    // Events and signals together, as the upload managers report them.
    std::shared_ptr<UploadAnalytics> appAnalytics;
    std::shared_ptr<UploadLimitsManager> uploadLimitsManager;
    std::shared_ptr<AuthenticatedUserManager> userManager;
    std::shared_ptr<RatingsPromptCalculator> ratingsCalculator;
    std::shared_ptr<UserSiteManager> userSiteManager;
    std::shared_ptr<TQAPIManager> apiManager;
    std::shared_ptr<FeatureFlagsManager> featureFlagsManager;
    std::shared_ptr<AutoUploadManager> autoUploadManager;
    std::shared_ptr<UploadManager> uploadManager;
    std::shared_ptr<UploadScheduler> uploadScheduler;
    std::shared_ptr<FeatureFlagsProvider> featureFlags;
    std::shared_ptr<MachineLearningManager> machineLearningManager;
    // Who is signed in, as the menus and the tray read it (in memory).
    std::shared_ptr<SignedInFacts> signedInFacts;
};

struct ApplicationServiceOptions {
    std::shared_ptr<DataManager> dataManager;            // none: DataManager::shared()'s stack
    std::shared_ptr<UserDefaults> groupDefaults;         // none: the application group's defaults
    std::shared_ptr<NetworkReachability> reachability;  // none: the system's
    std::shared_ptr<TQAPIManager> apiManager;            // none: TQAPIManager::shared()
    // none: the cached chain over the shared request queue
    std::shared_ptr<UploadLimitsManager> uploadLimitsManager;
    // The uploads' sessions; none: the default configuration.
    std::shared_ptr<TNSDKSessionManager> uploadSession;
    // The image analysis engines; without an analyzer uploaded images are
    // not analysed.
    AnalysisEngines imageAnalysis;
    // none: the tracker aimed at the collector host, its store in the data folder
    std::shared_ptr<TNAnalytics> analytics;
    std::shared_ptr<UsageSignalClient> usageSignalClient;  // none: LoggedUsageSignalClient
    // none: the group defaults' flags in memory, in front of the service's
    std::shared_ptr<FeatureFlagsManager> featureFlagsManager;
};

// Main thread. Builds and registers everything in `container`.
ApplicationServices registerApplicationServices(Dependencies::Container& container,
                                                ApplicationServiceOptions options = {});

}  // namespace tolvane

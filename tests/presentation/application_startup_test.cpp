// Start-up below the window: every service registered in its order under
// its name, the flags over the group's defaults, and the launch's count,
// event and usage signal in their order.

#include <gtest/gtest.h>

#include "analytics/analytics_event_store.h"
#include "api/flags/feature_flags_api_loader.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "api/signin/signin_api.h"
#include "api/tq_api_stored_token.h"
#include "presentation/application_services.h"
#include "presentation/launch_sequence.h"
#include "core/identity/tq_system_utils.h"
#include "platform/clock.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "store/entities/user_entity.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using Registration = Dependencies::Container::Registration;

// Keeps each signal with what had happened when it was sent.
class SnapshotClient final : public UsageSignalClient {
public:
    struct Sent {
        std::string name;
        std::vector<std::string> storedEvents;  // the tracker's store, oldest first
        long long launchCount = 0;
    };
    void initialize(const std::string& id) override { appIDs.push_back(id); }
    void send(const std::string& name, const std::map<std::string, std::string>&) override {
        Sent sent{name, {}, 0};
        if (snapshot) snapshot(sent);
        this->sent.push_back(std::move(sent));
    }
    std::function<void(Sent&)> snapshot;
    std::vector<std::string> appIDs;
    std::vector<Sent> sent;
};

class ApplicationStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
        setSharedSecretStore(secrets);
        home = std::make_unique<test::IsolatedHome>();
        options.dataManager = DataManager::open(dir.path() / "Tolvane.sqlite");
        options.groupDefaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
        options.reachability = std::make_shared<ManualNetworkReachability>();
        options.apiManager = TQAPIManager::create(URLSessionConfiguration{});
        // Nothing listens on port 1: the tracker keeps every event in its
        // store and waits for a retry the manual clock never brings.
        AnalyticsTrackerOptions tracker;
        tracker.storeFile = dir.path() / "analytics.sqlite";
        analytics = std::make_shared<TNAnalytics>(
            "127.0.0.1:1", "install-1",
            TNAnalytics::AppConfig{"consumer", "Tolvane/1 test", "com.tolvane.uploader", "TN macOS Main"}, tracker);
        options.analytics = analytics;
        options.usageSignalClient = signals;
        signals->snapshot = [this](SnapshotClient::Sent& sent) {
            analytics->withTracker([](EventTracker&) {});  // what was tracked before is stored now
            auto store = AnalyticsEventStore::open(dir.path() / "analytics.sqlite");
            for (const auto& event : store->oldest(100)) sent.storedEvents.push_back(event.payload);
            sent.launchCount = options.groupDefaults->integer(
                RatingsPromptCalculator::counterKey(RatingsPromptCalculator::EngagementEvent::launchApp));
        };
    }
    void TearDown() override {
        if (services.autoUploadManager) services.autoUploadManager->cancelAllOperations();
        services = {};
        mainQueue().runPending();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        setCurrentClock(nullptr);
        TNLogger::shared().flush();
    }

    void storeSignedInUser() {
        TQAPI::setStoredTokenSourceForTesting([] { return OAuthCredential{"token", "token-secret"}; });
        auto context = options.dataManager->mainContext();
        UserRecordValues values;
        values.uri = "/api/v2/user/jo";
        values.username = "jo";
        auto user = UserEntity::createOrUpdate(values, *context);
        user->setAuthenticated(true);
        context->save();
    }

    static bool hasEvent(const std::vector<std::string>& stored, const std::string& category,
                         const std::string& action) {
        for (const auto& payload : stored) {
            if (payload.find("\"category\":\"" + category + "\"") != std::string::npos &&
                payload.find("\"action\":\"" + action + "\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    test::TempDir dir;
    std::unique_ptr<test::IsolatedHome> home;
    ManualClock clock{std::chrono::system_clock::now()};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<TNAnalytics> analytics;
    std::shared_ptr<SnapshotClient> signals = std::make_shared<SnapshotClient>();
    ApplicationServiceOptions options;
    Dependencies::Container container;
    ApplicationServices services;
};

TEST_F(ApplicationStartupTest, EveryServiceIsRegisteredInItsOrderUnderItsName) {
    services = registerApplicationServices(container, options);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tolvane::UserDefaults", "__default__"},
        {"tolvane::NetworkReachability", "__default__"},
        {"tolvane::UploadLimitsManager", "UploadLimitsManager"},
        {"tolvane::NetworkManager", "__default__"},
        {"tolvane::FolderManager", "__default__"},
        {"tolvane::DataManager", "__default__"},
        {"tolvane::TNManagedObjectContext", "mainContext"},
        {"tolvane::TQAPIManagerProtocol", "apiNodeStore"},
        {"tolvane::NodeStore", "apiNodeStore"},
        {"tolvane::TNAnalytics", "__default__"},
        {"tolvane::Analytics", "__default__"},
        {"tolvane::AuthenticatedUserManager", "__default__"},
        {"tolvane::RatingsPromptCalculator", "__default__"},
        {"tolvane::UserSiteManager", "__default__"},
        {"tolvane::ManualUploadOperationMaker", "__default__"},
        {"tolvane::FeatureFlagsManager", "featureFlagsManager"},
        {"tolvane::AutoUploadManager", "__default__"},
        {"tolvane::UploadManager", "__default__"},
        {"tolvane::UploadScheduler", "__default__"},
        // Last of the long-lived services: the image analysis of what both upload roads hand over.
        {"tolvane::MachineLearningManager", "__default__"},
    };
    std::vector<std::pair<std::string, std::string>> registered;
    for (const Registration& entry : container.registrations()) registered.emplace_back(entry.type, entry.name.rawValue);
    EXPECT_EQ(registered, expected);

    EXPECT_EQ(container.resolveDependency<TNAnalytics>(), analytics);
    EXPECT_EQ(container.resolveDependency<Analytics>(), services.usageSignals);
    EXPECT_EQ(container.resolveDependency<FeatureFlagsManager>("featureFlagsManager"), services.featureFlagsManager);
    EXPECT_EQ(signals->appIDs, std::vector<std::string>{Analytics::usageSignalAppID}) << "set up once, before use";
}

TEST_F(ApplicationStartupTest, FeatureFlagsAreReadFromTheGroupDefaults) {
    FeatureFlags record;
    record.creationDate = storableDate(clock.now());
    record.flags.emplace(FeatureFlagKey::macMachineLearningEnabled, FeatureFlagValue::boolean(true));
    FeatureFlagsUserDefaultsStore(options.groupDefaults).saveFeatureFlags(record);

    services = registerApplicationServices(container, options);
    // Fresh in the group's defaults: no request is made (the queue has no
    // credential and would fail).
    EXPECT_EQ(services.featureFlagsManager->value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    EXPECT_EQ(services.featureFlagsManager->value<bool>(FeatureFlagKey::testBoolean), std::nullopt);
}

// The chain start-up builds is the one the window reads: a cache over the
// group's defaults in front of the service's "apps.mac" flags, asked with
// this installation's identifier through the application's request queue.
TEST_F(ApplicationStartupTest, FeatureFlagsAskTheServiceForMacFlagsThroughTheApplicationsQueue) {
    services = registerApplicationServices(container, options);
    const auto cache = std::dynamic_pointer_cast<FeatureFlagsInMemoryCache>(services.featureFlagsManager->local());
    ASSERT_TRUE(cache);
    EXPECT_TRUE(std::dynamic_pointer_cast<FeatureFlagsUserDefaultsStore>(cache->store()));
    cache->waitForPreload();
    const auto loader = std::dynamic_pointer_cast<FeatureFlagsAPILoader>(services.featureFlagsManager->remote());
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->prefixFilter(), std::optional<std::string>("apps.mac"));
    EXPECT_EQ(loader->manager(), options.apiManager);
    const auto identifier = loader->installationID();
    ASSERT_TRUE(identifier);
    EXPECT_FALSE(identifier->empty());
    EXPECT_EQ(*identifier, TQSystemUtils::installationID());
}

class LaunchAnnouncementTest : public ApplicationStartupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LaunchAnnouncementTest, TheLaunchIsCountedThenTrackedThenSignalledSignedInOrNot) {
    const bool signedIn = GetParam();
    if (signedIn) storeSignedInUser();
    services = registerApplicationServices(container, options);
    EXPECT_EQ(announceLaunch(services), signedIn);
    ASSERT_EQ(signals->sent.size(), 1u);
    const auto& sent = signals->sent.front();
    EXPECT_EQ(sent.name, "App.Launched");
    EXPECT_TRUE(hasEvent(sent.storedEvents, "App Open", "Launch")) << "tracked before the signal";
    EXPECT_EQ(sent.launchCount, signedIn ? 1 : 0) << "counted before the signal, only when signed in";
}

INSTANTIATE_TEST_SUITE_P(SignedInOrOut, LaunchAnnouncementTest, ::testing::Bool());

// A flag store that counts its reads and says every flag is on.
class CountingFlags final : public FeatureFlagsStore {
public:
    FeatureFlags loadFeatureFlags() override {
        ++reads;
        FeatureFlags record;
        record.creationDate = storableDate(currentClock().now());
        record.flags.emplace(FeatureFlagKey::macCopyLogsOnExit, FeatureFlagValue::boolean(true));
        return record;
    }
    FeatureFlags saveFeatureFlags(const FeatureFlags& record) override { return record; }
    std::atomic<int> reads{0};
};

// Copying the log to the clipboard is the user's own command: termination
// saves the watched folders and asks no flag whether to copy anything.
TEST_F(ApplicationStartupTest, TerminationSavesTheWatchedFoldersAndConsultsNoFlag) {
    auto flags = std::make_shared<CountingFlags>();
    options.featureFlagsManager = std::make_shared<FeatureFlagsManager>(flags, flags);
    services = registerApplicationServices(container, options);
    ASSERT_EQ(services.featureFlagsManager->value<bool>(FeatureFlagKey::macCopyLogsOnExit), true);
    const int readsBefore = flags->reads;
    options.groupDefaults->remove(FolderManager::storageKey);

    terminateApplication(services);
    mainQueue().runPending();

    EXPECT_TRUE(options.groupDefaults->contains(FolderManager::storageKey)) << "the watched folders are saved";
    EXPECT_EQ(flags->reads, readsBefore);
}

// The threads of this process, from /proc.
int threadsNow() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// In a fresh process, so no other test's threads come or go: the threads
// that registering every service and running what it posted start, with no
// upload, request or analysis. Executors and sessions start theirs with
// their first task, so what remains is what start-up itself sets going.
TEST_F(ApplicationStartupTest, DISABLED_ChildCountsTheThreadsServicesStartAtRest) {
    const int before = threadsNow();
    services = registerApplicationServices(container, options);
    mainQueue().runPending();
    std::printf("threads_started %d\n", threadsNow() - before);
    std::fflush(stdout);
}

TEST(ApplicationServicesAtRest, StartFewThreadsWithoutWork) {
    const auto result = test::runTestInChild("ApplicationStartupTest.DISABLED_ChildCountsTheThreadsServicesStartAtRest", {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto at = result.output.find("threads_started ");
    ASSERT_NE(at, std::string::npos) << result.output;
    const int started = std::stoi(result.output.substr(at + 16));
    // Four when this was written, twenty-two with every pool started when
    // made: the bound leaves room for a listener or two, not for idle pools.
    EXPECT_LE(started, 8) << result.output;
}

}  // namespace
}  // namespace tolvane

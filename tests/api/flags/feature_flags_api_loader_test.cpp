/*
 * Drives FeatureFlagsAPILoader against a local standin server that records each request and can be
 * set to return chosen flags or faults. Each test builds a loader for the mac prefix and the
 * installation id "install-1" on one shared TQAPIManager queue, with no stored credential. The
 * loader keeps only the flags under its prefix and turns every failure into a
 * FeatureFlagFetchError with a fixed message. Called from the queue's own executor, it fails at
 * once instead of waiting. Later tests wire the loader into the user-defaults store, the in-memory
 * cache and the manager, and use a manual clock to end a wait.
 */
#include "api/flags/feature_flags_api_loader.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/flags/feature_flag_errors.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_manager.h"
#include "api/flags/feature_flags_request.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "platform/clock.h"
#include "standin/routes_limits_flags.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

const std::string kFlagsPath = "/api/v2/featureflags";

class FeatureFlagsAPILoaderTest : public test::StandinTest {
protected:
    void SetUp() override {
        // Every request in these tests goes out with no stored credential; TearDown clears this
        // override so later tests are unaffected.
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(); });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    std::shared_ptr<FeatureFlagsAPILoader> makeLoader() {
        return std::make_shared<FeatureFlagsAPILoader>(FeatureFlagsAPILoader::Constants::macPrefix,
                                                       std::string("install-1"), queue);
    }
    // The error a load fails with.
    FeatureFlagFetchError loadError() {
        try {
            makeLoader()->loadFeatureFlags();
        } catch (const FeatureFlagFetchError& error) {
            return error;
        }
        ADD_FAILURE() << "the load succeeded";
        return FeatureFlagFetchError::api("");
    }
    std::shared_ptr<standin::LimitsFlagsArea> area() { return standin::limitsFlagsArea(standin.server()); }

    // Built from the standin's session configuration, so every request from these loaders reaches
    // the local server; all loaders in one test share this queue.
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
};

TEST_F(FeatureFlagsAPILoaderTest, LoadsTheFlagsOfItsPrefix) {
    // Flags under both prefixes are served, and the record keeps only the apps.mac ones. The date
    // 721692800.0 goes through fromSecondsSinceReferenceDate to give the expected creation date.
    area()->setFeatureFlags({{"apps.mac.machine-learning.enable", true},
                             {"apps.mac.copy-logs-to-clipboard-on-exit", "yes"},
                             {"apps.ios.test-int", 3}},
                            721692800.0);
    const auto record = makeLoader()->loadFeatureFlags();
    EXPECT_EQ(record.creationDate, fromSecondsSinceReferenceDate(721692800.0));
    EXPECT_EQ(record.value(FeatureFlagKey::macMachineLearningEnabled), FeatureFlagValue::boolean(true));
    EXPECT_EQ(record.value(FeatureFlagKey::macCopyLogsOnExit), FeatureFlagValue::string("yes"));
    EXPECT_EQ(record.value(FeatureFlagKey::testInt), std::nullopt);  // not under "apps.mac"

    // Exactly one request is made, and its query must have id before prefix, so the order of the
    // parameters is part of the check.
    const auto requests = standin.server().requests(kFlagsPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& query = requests[0].query;
    const auto id = query.find("id=install-1");
    const auto prefix = query.find("prefix=apps.mac");
    ASSERT_NE(id, std::string::npos) << query;
    ASSERT_NE(prefix, std::string::npos) << query;
    EXPECT_LT(id, prefix) << query;
}

TEST_F(FeatureFlagsAPILoaderTest, RequestCarriesOnlyTheGivenParameters) {
    struct Case {
        std::optional<std::string> prefix, id;
        bool hasPrefix, hasID;
    };
    // The three cases are no parameters, prefix only and id only. A parameter that is absent must
    // be left out of the URL entirely rather than sent empty.
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, false, false},
                                          {"apps.mac", std::nullopt, true, false},
                                          {std::nullopt, "i", false, true}}) {
        const auto request = TQAPI::featureFlagsRequest(c.prefix, c.id);
        ASSERT_TRUE(request);
        const auto url = request->urlRequest()->url;
        EXPECT_EQ(url.find("prefix=") != std::string::npos, c.hasPrefix) << url;
        EXPECT_EQ(url.find("id=") != std::string::npos, c.hasID) << url;
        EXPECT_NE(url.find("/api/v2/featureflags"), std::string::npos) << url;
    }
}

TEST_F(FeatureFlagsAPILoaderTest, FailuresBecomeFetchErrors) {
    // An object without "Flags" is a decode error. A root that is not an object gives an api error
    // about missing feature flags.
    area()->setFeatureFlagsRoot({{"Date", 1.0}});  // no "Flags"
    EXPECT_EQ(loadError(), FeatureFlagFetchError::decode("Failed to decode JSON to FeatureFlags."));

    area()->setFeatureFlagsRoot("not an object");
    EXPECT_EQ(loadError(), FeatureFlagFetchError::api("Response JSON does not contain feature flags."));

    // A 500 reply gives the same message as a root that is not an object, so the status code
    // itself does not appear in the error.
    standin.server().setFault(kFlagsPath, standin::Fault::failWith(500));
    EXPECT_EQ(loadError(), FeatureFlagFetchError::api("Response JSON does not contain feature flags."));

    standin.server().setFault(kFlagsPath, standin::Fault::malformedJSON());
    EXPECT_EQ(loadError(), FeatureFlagFetchError::api("Response does not contain valid data."));

    // A reset connection produces an error whose message names the session error type's
    // description.
    standin.server().setFault(kFlagsPath, standin::Fault::resetConnection());
    EXPECT_EQ(loadError(), FeatureFlagFetchError::api("Failed to fetch feature flags from API due to " +
                                                      std::string(description(TQAPIErrorType::sessionError)) + "."));
}

// The application's chain over the stand-in: user defaults, the cache,
// the loader, the manager.
TEST_F(FeatureFlagsAPILoaderTest, FetchedRecordIsStoredAndServesAfterARestart) {
    test::TempDir dir;
    // Both managers below use this one file, so the second manager acts as the application after a
    // restart.
    const auto file = dir / "group.defaults.json";
    area()->setFeatureFlags({{"apps.mac.machine-learning.enable", true}}, std::nullopt);
    {
        auto store = std::make_shared<FeatureFlagsUserDefaultsStore>(std::make_shared<UserDefaults>(file));
        FeatureFlagsManager manager(std::make_shared<FeatureFlagsInMemoryCache>(store, true), makeLoader());
        EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    }
    // After a restart the stored record answers; the service is not asked.
    standin.server().setFault(kFlagsPath, standin::Fault::failWith(500));
    // The service now answers 500, so a correct value can only come from the file; the request
    // count staying at 1 shows that no second fetch happened.
    auto store = std::make_shared<FeatureFlagsUserDefaultsStore>(std::make_shared<UserDefaults>(file));
    FeatureFlagsManager manager(std::make_shared<FeatureFlagsInMemoryCache>(store, true), makeLoader());
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    EXPECT_EQ(standin.server().requests(kFlagsPath).size(), 1u);
}

TEST_F(FeatureFlagsAPILoaderTest, FirstLaunchOfflineFailsWithTheServiceError) {
    test::TempDir dir;
    standin.server().setFault(kFlagsPath, standin::Fault::resetConnection());
    auto store = std::make_shared<FeatureFlagsUserDefaultsStore>(std::make_shared<UserDefaults>(dir / "d.json"));
    // With an empty store, no preload and an unreachable service there is nothing to answer with,
    // so the manager passes the fetch error out instead of returning an empty value.
    FeatureFlagsManager manager(std::make_shared<FeatureFlagsInMemoryCache>(store, false), makeLoader());
    EXPECT_THROW(manager.value<bool>(FeatureFlagKey::macCopyLogsOnExit), FeatureFlagFetchError);
}

TEST_F(FeatureFlagsAPILoaderTest, LoadingOnTheResponseExecutorFailsAtOnceAndTheProcessGoesOn) {
    ManualClock clock;  // never moved: a wait that started would never end
    setCurrentClock(&clock);
    // The promise carries back to the test thread either no error or the FeatureFlagFetchError
    // that was caught.
    std::promise<std::optional<FeatureFlagFetchError>> answer;
    auto future = answer.get_future();
    // Held here, not by the completion: the last reference to the queue must
    // never be dropped on the queue's own executor.
    auto loader = makeLoader();
    // The completion runs on the queue's response executor, and the load started from there must
    // fail at once with an api error. The loader is captured as a raw pointer so that the
    // completion holds no reference to it.
    queue->send(nullptr, true, [loader = loader.get(), &answer](const TQAPIResponsePtr&) {
        try {
            loader->loadFeatureFlags();
            answer.set_value(std::nullopt);
        } catch (const FeatureFlagFetchError& error) {
            answer.set_value(error);
        }
    });
    // Ten real seconds bound the test. Since the manual clock never moves, reaching ready shows
    // that the load never waited on it.
    const auto status = future.wait_for(std::chrono::seconds(10));
    setCurrentClock(nullptr);
    ASSERT_EQ(status, std::future_status::ready);
    const auto error = future.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FeatureFlagFetchError::Kind::api);
    // No request reached the server, so the failure happened before anything was sent.
    EXPECT_TRUE(standin.server().requests(kFlagsPath).empty());
}

TEST_F(FeatureFlagsAPILoaderTest, AnAnswerThatNeverComesEndsAtTheWaitLimit) {
    ManualClock clock;
    setCurrentClock(&clock);
    // The server holds the request open until it is released, so only the wait limit can end the
    // load.
    standin.server().setFault(kFlagsPath, standin::Fault::holdUntilReleased());
    std::promise<std::optional<FeatureFlagFetchError>> answer;
    auto future = answer.get_future();
    // The load blocks, so it runs on its own thread while the test thread moves the clock.
    std::thread waiting([&] {
        try {
            makeLoader()->loadFeatureFlags();
            answer.set_value(std::nullopt);
        } catch (const FeatureFlagFetchError& error) {
            answer.set_value(error);
        }
    });
    // Waiting until one request is held makes sure the loader is already waiting before the clock
    // moves.
    ASSERT_TRUE(standin.server().waitForHeld(1));
    // Advancing the manual clock by exactly blockingWaitLimit is enough to end the wait.
    clock.advance(FeatureFlagsAPILoader::blockingWaitLimit);
    const auto status = future.wait_for(std::chrono::seconds(10));
    // The held request is released and the thread joined before the status is asserted, so the
    // thread finishes even when that assertion fails.
    standin.server().releaseHeld();
    waiting.join();
    setCurrentClock(nullptr);
    ASSERT_EQ(status, std::future_status::ready);
    const auto error = future.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FeatureFlagFetchError::Kind::api);
}

}  // namespace
}  // namespace tolvane

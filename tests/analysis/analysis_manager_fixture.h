#pragma once
// The analysis manager against the stand-in: a store file per test, the real
// request queue and network scheduler, engines and a feature flag the test
// controls, and the manager built from a container of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "support/media_bytes.h"
#include "analysis/fake_engines.h"
#include "analysis/machine_learning_manager.h"
#include "api/flags/feature_flag_errors.h"
#include "api/tq_api_stored_token.h"
#include "platform/main_queue.h"
#include "standin/routes_metadata.h"
#include "store/entities/machine_learning_entity.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "transport/network/application_power_manager.h"

namespace tolvane::test {

// The remote kill switch as the test sets it.
class FlagSwitch final : public FeatureFlagsProvider {
public:
    // on and off answer a boolean under the machine learning key, notABoolean answers the integer
    // 1 under it, absent answers no entries at all, and unreadable throws a fetch error.
    enum class Mode { on, off, absent, notABoolean, unreadable };
    FeatureFlags featureFlags() override {
        // Counted before the switch, so a reading that throws is counted too.
        ++reads;
        switch (mode.load()) {
            case Mode::on: return record(FeatureFlagValue::boolean(true));
            case Mode::off: return record(FeatureFlagValue::boolean(false));
            case Mode::notABoolean: return record(FeatureFlagValue::integer(1));
            case Mode::absent: return FeatureFlags{{}, currentClock().now()};
            case Mode::unreadable: throw FeatureFlagFetchError::api("the service is away");
        }
        // Reached only by a Mode value outside the enumerators, which then reads as absent.
        return FeatureFlags{{}, currentClock().now()};
    }
    // Nothing to refresh: each featureFlags() call reads `mode` afresh.
    void refresh() override {}
    // Atomic so the test can flip it while another thread reads the flags.
    std::atomic<Mode> mode{Mode::on};
    std::atomic<int> reads{0};  // every reading of the flags

private:
    // A single entry under the machine learning key, stamped with the current clock.
    static FeatureFlags record(FeatureFlagValue value) {
        return FeatureFlags{{{FeatureFlagKey::macMachineLearningEnabled, std::move(value)}}, currentClock().now()};
    }
};

// Waits, bounded, for work on other threads (transfers, the scheduler's
// queue) while running the main queue; no timer is involved.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Polls about every 2 ms, running the main queue before each check.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        mainQueue().runPending();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return done();
}

class AnalysisManagerTest : public StandinTest {
protected:
    void SetUp() override {
        // runPending then runs the main queue's work on the test thread; the first run clears work
        // left by earlier code before this test starts.
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        token = standin.issueToken();
        TQAPI::setStoredTokenSourceForTesting([this] { return std::optional<OAuthCredential>(token); });
        store = DataManager::open(dir / "Tolvane.sqlite");
        reachability = std::make_shared<ManualNetworkReachability>();
        network = std::make_shared<NetworkManager>(reachability, std::make_shared<ApplicationPowerManager>());
        api = TQAPIManager::create(standin.sessionConfiguration());
        container.registerDependency(store);
        container.registerDependency(network);
        container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(api), "apiNodeStore");
        // The switch stays reachable through `flags`, so a test can change its mode after the
        // manager is built.
        container.registerDependency(std::shared_ptr<FeatureFlagsProvider>(flags), "featureFlagsManager");
        metadata = standin::metadataArea(standin.server());
    }

    void TearDown() override {
        // Answering held geocodes first lets analyses waiting on a place finish, so the queue can
        // empty.
        geocoder->answerHeld(std::vector<vision::Placemark>{});
        reachability->setConnection(ReachabilityConnection::wifi);
        // Back on Wi-Fi, uploads that were waiting for it can run before the wait below.
        network->processWaitingOperations();
        if (manager) {
            // The result is ignored, so a test that left work stuck still tears down.
            eventually([&] { return uploadsOnTheScheduler() == 0 && manager->queuedAnalysisCount() == 0; });
            drainIntake();
        }
        // The manager goes before the network it uses.
        manager.reset();
        network.reset();
        mainQueue().runPending();
        TQAPI::setStoredTokenSourceForTesting({});
    }

    // With `clock`, the manager's flag readings age and its records wait by it.
    void makeManager(Clock* clock = nullptr, std::chrono::milliseconds quietBeforeAnalysis = {}) {
        MachineLearningManager::Options options;
        options.engines = {analyzer, geocoder};
        options.clock = clock;
        options.quietBeforeAnalysis = quietBeforeAnalysis;
        // Each call replaces `manager`, so a loop can build several managers in turn.
        manager = MachineLearningManager::create(options, container);
    }

    std::filesystem::path writeFile(const std::string& name, const std::string& content = "jpeg bytes") {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << test::mediaBytes(path, content);
        return path;
    }

    // Hands over an uploaded file whose image key is `key`.
    std::filesystem::path handOff(const std::string& name, const std::string& key) {
        // An existing file is reused, so handing over the same name again keeps its bytes.
        const auto path = std::filesystem::exists(dir / name) ? dir / name : writeFile(name);
        // The id "id-" + name is the one recordOf() looks up.
        manager->runMachineLearning({"id-" + name, "/api/v2/image/" + key, path});
        return path;
    }

    // Everything handed to the manager's intake so far has run.
    void drainIntake() {
        std::promise<void> done;
        manager->afterIntake([&] { done.set_value(); });
        // `done` lives on this stack, and the wait returns only after set_value, on whichever
        // thread runs the callback.
        done.get_future().wait();
    }

    std::size_t uploadsOnTheScheduler() {
        // Counts every upload operation the scheduler holds, including ones waiting for Wi-Fi.
        return network->operationsWithIdentifier(MLMetadataUploadOperation::kIdentifier).size();
    }

    // The analysis record of a file, read afresh.
    struct RecordValues {
        bool exists = false;
        bool isUploaded = false;
        std::int16_t errorCount = 0;
        std::optional<std::string> imageUri;
        std::optional<WallTime> text, face, object;
    };
    RecordValues recordOf(const std::string& name) {
        RecordValues values;
        auto reader = store->newPrivateContext();
        auto record = MachineLearningEntity::fetch("id-" + name, *reader);
        // With no record, every field keeps its default and `exists` stays false.
        if (!record) return values;
        // The fields are read inside the reading context's own performAndWait.
        reader->performAndWait([&] {
            values.exists = true;
            values.isUploaded = record->isUploaded();
            values.errorCount = record->errorCount();
            values.imageUri = record->imageUri();
            values.text = record->textDetectionDate();
            values.face = record->faceDetectionDate();
            values.object = record->objectDetectionDate();
        });
        return values;
    }

    // Before the manager: a manager made with it goes first.
    ManualClock manualClock;
    TempDir dir;
    OAuthCredential token;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<ManualNetworkReachability> reachability;
    std::shared_ptr<NetworkManager> network;
    std::shared_ptr<TQAPIManager> api;
    std::shared_ptr<FlagSwitch> flags = std::make_shared<FlagSwitch>();
    std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
    std::shared_ptr<FakeGeocoder> geocoder = std::make_shared<FakeGeocoder>();
    std::shared_ptr<standin::MetadataArea> metadata;
    Dependencies::Container container;
    // Declared last, so it is destroyed first, before the container, network and store it uses.
    std::shared_ptr<MachineLearningManager> manager;
};

}  // namespace tolvane::test

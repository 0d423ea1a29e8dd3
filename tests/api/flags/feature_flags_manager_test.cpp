/*
 * Exercises FeatureFlagsManager over a user-defaults store, an in-memory cache in front of it and
 * a fake remote, all timed by a manual clock. A read takes a fresh record from memory or from the
 * store. Otherwise it fetches from the remote and saves the result to the store. Only when that
 * fetch fails does it fall back to a stale stored record. A fetched record is dated at its
 * arrival, so it stays fresh for 3600 seconds whatever date the service gave it. Only reads fill
 * memory, and memory keeps its copy until that copy expires.
 */
#include "api/flags/feature_flags_manager.h"

#include <gtest/gtest.h>

#include "api/flags/fake_feature_flags.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// The application's chain: user defaults, the in-memory cache in front of
// them, and a remote reader standing in for the service.
class FeatureFlagsManagerTest : public ::testing::Test {
protected:
    // The clock is installed before any record is made, so recordMadeNow and every freshness check
    // read it; TearDown removes it.
    void SetUp() override { setCurrentClock(&clock); }
    void TearDown() override { setCurrentClock(nullptr); }

    FeatureFlags recordMadeNow(bool machineLearning) const {
        return FeatureFlags{{{FeatureFlagKey::macMachineLearningEnabled, FeatureFlagValue::boolean(machineLearning)},
                             {FeatureFlagKey::testInt, FeatureFlagValue::integer(1)}},
                            clock.now()};
    }

    ManualClock clock;
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "group.json");
    std::shared_ptr<FeatureFlagsUserDefaultsStore> store = std::make_shared<FeatureFlagsUserDefaultsStore>(defaults);
    // false means no preload, so memory starts empty and the first read goes to the store.
    std::shared_ptr<FeatureFlagsInMemoryCache> cache = std::make_shared<FeatureFlagsInMemoryCache>(store, false);
    std::shared_ptr<test::FakeFeatureFlagsRemote> remote = std::make_shared<test::FakeFeatureFlagsRemote>();
    // Members are built in declaration order, so the manager is declared last and its cache and
    // remote already exist when it takes them.
    FeatureFlagsManager manager{cache, remote};
};

TEST_F(FeatureFlagsManagerTest, NothingStoredFetchesAndStoresTheServiceRecord) {
    const auto served = recordMadeNow(true);
    remote->answer(served);
    EXPECT_EQ(manager.featureFlags(), served);
    EXPECT_EQ(store->loadFeatureFlags(), served);
    EXPECT_FALSE(cache->featureFlags().has_value());  // memory fills on the next read

    EXPECT_EQ(manager.featureFlags(), served);
    EXPECT_EQ(cache->featureFlags(), served);
    // One load across two reads, so the second read was served locally and not by the remote.
    EXPECT_EQ(remote->loads, 1);
}

// At 3599 seconds the record is still inside its 3600-second shelf life, so there is no load. One
// more second reaches the limit, and the next read fetches.
TEST_F(FeatureFlagsManagerTest, Record3599SecondsOldIsUsedAnd3600SecondsOldIsRefetched) {
    store->saveFeatureFlags(recordMadeNow(false));
    clock.advanceSeconds(3599);
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), false);
    EXPECT_EQ(remote->loads, 0);

    clock.advanceSeconds(1);
    remote->answer(recordMadeNow(true));
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    EXPECT_EQ(remote->loads, 1);
}

TEST_F(FeatureFlagsManagerTest, StaleRecordIsTheLastResortWhenTheServiceFails) {
    const auto old = recordMadeNow(true);
    store->saveFeatureFlags(old);
    // After 7200 seconds the stored record is past its hour, so the manager asks the remote. When
    // that fetch fails, the old record is returned rather than an error.
    clock.advanceSeconds(7200);
    remote->fail(FeatureFlagFetchError::api("Failed to fetch feature flags from API due to session error."));
    EXPECT_EQ(manager.featureFlags(), old);
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
}

TEST_F(FeatureFlagsManagerTest, UnreadableStoreAndFailingServiceGiveTheServiceError) {
    const std::string junk = "junk";
    // Bytes that are not a record make the store read fail. With the remote failing too, the
    // caller gets the remote's error, not the store's.
    defaults->setData("FeatureFlags", std::vector<std::uint8_t>(junk.begin(), junk.end()));
    const auto serviceError = FeatureFlagFetchError::api("Response does not contain valid data.");
    remote->fail(serviceError);
    try {
        manager.featureFlags();
        FAIL() << "no error";
    } catch (const FeatureFlagFetchError& error) {
        EXPECT_EQ(error, serviceError);
    }
}

TEST_F(FeatureFlagsManagerTest, AServiceRecordIsFreshForAnHourFromItsArrivalWhateverItsDate) {
    // Dated two hours back (a lagging server clock): once refused as stale on
    // arrival, so nothing was kept and every read asked the service again.
    remote->answer(FeatureFlags{{{FeatureFlagKey::macMachineLearningEnabled, FeatureFlagValue::boolean(true)}},
                                clock.now() - std::chrono::hours(2)});
    const auto served = manager.featureFlags();
    // The creation date is the arrival time passed through storableDate, not the service's date,
    // and the stored copy compares equal to what was served.
    EXPECT_EQ(served.creationDate, storableDate(clock.now()));
    EXPECT_EQ(store->loadFeatureFlags(), served);
    clock.advanceSeconds(3599);
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    EXPECT_EQ(remote->loads, 1);

    // Dated far ahead: it still expires an hour after arrival.
    clock.advanceSeconds(1);
    remote->answer(FeatureFlags{{}, clock.now() + std::chrono::hours(24 * 365)});
    EXPECT_EQ(manager.featureFlags().creationDate, storableDate(clock.now()));
    clock.advanceSeconds(3600);
    manager.featureFlags();
    // There are three loads: one for the back-dated record, one at 3600 seconds for the
    // future-dated record, and one after that record's hour has passed.
    EXPECT_EQ(remote->loads, 3);
}

// A store whose reads find nothing and whose writes fail (a full disk).
class UnwritableStore final : public FeatureFlagsStore {
public:
    // Every read fails as if nothing were stored, so each read by the manager goes on to the
    // remote.
    FeatureFlags loadFeatureFlags() override {
        throw FeatureFlagFetchError::userDefaults("Failed to find FeatureFlags in UserDefaults.");
    }
    FeatureFlags saveFeatureFlags(const FeatureFlags&) override {
        ++saves;
        throw FeatureFlagSaveError::userDefaults("Failed to write feature flags to UserDefaults.");
    }
    int saves = 0;
};

TEST_F(FeatureFlagsManagerTest, AFreshServiceRecordIsReturnedEvenWhenSavingItFails) {
    auto unwritable = std::make_shared<UnwritableStore>();
    FeatureFlagsManager withoutStorage(unwritable, remote);
    remote->answer(recordMadeNow(true));
    // The save fails, yet value() still returns the fetched record; saves equal to 1 shows the
    // save was tried exactly once.
    EXPECT_EQ(withoutStorage.value<bool>(FeatureFlagKey::macMachineLearningEnabled), true);
    EXPECT_EQ(unwritable->saves, 1);
    // refresh() still reports the failed save to its caller.
    EXPECT_THROW(withoutStorage.refresh(), FeatureFlagSaveError);
}

// value<T> answers only when T matches the stored case. Integer 1 is not returned as a bool or a
// double, and a key absent from the record gives nullopt.
TEST_F(FeatureFlagsManagerTest, ValueAnswersOnlyTheExactType) {
    remote->answer(recordMadeNow(true));
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::testInt), std::nullopt);
    EXPECT_EQ(manager.value<double>(FeatureFlagKey::testInt), std::nullopt);
    EXPECT_EQ(manager.value<std::int64_t>(FeatureFlagKey::testInt), 1);
    EXPECT_EQ(manager.value<bool>(FeatureFlagKey::macCopyLogsOnExit), std::nullopt);
}

TEST_F(FeatureFlagsManagerTest, RefreshStoresTheServiceRecordButMemoryKeepsItsFreshCopy) {
    const auto first = recordMadeNow(false);
    store->saveFeatureFlags(first);
    EXPECT_EQ(manager.featureFlags(), first);  // now in memory

    clock.advanceSeconds(60);
    const auto second = recordMadeNow(true);
    remote->answer(second);
    // refresh writes the new record to the store but leaves memory alone.
    manager.refresh();
    EXPECT_EQ(store->loadFeatureFlags(), second);
    EXPECT_EQ(manager.featureFlags(), first);  // memory wins until it expires

    // At 3600 seconds the copy in memory, made at 0, has expired. The read then goes to the store
    // and finds second, which was made at 60 seconds and is still fresh.
    clock.advanceSeconds(3540);
    EXPECT_EQ(manager.featureFlags(), second);
}

TEST_F(FeatureFlagsManagerTest, PreloadFillsMemoryFromTheStore) {
    const auto stored = recordMadeNow(true);
    store->saveFeatureFlags(stored);
    // true starts a preload from the store, and waitForPreload blocks until it ends, so the check
    // below does not race it.
    FeatureFlagsInMemoryCache preloaded(store, true);
    preloaded.waitForPreload();
    EXPECT_EQ(preloaded.featureFlags(), stored);

    // A failed preload only means the first read goes to the store.
    FeatureFlagsInMemoryCache empty(std::make_shared<FeatureFlagsUserDefaultsStore>(
                                        std::make_shared<UserDefaults>(dir / "other.json")),
                                    true);
    empty.waitForPreload();
    // The preload from the empty file finds nothing, so memory stays empty and a direct load
    // passes on the store's fetch error.
    EXPECT_FALSE(empty.featureFlags().has_value());
    EXPECT_THROW(empty.loadFeatureFlags(), FeatureFlagFetchError);
}

}  // namespace
}  // namespace tolvane

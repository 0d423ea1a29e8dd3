/*
 * Tests the feature-flag store that keeps one record in a JSON-file-backed defaults object. A
 * manual clock is installed as the current clock for each test, and records are dated from it, so
 * record age can be set to the exact second. The tests save and load through the store, and they
 * also read or write the defaults object directly to see what reached the file. Together they
 * cover the missing record, reloading after a restart, the one-hour freshness limit on load and
 * save, data that cannot be decoded, and a write that fails.
 */
#include "api/flags/feature_flags_user_defaults_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

class FeatureFlagsStoreTest : public ::testing::Test {
protected:
    // The store judges age by the current clock, so it must be this manual clock before any record
    // is made; TearDown uninstalls it so no later test sees a destroyed clock.
    void SetUp() override { setCurrentClock(&clock); }
    void TearDown() override { setCurrentClock(nullptr); }

    FeatureFlags recordMadeNow() const {
        // The record holds two flags of different value kinds and is dated at the clock's present
        // moment. Each test then moves the clock forward from this date.
        return FeatureFlags{{{FeatureFlagKey::macMachineLearningEnabled, FeatureFlagValue::boolean(true)},
                             {FeatureFlagKey::testDouble, FeatureFlagValue::number(0.25)}},
                            clock.now()};
    }

    // Members are initialised in declaration order, and each depends on the one before it: the
    // path needs the temp dir, the defaults need the path, and the store needs the defaults.
    // Reordering these lines would build from uninitialised members.
    ManualClock clock;
    test::TempDir dir;
    std::filesystem::path file = dir / "group.defaults.json";
    // Held as a shared pointer so the tests can inspect or write the same defaults object that the
    // store uses.
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(file);
    FeatureFlagsUserDefaultsStore store{defaults};
};

TEST_F(FeatureFlagsStoreTest, NothingStoredFails) {
    try {
        store.loadFeatureFlags();
        FAIL() << "loaded from empty defaults";
    } catch (const FeatureFlagFetchError& error) {
        EXPECT_EQ(error, FeatureFlagFetchError::userDefaults("Failed to find FeatureFlags in UserDefaults."));
    }
}

TEST_F(FeatureFlagsStoreTest, StoredRecordSurvivesARestart) {
    const auto record = recordMadeNow();
    // A successful save hands back the record it wrote, so the test can compare it with what it
    // passed in.
    EXPECT_EQ(store.saveFeatureFlags(record), record);

    // A new process: a new defaults object over the same file.
    FeatureFlagsUserDefaultsStore afterRestart{std::make_shared<UserDefaults>(file)};
    // The second store has no shared state with the first except the file, so an equal record
    // proves that the data was persisted.
    EXPECT_EQ(afterRestart.loadFeatureFlags(), record);
}

// Age is checked against the clock on each load: at 3599 s the record is returned, and one more
// second makes it exactly 3600 s old, which is stale. The stale error still carries the record.
TEST_F(FeatureFlagsStoreTest, RecordIsUsedUpTo3599SecondsAndStaleAt3600) {
    const auto record = recordMadeNow();
    store.saveFeatureFlags(record);
    clock.advanceSeconds(3599);
    EXPECT_EQ(store.loadFeatureFlags(), record);
    clock.advanceSeconds(1);
    try {
        store.loadFeatureFlags();
        FAIL() << "a record 3600 s old was used";
    } catch (const FeatureFlagFetchError& error) {
        EXPECT_EQ(error, FeatureFlagFetchError::stale("FeatureFlags in UserDefaults is stale.", record));
    }
    // A stale load reports the record but does not delete it.
    EXPECT_TRUE(defaults->contains("FeatureFlags"));  // left in place
}

TEST_F(FeatureFlagsStoreTest, UndecodableDataFails) {
    // These are three ways to fail: text that is not JSON, JSON of the wrong shape, and an object
    // carrying only a date. Each must give the same decode error.
    for (const std::string text : {"not json", "[1,2]", "{\"Date\": 1}"}) {
        // Raw bytes are written straight under the store's key, bypassing the save path and its
        // checks.
        defaults->setData("FeatureFlags", std::vector<std::uint8_t>(text.begin(), text.end()));
        try {
            store.loadFeatureFlags();
            FAIL() << text;
        } catch (const FeatureFlagFetchError& error) {
            EXPECT_EQ(error, FeatureFlagFetchError::decode("Failed to decode FeatureFlags from UserDefaults.")) << text;
        }
    }
}

TEST_F(FeatureFlagsStoreTest, StaleRecordIsNotSaved) {
    const auto old = recordMadeNow();
    // The record is now exactly 3600 s old, so save applies the same limit that load does.
    clock.advanceSeconds(3600);
    try {
        store.saveFeatureFlags(old);
        FAIL() << "saved a stale record";
    } catch (const FeatureFlagSaveError& error) {
        EXPECT_EQ(error.kind(), FeatureFlagSaveError::Kind::stale);
        EXPECT_EQ(error.record(), old);
        EXPECT_EQ(error.message(), "Attempt to save stale feature flags [" + old.description() + "] ignored.");
    }
    // A refused save writes nothing at all.
    EXPECT_FALSE(defaults->contains("FeatureFlags"));
}

TEST_F(FeatureFlagsStoreTest, FailedWriteIsReportedNotReturnedAsSaved) {
    // The defaults file cannot be written: its folder is a plain file.
    const auto blocker = dir / "blocker";
    // The temporary stream creates a regular file named "blocker", so a defaults path beneath it
    // can never be created.
    std::ofstream(blocker) << "x";
    FeatureFlagsUserDefaultsStore unwritable{std::make_shared<UserDefaults>(blocker / "group.defaults.json")};
    const auto record = recordMadeNow();
    try {
        unwritable.saveFeatureFlags(record);
        FAIL() << "a record that was not written was reported as saved";
    } catch (const FeatureFlagSaveError& error) {
        // The write failure is reported as its own error kind and is not treated as stale. The
        // message carries the record's description.
        EXPECT_EQ(error.kind(), FeatureFlagSaveError::Kind::userDefaults);
        EXPECT_EQ(error.message(), "Failed to write feature flags [" + record.description() + "] to UserDefaults.");
    }
}

}  // namespace
}  // namespace tolvane

// The keychain store over an in-memory secret store: one item per account
// key, dictionaries as JSON objects, "nothing stored" kept apart from "the
// store failed", and what gets logged.

#include "core/keychain/tq_keychain_store.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/keychain/keychain_test_support.h"
#include "platform/in_memory_secret_store.h"

namespace tolvane {
namespace {

using Key = TQKeychainStore::TQKeychainKey;

// secrets_ is declared before keychain_ because members are built in declaration order, and
// keychain_ is built from it. Each test gets a fresh store and its own log folder.
class TQKeychainStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecretStore> secrets_ = std::make_shared<InMemorySecretStore>();
    TQKeychainStore keychain_{"com.tolvane.test.app", secrets_};
    test::CapturedLog log_;
};

// The lookup is case-sensitive and refuses the empty name.
TEST(TQKeychainKeyTest, RawValuesAreTheAccountNames) {
    const std::pair<Key, std::string_view> cases[] = {
        {Key::identifier, "tolvaneIdentifier"}, {Key::login, "tolvaneLogin"}, {Key::tolvaneAppKeys, "tolvaneAppKeys"}};
    for (const auto& [key, raw] : cases) {
        EXPECT_EQ(TQKeychainStore::rawValue(key), raw);
        EXPECT_EQ(TQKeychainStore::keyFromRawValue(raw), key);
    }
    EXPECT_FALSE(TQKeychainStore::keyFromRawValue("TolvaneLogin").has_value());
    EXPECT_FALSE(TQKeychainStore::keyFromRawValue("").has_value());
}

// Writing the same key twice replaces the item, so three writes leave two items. The second
// write's whole dictionary replaces the first, not merged.
TEST_F(TQKeychainStoreTest, StoresOneItemPerKeyNamedByApplicationAndAccount) {
    ASSERT_TRUE(keychain_.set({{"tokenKey", "a"}}, Key::login).ok());
    ASSERT_TRUE(keychain_.set({{"tokenKey", "b"}, {"extra", 3}}, Key::login).ok());
    ASSERT_TRUE(keychain_.set({{"ifv", "X"}}, Key::identifier).ok());

    // A search by application attribute alone finds every key of this service; keychainQuery
    // narrows it to one account.
    auto items = secrets_->search({{kSecretApplicationAttribute, "com.tolvane.test.app"}});
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 2u);
    auto login = secrets_->search(keychain_.keychainQuery("tolvaneLogin"));
    ASSERT_EQ(login.value().size(), 1u);
    EXPECT_EQ(login.value()[0].attributes.at(kSecretAccountAttribute), "tolvaneLogin");

    auto read = keychain_.dictionary(Key::login);
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(*read.value(), (nlohmann::json{{"tokenKey", "b"}, {"extra", 3}}));
}

// Items are kept apart by bundle identifier. Another identifier reads a successful "nothing"
// rather than an error.
TEST_F(TQKeychainStoreTest, AnotherServiceNameSeesNothing) {
    ASSERT_TRUE(keychain_.set({{"tokenKey", "a"}}, Key::login).ok());
    TQKeychainStore other("com.tolvane.test.other", secrets_);
    auto read = other.dictionary(Key::login);
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().has_value());
}

TEST_F(TQKeychainStoreTest, AMissingItemReadsAsNothingAndLogsNothing) {
    auto read = keychain_.dictionary(Key::login);
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().has_value());
    // Reading a missing item succeeds with nothing, but removing one reports notFound. Neither is
    // logged.
    EXPECT_TRUE(keychain_.remove(Key::login).failedWith(SecretStoreErrorCode::notFound));
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(TQKeychainStoreTest, AValueThatIsNoDictionaryReadsAsNothingAndIsLogged) {
    for (const char* damaged : {"not json", "[\"a list\"]", "\"text\""}) {
        // storeData writes raw bytes, skipping set's own check that the value is a dictionary.
        ASSERT_TRUE(keychain_.storeData(damaged, "tolvaneLogin").ok());
        auto read = keychain_.dictionary(Key::login);
        ASSERT_TRUE(read.ok()) << damaged;
        EXPECT_FALSE(read.value().has_value()) << damaged;
    }
    // One error is logged per damaged value, and set itself refuses a JSON array.
    EXPECT_EQ(log_.defaultErrors().size(), 3u);
    EXPECT_FALSE(keychain_.set(nlohmann::json::array({"a"}), Key::login).ok());
}

TEST_F(TQKeychainStoreTest, AFailingStoreIsReportedAndLogged) {
    ASSERT_TRUE(keychain_.set({{"tokenKey", "old"}}, Key::login).ok());
    // From here every store call fails with the given code until it is cleared.
    secrets_->setFailure(SecretStoreErrorCode::locked);
    auto stored = keychain_.set({{"tokenKey", "new"}}, Key::login);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, SecretStoreErrorCode::locked);
    EXPECT_TRUE(keychain_.dictionary(Key::login).failedWith(SecretStoreErrorCode::locked));
    const auto errors = log_.defaultErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("tolvaneLogin"), std::string::npos);
    EXPECT_NE(errors[0].find("locked"), std::string::npos);
    // No log message may contain the value being written.
    for (const auto& message : errors) EXPECT_EQ(message.find("new"), std::string::npos) << message;

    secrets_->setFailure(std::nullopt);
    // The failed write left the old value in place.
    EXPECT_EQ(keychain_.dictionary(Key::login).value()->at("tokenKey"), "old");
}

TEST_F(TQKeychainStoreTest, AnUnreachableServiceIsLoggedOnceUntilItWorksAgain) {
    // The first failure after a working call is logged. Repeats of the same unavailability stay
    // silent until a call succeeds again.
    ASSERT_TRUE(keychain_.set({{"tokenKey", "a"}}, Key::login).ok());  // the service worked last
    secrets_->setFailure(SecretStoreErrorCode::serviceUnavailable);
    for (int read = 0; read < 3; ++read) {
        EXPECT_TRUE(keychain_.dictionary(Key::login).failedWith(SecretStoreErrorCode::serviceUnavailable));
    }
    EXPECT_EQ(log_.defaultErrors().size(), 1u);

    secrets_->setFailure(std::nullopt);
    ASSERT_TRUE(keychain_.set({{"tokenKey", "b"}}, Key::login).ok());
    secrets_->setFailure(SecretStoreErrorCode::serviceUnavailable);
    EXPECT_FALSE(keychain_.dictionary(Key::login).ok());
    const auto errors = log_.defaultErrors();
    ASSERT_EQ(errors.size(), 2u);
    // After the success, the next unavailability is logged afresh.
    EXPECT_NE(errors[1].find("not available"), std::string::npos) << errors[1];
}

TEST_F(TQKeychainStoreTest, WithoutABundleIdentifierNothingIsReadOrWritten) {
    TQKeychainStore nameless("", secrets_);
    EXPECT_FALSE(nameless.set({{"ifv", "X"}}, Key::identifier).ok());
    EXPECT_FALSE(nameless.dictionary(Key::identifier).ok());
    EXPECT_FALSE(nameless.remove(Key::login).ok());
    // With an empty identifier every operation fails before the store is called at all, though
    // errors are still logged.
    EXPECT_EQ(secrets_->storeCalls(), 0u);
    EXPECT_EQ(secrets_->lookupCalls(), 0u);
    EXPECT_FALSE(log_.defaultErrors().empty());
}

}  // namespace
}  // namespace tolvane

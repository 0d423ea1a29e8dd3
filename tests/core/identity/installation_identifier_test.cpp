// The installation identifier: made once, kept in the secret store, kept in
// memory when it cannot be saved and saved on a later read, and never
// written over an identifier that is already stored.

#include "core/identity/installation_identifier.h"

#include <memory>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uuid.h"
#include "core/keychain/keychain_test_support.h"
#include "core/keychain/tq_keychain_store.h"
#include "platform/in_memory_secret_store.h"

namespace tolvane {
namespace {

// The key under which the installation identifier is kept; stored() and store() use it with
// kService, so they see the same item the tests expect InstallationIdentifier to write, shaped as
// {"ifv": identifier}.
constexpr auto kIdentifierKey = TQKeychainStore::TQKeychainKey::identifier;
constexpr const char* kService = "com.tolvane.test.app";

// Accepts only the canonical 8-4-4-4-12 layout in upper-case hex, with version nibble 4 and
// variant nibble 8, 9, A or B. The regex is static, so it is compiled once.
bool isUpperCaseVersion4UUID(const std::string& text) {
    static const std::regex pattern("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    return std::regex_match(text, pattern);
}

class InstallationIdentifierTest : public ::testing::Test {
protected:
    // Builds a fresh TQKeychainStore over the shared secrets on each call, so the result is what
    // the store holds now and not anything an InstallationIdentifier keeps in memory.
    std::optional<KeychainDictionary> stored() const {
        return TQKeychainStore(kService, secrets_).dictionary(kIdentifierKey).value();
    }
    // Each call adds one to secrets_->storeCalls(), which is why several tests expect a count of 1
    // as "only the set-up's". The ASSERT_TRUE leaves only this helper on failure, not the calling
    // test.
    void store(const KeychainDictionary& dictionary) {
        ASSERT_TRUE(TQKeychainStore(kService, secrets_).set(dictionary, kIdentifierKey).ok());
    }

    // Shared by the helpers and every InstallationIdentifier a test builds, so a second instance
    // plays the part of the next process reading the same store.
    std::shared_ptr<InMemorySecretStore> secrets_ = std::make_shared<InMemorySecretStore>();
    // Collects logged errors; the failed-save test counts one message in it.
    test::CapturedLog log_;
};

// Two calls giving different strings shows that each identifier is generated anew rather than
// fixed.
TEST(UUIDTest, RandomUUIDsAreUpperCaseVersion4AndDiffer) {
    const auto first = makeRandomUUIDString();
    EXPECT_TRUE(isUpperCaseVersion4UUID(first)) << first;
    EXPECT_NE(first, makeRandomUUIDString());
}

// The first value() makes and saves the identifier with one store call. Later value() calls and a
// new instance reading it back write nothing, so the count stays 1.
TEST_F(InstallationIdentifierTest, IsMadeOnceStoredAndFoundAgainByTheNextProcess) {
    InstallationIdentifier installation(kService, secrets_);
    const auto identifier = installation.value();
    EXPECT_TRUE(isUpperCaseVersion4UUID(identifier)) << identifier;
    EXPECT_EQ(installation.value(), identifier);
    EXPECT_EQ(stored(), (nlohmann::json{{"ifv", identifier}}));
    EXPECT_EQ(secrets_->storeCalls(), 1u);

    InstallationIdentifier nextProcess(kService, secrets_);
    EXPECT_EQ(nextProcess.value(), identifier);
    EXPECT_EQ(secrets_->storeCalls(), 1u);
}

// An existing text value is returned unchanged, even though it is not a UUID.
TEST_F(InstallationIdentifierTest, AStoredIdentifierIsUsedAsItIs) {
    store({{"ifv", "stored-before"}});
    EXPECT_EQ(InstallationIdentifier(kService, secrets_).value(), "stored-before");
    EXPECT_EQ(secrets_->storeCalls(), 1u);  // only the set-up's
}

TEST_F(InstallationIdentifierTest, AnItemWithoutATextIdentifierIsReplaced) {
    // Three unusable items: the key is missing, the value is a number, or the value is null. The
    // same store is reused, so each pass writes over the previous pass's identifier.
    const KeychainDictionary unusable[] = {{{"other", "x"}}, {{"ifv", 12}}, {{"ifv", nullptr}}};
    for (const auto& dictionary : unusable) {
        store(dictionary);
        const auto identifier = InstallationIdentifier(kService, secrets_).value();
        EXPECT_TRUE(isUpperCaseVersion4UUID(identifier)) << dictionary.dump();
        EXPECT_EQ(stored(), (nlohmann::json{{"ifv", identifier}})) << dictionary.dump();
    }
}

// The locked store refuses writes, so all three value() calls return the same in-memory
// identifier, and the error is logged once rather than once per call. After the failure is
// cleared, the next value() saves that same identifier.
TEST_F(InstallationIdentifierTest, AFailedSaveKeepsTheIdentifierAndSavesItOnALaterRead) {
    secrets_->setWriteFailure(SecretStoreErrorCode::locked);
    InstallationIdentifier installation(kService, secrets_);
    const auto identifier = installation.value();
    EXPECT_EQ(installation.value(), identifier);
    EXPECT_EQ(installation.value(), identifier);
    EXPECT_FALSE(stored().has_value());
    const auto errors = log_.defaultErrors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Failed to save installation ID to keychain."), 1);

    secrets_->setWriteFailure(std::nullopt);
    EXPECT_EQ(installation.value(), identifier);
    EXPECT_EQ(stored(), (nlohmann::json{{"ifv", identifier}}));
    EXPECT_EQ(InstallationIdentifier(kService, secrets_).value(), identifier);
}

// Two zero-length waits make three lookups in all: 1 + kNoWaits.size() = 3.
const std::vector<std::chrono::milliseconds> kNoWaits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

// The store fails every call, so whether an identifier exists is unknown. A provisional one is
// made but never written, and an identifier stored later replaces it on the next value().
TEST_F(InstallationIdentifierTest, AnIdentifierStoredMeanwhileIsNeverWrittenOverAndTakesOver) {
    secrets_->setFailure(SecretStoreErrorCode::serviceUnavailable);
    InstallationIdentifier installation(kService, secrets_, kNoWaits);
    const auto provisional = installation.value();
    EXPECT_TRUE(isUpperCaseVersion4UUID(provisional));
    EXPECT_EQ(secrets_->storeCalls(), 0u);  // unknown whether one is stored: nothing written
    EXPECT_EQ(secrets_->lookupCalls(), 1u + kNoWaits.size());  // asked again before making one

    secrets_->setFailure(std::nullopt);
    store({{"ifv", "from-another-process"}});
    EXPECT_EQ(installation.value(), "from-another-process");  // one installation, one identifier
    EXPECT_EQ(installation.value(), "from-another-process");
    EXPECT_EQ(stored(), (nlohmann::json{{"ifv", "from-another-process"}}));
    EXPECT_EQ(secrets_->storeCalls(), 1u);  // only the set-up's
}

TEST_F(InstallationIdentifierTest, AStoreThatFailsAtFirstIsAskedAgainBeforeANewIdentifierIsMade) {
    store({{"ifv", "stored-before"}});
    // Failing 1 lookup, then 2, stays within the three attempts, so the stored identifier is still
    // found.
    for (std::size_t failures : {std::size_t{1}, kNoWaits.size()}) {
        SCOPED_TRACE(failures);
        secrets_->failNextLookups(failures, SecretStoreErrorCode::serviceUnavailable);
        EXPECT_EQ(InstallationIdentifier(kService, secrets_, kNoWaits).value(), "stored-before");
    }
    EXPECT_EQ(secrets_->storeCalls(), 1u);  // only the set-up's

    // Failing longer than the retries: a provisional identifier, replaced
    // by the stored one as soon as the store answers.
    secrets_->failNextLookups(kNoWaits.size() + 1, SecretStoreErrorCode::serviceUnavailable);
    InstallationIdentifier installation(kService, secrets_, kNoWaits);
    // Three failures use up every attempt, so the first value() returns a provisional identifier.
    // The next value() finds the store answering and switches to "stored-before".
    EXPECT_NE(installation.value(), "stored-before");
    EXPECT_EQ(installation.value(), "stored-before");
    EXPECT_EQ(stored(), (nlohmann::json{{"ifv", "stored-before"}}));
}

}  // namespace
}  // namespace tolvane

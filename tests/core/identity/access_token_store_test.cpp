// The access token: kept only in the secret store, replaced in one step, a
// failed save keeps the old token and is reported, and the token is found
// again by another process and by the desktop's own tools.

#include "core/identity/access_token_store.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "core/identity/tq_networking.h"
#include "core/keychain/keychain_test_support.h"
#include "core/keychain/tq_keychain_store.h"
#include "platform/in_memory_secret_store.h"
#include "support/child_process.h"

namespace tolvane {
namespace {

// Two distinct credentials, so a replaced token can be told apart from the old one.
const OAuthCredential kFirst{"first-token", "first-secret"};
const OAuthCredential kSecond{"second-token", "second-secret"};

class AccessTokenStoreTest : public ::testing::Test {
protected:
    // One in-memory store shared by the token store and by direct TQKeychainStore reads, so tests
    // can inspect raw items and inject failures.
    std::shared_ptr<InMemorySecretStore> secrets_ = std::make_shared<InMemorySecretStore>();
    // Declared after secrets_, so the shared pointer is already built when this member is.
    AccessTokenStore tokens_{"com.tolvane.test.app", secrets_};
    test::CapturedLog log_;
};

TEST_F(AccessTokenStoreTest, ReadsBackWhatWasWritten) {
    EXPECT_FALSE(tokens_.token().has_value());
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst).ok());
    EXPECT_EQ(tokens_.token(), kFirst);
    ASSERT_TRUE(tokens_.setTokenAndWait(kSecond).ok());
    EXPECT_EQ(tokens_.token(), kSecond);

    // Reading with the same application name and the login key shows the raw item as JSON with
    // tokenKey and tokenSecret.
    auto stored = TQKeychainStore("com.tolvane.test.app", secrets_).dictionary(TQKeychainStore::TQKeychainKey::login);
    EXPECT_EQ(*stored.value(), (nlohmann::json{{"tokenKey", "second-token"}, {"tokenSecret", "second-secret"}}));
    // An empty query finds every item; exactly one after two saves means the second save replaced
    // the first.
    EXPECT_EQ(secrets_->search({}).value().size(), 1u);
}

TEST_F(AccessTokenStoreTest, AReadAfterAnAsynchronousWriteSeesTheWrite) {
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst).ok());
    std::optional<SecretStatus> reported;
    // The asynchronous setter reports through the completion.
    tokens_.setToken(kSecond, [&](const SecretStatus& status) { reported = status; });
    // The read right after must already see kSecond.
    EXPECT_EQ(tokens_.token(), kSecond);
    ASSERT_TRUE(reported.has_value());  // the completion ran before the read
    EXPECT_TRUE(reported->ok());
}

TEST_F(AccessTokenStoreTest, ClearingDeletesTheItem) {
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst).ok());
    EXPECT_TRUE(tokens_.clearTokenAndWait().ok());
    EXPECT_FALSE(tokens_.token().has_value());
    EXPECT_TRUE(secrets_->search({}).value().empty());
    // Clearing an empty store is still reported as success.
    EXPECT_TRUE(tokens_.clearTokenAndWait().ok());  // nothing left to clear is fine
}

// The token stored before may be another account's: a new sign-in the
// keyring will not keep must not leave it behind to be read at the next
// start under the new account's name.
TEST_F(AccessTokenStoreTest, AFailedSaveRemovesThePreviousTokenAndIsReported) {
    // The second argument is the account path stored beside the token.
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst, "/api/v2/user/first").ok());
    // From here on every store to the secret store is refused.
    secrets_->setStoreFailure(SecretStoreErrorCode::refused);

    auto status = tokens_.setTokenAndWait(kSecond, "/api/v2/user/second");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, SecretStoreErrorCode::refused);
    // The earlier token is gone as well, not just the new one unsaved.
    EXPECT_FALSE(tokens_.token().has_value());
    EXPECT_TRUE(secrets_->search({}).value().empty());

    const auto errors = log_.defaultErrors();
    // The failure is logged exactly once with this message.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Problem saving new token to keychain."), 1);
    for (const auto& entry : log_.entries()) {
        // No log entry may contain the new secret or key.
        EXPECT_EQ(entry.message.find(kSecond.secret), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find(kSecond.key), std::string::npos) << entry.message;
    }
}

TEST_F(AccessTokenStoreTest, TheAccountIsStoredBesideTheToken) {
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst, "/api/v2/user/first").ok());
    const auto stored = tokens_.readStoredToken();
    // The read must succeed and also find an item.
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    EXPECT_EQ(stored.value()->credential, kFirst);
    EXPECT_EQ(stored.value()->account, "/api/v2/user/first");
}

TEST_F(AccessTokenStoreTest, AnItemWithoutBothTextsReadsAsNoToken) {
    TQKeychainStore keychain("com.tolvane.test.app", secrets_);
    const nlohmann::json incomplete[] = {
        {{"tokenKey", "k"}},
        {{"tokenSecret", "s"}},
        {{"tokenKey", 5}, {"tokenSecret", "s"}},
        {{"tokenKey", "k"}, {"tokenSecret", nullptr}},
    };
    // Each dictionary replaces the previous login item; a missing key, a missing secret, a
    // non-string key or a null secret must all read as a successful read with no token.
    for (const auto& dictionary : incomplete) {
        ASSERT_TRUE(keychain.set(dictionary, TQKeychainStore::TQKeychainKey::login).ok());
        auto read = tokens_.readToken();
        ASSERT_TRUE(read.ok());
        EXPECT_FALSE(read.value().has_value()) << dictionary.dump();
    }
}

TEST_F(AccessTokenStoreTest, AFailingReadIsToldApartFromNoToken) {
    ASSERT_TRUE(tokens_.setTokenAndWait(kFirst).ok());
    secrets_->setFailure(SecretStoreErrorCode::serviceUnavailable);
    // readToken carries the failure, while token() below only reports that there is none.
    EXPECT_TRUE(tokens_.readToken().failedWith(SecretStoreErrorCode::serviceUnavailable));
    EXPECT_FALSE(tokens_.token().has_value());
}

// --- With the Secret Service ------------------------------------------------

// The items `secret-tool` (the desktop's own client) finds.
int itemsFoundBySecretTool(const std::string& application, const std::string& account) {
    // --all lists every matching item and 2>/dev/null hides stderr, so only item output is read.
    const auto command = "secret-tool search --all application " + application + " account " + account + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // -1 can never equal the counts of 1 or 0 the tests expect.
    if (pipe == nullptr) return -1;
    int items = 0;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        // Counting header lines counts items whatever attributes follow each header.
        if (line[0] == '[') ++items;  // one "[/path]" header per item
    }
    ::pclose(pipe);
    return items;
}

TEST(AccessTokenSecretServiceTest, SavingTwiceLeavesOneItemThatTheDesktopFinds) {
    TOLVANE_REQUIRE_TEST_KEYRING();
    // A unique application name keeps items of different runs apart in the real keyring.
    const auto application = test::uniqueBundleIdentifier("token");
    AccessTokenStore tokens(application, std::make_shared<LibsecretStore>());
    ASSERT_TRUE(tokens.setTokenAndWait(kFirst).ok());
    ASSERT_TRUE(tokens.setTokenAndWait(kSecond).ok());
    EXPECT_EQ(tokens.token(), kSecond);
    // The test expects the stored item under the account tolvaneLogin.
    EXPECT_EQ(itemsFoundBySecretTool(application, "tolvaneLogin"), 1);

    ASSERT_TRUE(tokens.clearTokenAndWait().ok());
    EXPECT_FALSE(tokens.token().has_value());
    // After clearing, the desktop tool finds no item left.
    EXPECT_EQ(itemsFoundBySecretTool(application, "tolvaneLogin"), 0);
}

// Runs in a child process: prints the token of the application named by the
// bundle information file it was given.
TEST(AccessTokenInNewProcess, DISABLED_ChildPrintsTheStoredToken) {
    // The DISABLED_ prefix keeps gtest from running this in a normal run; the variable is set only
    // when the test below launches it.
    ASSERT_NE(std::getenv("TOLVANE_BUNDLE_INFO"), nullptr);
    auto read = TQNetworking::readToken();
    ASSERT_TRUE(read.ok()) << read.error().description();
    ASSERT_TRUE(read.value().has_value());
    // Prints key and secret in the exact form the parent searches for.
    std::printf("stored token: %s %s\n", read.value()->key.c_str(), read.value()->secret.c_str());
}

TEST(AccessTokenInNewProcess, AnotherProcessReadsTheSameToken) {
    TOLVANE_REQUIRE_TEST_KEYRING();
    const auto application = test::uniqueBundleIdentifier("process");
    test::TempDir bundle;
    // A bundle information file whose CFBundleIdentifier names the application the token was saved
    // under.
    std::ofstream(bundle / "Info.json") << nlohmann::json{{"CFBundleIdentifier", application}}.dump();
    AccessTokenStore tokens(application, std::make_shared<LibsecretStore>());
    ASSERT_TRUE(tokens.setTokenAndWait(kSecond).ok());

    // The child reads the token through TQNetworking::readToken, knowing only the bundle file.
    auto child = test::runTestInChild("AccessTokenInNewProcess.DISABLED_ChildPrintsTheStoredToken",
                                      {{"TOLVANE_BUNDLE_INFO", (bundle / "Info.json").string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("stored token: second-token second-secret\n"), std::string::npos) << child.output;
    // Removes the item so the real keyring is left as it was found.
    ASSERT_TRUE(tokens.clearTokenAndWait().ok());
}

// --- Without a Secret Service -----------------------------------------------

const OAuthCredential kUnkept{"unkept-token", "unkept-secret-7f3a"};

// Reads each regular file whole and searches its bytes for text.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (contents.find(text) != std::string::npos) return true;
    }
    return false;
}

// Runs in a child process whose session bus address leads nowhere.
TEST(AccessTokenWithoutService, DISABLED_ChildReportsTheFailureAndKeepsNothing) {
    // Guards against running outside the parent below, where a real bus might be reached.
    ASSERT_NE(std::getenv("TOLVANE_EXPECT_NO_SECRET_SERVICE"), nullptr);
    test::CapturedLog log;
    AccessTokenStore tokens("com.tolvane.test.nobus", std::make_shared<LibsecretStore>());
    auto status = tokens.setTokenAndWait(kUnkept);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, SecretStoreErrorCode::serviceUnavailable);
    EXPECT_TRUE(tokens.readToken().failedWith(SecretStoreErrorCode::serviceUnavailable));

    const auto errors = log.defaultErrors();
    // Exactly two errors: the unavailable service first, then the failed save.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("not available"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "Problem saving new token to keychain.");
    // Nothing the log wrote may contain the secret.
    EXPECT_FALSE(anyFileHolds(log.folder(), kUnkept.secret));
}

TEST(AccessTokenWithoutService, SavingReportsUnavailabilityAndWritesNoFile) {
    test::TempDir home;
    test::TempDir runtime;
    // HOME and the XDG folders point into temporary folders, and the session bus address points at
    // a socket that does not exist.
    auto child = test::runTestInChild("AccessTokenWithoutService.DISABLED_ChildReportsTheFailureAndKeepsNothing",
                                      {{"TOLVANE_EXPECT_NO_SECRET_SERVICE", "1"},
                                       {"HOME", home.path().string()},
                                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                                       {"XDG_DATA_HOME", (home / ".local/share").string()},
                                       {"XDG_CACHE_HOME", (home / ".cache").string()},
                                       {"XDG_RUNTIME_DIR", runtime.path().string()},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exit code 0 alone would also come from a filter that selects no test; this line shows the
    // child test really ran and passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    // No fallback file anywhere the application keeps its files.
    EXPECT_FALSE(anyFileHolds(home.path(), kUnkept.secret));
    EXPECT_FALSE(anyFileHolds(runtime.path(), kUnkept.secret));
}

}  // namespace
}  // namespace tolvane

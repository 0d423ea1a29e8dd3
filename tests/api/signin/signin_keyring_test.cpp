// A signed-in account's token goes into the Secret Service and serves the
// next signed request from there.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "core/identity/tq_networking.h"
#include "platform/bundle_info.h"
#include "signin_test_support.h"

namespace tolvane::test {
namespace {

class SignInKeyring : public SigninStandinTest {
protected:
    void SetUp() override {
        if (std::getenv("TOLVANE_TEST_KEYRING") == nullptr) {
            GTEST_SKIP() << "needs the test keyring (run under scripts/with-test-keyring.sh)";
        }
        // Tests share one keyring: keep this process's token under a service of its own.
        nlohmann::json keys = mainBundle().keys();
        std::random_device device;
        keys["CFBundleIdentifier"] = "com.tolvane.test.signin." + std::to_string(device()) + std::to_string(device());
        setMainBundle(BundleInfo(keys));
        SigninStandinTest::SetUp();
    }
    void TearDown() override {
        if (std::getenv("TOLVANE_TEST_KEYRING") != nullptr) TQNetworking::clearTokenAndWait();
        SigninStandinTest::TearDown();
    }
};

TEST_F(SignInKeyring, AccessTokenIsStoredReadBackAndSignsTheNextRequest) {
    area->addAccount({.email = "ida@example.com", .password = "pw", .oneTimeCode = "1234"});
    const auto result = login("ida@example.com", "pw", "1234");
    ASSERT_TRUE(result.ok()) << describe(result.error());
    const OAuthCredential accessToken = *result.value().authenticatedCredentials;

    ASSERT_TRUE(TQNetworking::setTokenAndWait(accessToken).ok());
    EXPECT_EQ(TQNetworking::token(), accessToken);

    // Builders now read the stored token: the next call is signed with it,
    // and the stand-in accepts the signature, so the secret came back intact.
    TQAPI::setStoredTokenSourceForTesting(nullptr);
    const auto hasPassword =
        await<bool>([](auto done) { TQAPI::accountHasPassword("ida@example.com", std::move(done)); });
    ASSERT_TRUE(hasPassword.ok()) << describe(hasPassword.error());
    EXPECT_TRUE(hasPassword.value());
    const auto sent = standin.server().requests("/api/v2/user!loginoptions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].signed_ && sent[0].signatureValid);
    EXPECT_EQ(sent[0].oauthToken, accessToken.key);
}

}  // namespace
}  // namespace tolvane::test

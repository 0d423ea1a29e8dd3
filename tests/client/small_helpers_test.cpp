// Percent-encoding, vocabulary, JSON reading, endpoint URLs and the consumer
// credential from configuration.
#include <gtest/gtest.h>

#include "client/session_manager.h"

#include "client/client_configuration.h"
#include "client/digest.h"
#include "client/percent_encoding.h"
#include "client/request_vocabulary.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/credentials.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Each pair must round-trip both ways, including the empty string and the UTF-8 bytes of "é".
TEST(PercentEncodingTest, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b&c=d", "a%20b%26c%3Dd"}, {"~-._", "~-._"}, {"+", "%2B"}, {"/", "%2F"}, {"\xC3\xA9", "%C3%A9"}, {"", ""}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(oauthPercentEncode(plain), encoded);
        EXPECT_EQ(oauthPercentDecode(encoded), plain);
    }
    // '+' is not read as a space, and a trailing lone '%' or a non-hex escape comes back
    // unchanged.
    EXPECT_EQ(oauthPercentDecode("a+b"), "a+b");
    EXPECT_EQ(oauthPercentDecode("100%"), "100%");
    EXPECT_EQ(oauthPercentDecode("%zz"), "%zz");
}

TEST(VocabularyTest, RawValues) {
    // Raw method names only match in exact uppercase.
    EXPECT_EQ(httpMethodFromRaw("PATCH"), HTTPMethod::Patch);
    EXPECT_FALSE(httpMethodFromRaw("patch"));
    EXPECT_FALSE(httpMethodFromRaw("Patch"));
    // A MIME type followed by parameters such as a charset is not recognised.
    EXPECT_FALSE(mimeTypeFromRaw("application/json; charset=utf-8"));
    EXPECT_FALSE(verbosityLevelFromRaw("0"));
    EXPECT_FALSE(verbosityLevelFromRaw("4"));
    EXPECT_EQ(TNSDKAPIRequestResponseOptions({}).rawValue(), 0u);
    // json and string together give raw value 3, so they take separate bits.
    EXPECT_EQ(TNSDKAPIRequestResponseOptions({TNSDKAPIRequestResponseOptions::json, TNSDKAPIRequestResponseOptions::string}).rawValue(), 3u);
    auto all = TNSDKAPIRequestResponseOptions::all();
    EXPECT_TRUE(all.contains(TNSDKAPIRequestResponseOptions::json) && all.contains(TNSDKAPIRequestResponseOptions::string));
    TNSDKAPIRequestResponseOptions options;
    // insert reports whether the option was newly added. remove reports false when the option was
    // absent.
    EXPECT_TRUE(options.insert(TNSDKAPIRequestResponseOptions::json));
    EXPECT_FALSE(options.insert(TNSDKAPIRequestResponseOptions::json));
    EXPECT_FALSE(options.remove(TNSDKAPIRequestResponseOptions::string));
    // A whole-valued double keeps its ".0" in query text.
    EXPECT_EQ(ParameterValue(1.0).queryText(), "1.0");
    EXPECT_EQ(ParameterValue(0.5).queryText(), "0.5");
    EXPECT_EQ(ParameterValue(-7).queryText(), "-7");
}

TEST(JSONDictionaryTest, OnlyObjects) {
    EXPECT_EQ(jsonDictionary(R"({"a":1})")->size(), 1u);
    // Only a JSON object counts. Arrays, scalars, null, empty text and malformed text all give no
    // dictionary.
    for (const char* other : {"[1]", "\"text\"", "3", "null", "", "{bad"}) EXPECT_FALSE(jsonDictionary(other)) << other;
    EXPECT_FALSE(hashAlgorithmFromRaw(6));
    EXPECT_EQ(hashAlgorithmFromRaw(2), HashAlgorithm::sha256);
    // An MD5 digest of empty input is 16 raw bytes.
    EXPECT_EQ(digest(HashAlgorithm::md5, "").size(), 16u);
}

class URLsTest : public ::testing::Test {
protected:
    // Swaps in a bundle with the given keys and reloads TolvaneURLs, whose values would otherwise
    // stay as they were.
    void use(nlohmann::json keys) {
        setMainBundle(BundleInfo(std::move(keys)));
        TolvaneURLs::reloadForTesting();
    }
    void TearDown() override {
        setMainBundle(previous_);
        TolvaneURLs::reloadForTesting();
    }
    // Captured when the fixture is constructed, before any test calls use, so TearDown puts back
    // the real bundle.
    BundleInfo previous_ = mainBundle();
};

TEST_F(URLsTest, EnvironmentIsInsideOnlyForTheExactText) {
    // "Inside" in a different case, another string and a non-string value all fall back to
    // production.
    for (const nlohmann::json& value : {nlohmann::json("Inside"), nlohmann::json("production"), nlohmann::json(1)}) {
        use({{"RUNTIME_ENVIRONMENT", value}});
        EXPECT_EQ(TolvaneURLs::environment(), TolvaneURLs::Environment::production);
    }
    use({{"RUNTIME_ENVIRONMENT", "inside"}, {"TOLVANE_INSIDE_DOMAIN", "dev.test"}, {"TOLVANE_INSIDE_PORT", 8443}});
    EXPECT_EQ(TolvaneURLs::environment(), TolvaneURLs::Environment::inside);
    // The host is "api." plus the domain, and the port is appended when one is configured.
    EXPECT_EQ(TolvaneURLs::apiV2Base(), "https://api.dev.test:8443/api/v2");
    EXPECT_EQ(TolvaneURLs::accessTokenURL(), "https://api.dev.test:8443/services/oauth/1.0a/getAccessToken");
}

TEST_F(URLsTest, ResourceURLs) {
    // Empty keys select the default environment.
    use({});
    const std::string base = TolvaneURLs::apiV2Base();
    // The identifier follows the type after '/', and the action follows after '!'. Without an
    // identifier the action attaches straight to the type.
    EXPECT_EQ(TolvaneURLs::apiV2URL("user", "abc", "uploadlimits"), base + "/user/abc!uploadlimits");
    EXPECT_EQ(TolvaneURLs::apiV2URL("user", std::nullopt, "uploadlimits"), base + "/user!uploadlimits");
    // An empty type yields only the base, dropping the identifier.
    EXPECT_EQ(TolvaneURLs::apiV2URL("", "abc", std::nullopt), base);
    // A type containing a space is dropped together with its identifier, leaving only the action.
    EXPECT_EQ(TolvaneURLs::apiV2URL("my user", "abc", "act"), base + "!act");
    EXPECT_EQ(TolvaneURLs::apiURL("api/v2"), TolvaneURLs::apiURL("/api/v2"));
    // A leading slash is optional, and an empty path gives the base plus "/".
    EXPECT_EQ(TolvaneURLs::apiURL(""), TolvaneURLs::apiBase() + "/");
}

TEST_F(URLsTest, CredentialsFollowTheEnvironmentWithoutFallback) {
    const nlohmann::json production = {{"TN_API_CONSUMER_KEY", "k"}, {"TN_API_CONSUMER_SECRET", "s"}};
    use({{"RUNTIME_ENVIRONMENT", "inside"}});
    // In the inside environment, production-named keys are not used as a fallback.
    EXPECT_FALSE(TNCredentials::decode(production));
    // "INSIDE" is not the exact text, so it counts as production and the production keys decode.
    use({{"RUNTIME_ENVIRONMENT", "INSIDE"}});
    EXPECT_EQ(TNCredentials::decode(production), (TNCredentials{"k", "s"}));
    // Whatever encode writes for the current environment, decode must read back.
    for (const char* environment : {"inside", "production"}) {
        use({{"RUNTIME_ENVIRONMENT", environment}});
        nlohmann::json encoded;
        ASSERT_TRUE((TNCredentials{"key", "secret"}).encode(encoded));
        EXPECT_EQ(TNCredentials::decode(encoded), (TNCredentials{"key", "secret"}));
    }
    // A non-string key is refused even when the secret is present.
    EXPECT_FALSE(TNCredentials::decode({{"TN_API_CONSUMER_KEY", 1}, {"TN_API_CONSUMER_SECRET", "s"}}));
}

TEST_F(URLsTest, ClientCredentialInstalledFromConfigurationOrRefused) {
    // Saved so the process-wide credential can be restored at the end.
    auto previous = TolvaneSDK::clientCredential();
    // An empty variable does not override the bundle's key.
    test::ScopedEnv noKey("TN_API_CONSUMER_KEY", "");
    use({{"TN_API_CONSUMER_KEY", "bundle-key"}, {"TN_API_CONSUMER_SECRET", "bundle-secret"}});
    ASSERT_TRUE(installClientCredentialFromConfiguration());
    EXPECT_EQ(TolvaneSDK::clientCredential(), (OAuthCredential{"bundle-key", "bundle-secret"}));
    {
        test::ScopedEnv key("TN_API_CONSUMER_KEY", "env-key");
        ASSERT_TRUE(installClientCredentialFromConfiguration());
        // A non-empty variable replaces only the key. The secret still comes from the bundle.
        EXPECT_EQ(TolvaneSDK::clientCredential(), (OAuthCredential{"env-key", "bundle-secret"}));
    }
    TolvaneSDK::setClientCredential(std::nullopt);
    use({{"TN_API_CONSUMER_KEY", "bundle-key"}});
    // A key with no secret is refused, and no credential is installed.
    EXPECT_FALSE(installClientCredentialFromConfiguration());
    EXPECT_FALSE(TolvaneSDK::clientCredential());
    TolvaneSDK::setClientCredential(previous);
}

TEST_F(URLsTest, ACAFileIsTrustedInTheInternalEnvironmentOnly) {
    struct Case {
        const char* environment;
        const char* fromVariable;
        const char* fromKeys;
        std::optional<std::filesystem::path> trusted;
    };
    const Case cases[] = {
        {"production", "/tmp/evil-ca.pem", "", std::nullopt},
        {"production", "", "/tmp/evil-ca.pem", std::nullopt},
        {"inside", "/tmp/variable-ca.pem", "/tmp/keys-ca.pem", std::filesystem::path("/tmp/variable-ca.pem")},
        {"inside", "", "/tmp/keys-ca.pem", std::filesystem::path("/tmp/keys-ca.pem")},
        {"inside", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Labels each failure with its case, since all cases share one test.
        SCOPED_TRACE(std::string(c.environment) + " " + c.fromVariable + " " + c.fromKeys);
        // Declared inside the loop, so each case restores the variable before the next one sets
        // it.
        test::ScopedEnv variable("TOLVANE_CA_FILE", c.fromVariable);
        use({{"RUNTIME_ENVIRONMENT", c.environment}, {"TOLVANE_CA_FILE", c.fromKeys}});
        // A CA file is honoured only in the inside environment, where the variable wins over the
        // bundle key. With both empty there is none.
        EXPECT_EQ(URLSessionConfiguration::defaultConfiguration().caFile, c.trusted);
    }
}

}  // namespace
}  // namespace tolvane

/*
 * Checks request signing against a separate test-side computation. Each test installs a consumer
 * credential through the fixture and signs a URLRequest with signRequest. It then parses the
 * Authorization header into fields with authorizationFields and rebuilds the expected signature
 * with expectedSignature from the method, the base URL, the decoded parameters and those same
 * fields. Because the header's own fields, nonce included, feed the rebuild, nothing about them
 * has to be fixed in advance. A last test runs hmac and the test helper against fixed key, message
 * and hex vectors.
 */
#include "client/oauth_signing.h"

#include <gtest/gtest.h>

#include "client/tolvane_sdk.h"
#include "client/digest.h"
#include "signing_test_support.h"
#include <fmt/format.h>

namespace tolvane {
namespace {

using test::authorizationFields;
using test::decodePercent;
using test::expectedSignature;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class SigningTest : public ::testing::Test {
protected:
    // The credential in place before the test is saved first so that TearDown can restore it,
    // since the credential is process-wide and would otherwise leak into other tests.
    void SetUp() override {
        previous_ = TolvaneSDK::clientCredential();
        TolvaneSDK::setClientCredential(OAuthCredential{"consumer key", "consumer/secret"});
    }
    void TearDown() override { TolvaneSDK::setClientCredential(previous_); }
    // This may be empty when no credential was installed, in which case TearDown installs nullopt
    // again.
    std::optional<OAuthCredential> previous_;
};

struct SigningCase {
    const char* name;
    std::string method;
    std::string url;
    std::optional<std::string> contentType;
    std::optional<std::string> body;
    // The URL the signature base uses, as these cases show: the query is dropped, a bare trailing
    // "?" is dropped, and an explicit port is kept.
    std::string baseURL;
    Pairs signedParameters;  // decoded, besides the protocol ones
};

TEST_F(SigningTest, SignatureMatchesAnIndependentComputation) {
    // Each case lists the decoded pairs that must be signed, and expectedSignature encodes and
    // sorts them itself, so any difference in parsing, sorting or encoding inside signRequest
    // shows up as a mismatch. Only a Content-Type that is exactly the form type adds body pairs: a
    // JSON body adds none, and neither does the form type with a charset.
    const std::vector<SigningCase> cases = {
        {"no query", "GET", "https://api.example.test/api/v2/user", {}, {}, "https://api.example.test/api/v2/user", {}},
        {"trailing question mark", "GET", "https://api.example.test/x?", {}, {}, "https://api.example.test/x", {}},
        {"whole pair texts are sorted", "GET", "https://api.example.test/x?a=y&a1=x", {}, {},
         "https://api.example.test/x", {{"a", "y"}, {"a1", "x"}}},
        {"plus is a plus", "GET", "https://api.example.test/x?q=a+b&r=a%2Bb", {}, {}, "https://api.example.test/x",
         {{"q", "a+b"}, {"r", "a+b"}}},
        {"non-ASCII by UTF-8 bytes", "GET", "https://api.example.test/x?n=%C3%A9t%C3%A9", {}, {},
         "https://api.example.test/x", {{"n", "\xC3\xA9t\xC3\xA9"}}},
        {"duplicate names both kept", "GET", "https://api.example.test/x?a=2&a=1", {}, {}, "https://api.example.test/x",
         {{"a", "2"}, {"a", "1"}}},
        {"port kept in base URL", "DELETE", "https://api.example.test:8443/x?k=v", {}, {},
         "https://api.example.test:8443/x", {{"k", "v"}}},
        {"form body is signed", "POST", "https://api.example.test/x?k=v", "application/x-www-form-urlencoded",
         "Email=a%40b.test&Password=p%26w", "https://api.example.test/x",
         {{"k", "v"}, {"Email", "a@b.test"}, {"Password", "p&w"}}},
        {"JSON body is not signed", "POST", "https://api.example.test/x", "application/json", "{\"a\":1}",
         "https://api.example.test/x", {}},
        {"form type with charset is not form", "POST", "https://api.example.test/x",
         "application/x-www-form-urlencoded; charset=utf-8", "a=1", "https://api.example.test/x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest request;
        request.url = c.url;
        request.httpMethod = c.method;
        if (c.contentType) request.setValue(*c.contentType, "Content-Type");
        request.httpBody = c.body;
        // Without a token only the consumer secret keys the signature, so the token secret passed
        // to expectedSignature below is empty.
        ASSERT_TRUE(signRequest(request, std::nullopt));
        auto header = request.value(HeaderField::authorization);
        ASSERT_TRUE(header.has_value());
        auto fields = authorizationFields(*header);
        // The header carries the signature percent-encoded, so it is decoded before it is compared
        // with the helper's result.
        EXPECT_EQ(decodePercent(fields.at("oauth_signature")),
                  expectedSignature(c.method, c.baseURL, c.signedParameters, fields, "consumer/secret", ""));
        EXPECT_EQ(request.url, c.url);  // nothing but the header changes
    }
}

// With no token the header still names oauth_token with an empty value, and the signing key is the
// consumer secret followed by an ampersand and nothing after it.
TEST_F(SigningTest, WithoutTokenTheTokenIsEmptyAndTheKeyEndsWithAmpersand) {
    URLRequest request;
    request.url = "https://api.example.test/x?a1=x&a=y";
    ASSERT_TRUE(signRequest(request, std::nullopt));
    const std::string header = *request.value("Authorization");
    EXPECT_TRUE(header.starts_with("OAuth realm=\"\", oauth_consumer_key=\"consumer%20key\", oauth_token=\"\", "));
    auto fields = authorizationFields(header);
    std::string base;
    // Passing &base makes the helper also hand back the signature base text it built, so the test
    // can look for pieces inside it.
    expectedSignature("GET", "https://api.example.test/x", {{"a1", "x"}, {"a", "y"}}, fields, "consumer/secret", "", &base);
    // "a1=x" sorts before "a=y" ("1" < "="); the empty token stays in the text.
    EXPECT_NE(base.find("a1%3Dx%26a%3Dy"), std::string::npos) << base;
    EXPECT_NE(base.find("oauth_token%3D%26"), std::string::npos) << base;
    EXPECT_EQ(fields.at("oauth_signature_method"), "HMAC-SHA1");
    EXPECT_EQ(fields.at("oauth_version"), "1.0");
    // Only the nonce's length is checked here, not its content.
    EXPECT_EQ(fields.at("oauth_nonce").size(), 36u);
}

// A plus in the query is a literal plus: it becomes %2B in the normalised pair, and that is
// encoded again to %252B when the pair enters the base text.
TEST_F(SigningTest, PlusEntersTheBaseTextDoublyEncoded) {
    URLRequest request;
    request.url = "https://api.example.test/x?q=a+b";
    ASSERT_TRUE(signRequest(request, std::nullopt));
    std::string base;
    expectedSignature("GET", "https://api.example.test/x", {{"q", "a+b"}}, authorizationFields(*request.value("Authorization")),
                      "consumer/secret", "", &base);
    EXPECT_NE(base.find("q%3Da%252Bb"), std::string::npos) << base;
}

TEST_F(SigningTest, TokenSecretJoinsTheKeyAndTokenIsSent) {
    URLRequest request;
    request.url = "https://api.example.test/x";
    request.httpMethod = "PUT";
    // The token secret becomes the part of the key after the ampersand, and the token reaches the
    // header percent-encoded, its slash turned into %2F.
    ASSERT_TRUE(signRequest(request, OAuthCredential{"tok/en", "token secret"}));
    auto fields = authorizationFields(*request.value("Authorization"));
    EXPECT_EQ(fields.at("oauth_token"), "tok%2Fen");
    EXPECT_EQ(decodePercent(fields.at("oauth_signature")),
              expectedSignature("PUT", "https://api.example.test/x", {}, fields, "consumer/secret", "token secret"));
}

TEST_F(SigningTest, EverySigningUsesAFreshNonce) {
    URLRequest request;
    request.url = "https://api.example.test/x";
    ASSERT_TRUE(signRequest(request, std::nullopt));
    auto first = authorizationFields(*request.value("Authorization"));
    ASSERT_TRUE(signRequest(request, std::nullopt));
    auto second = authorizationFields(*request.value("Authorization"));
    EXPECT_NE(first.at("oauth_nonce"), second.at("oauth_nonce"));
    // Signing the same request twice leaves a single header entry, so signing again replaces
    // Authorization rather than appending a second one.
    EXPECT_EQ(request.headers.size(), 1u);  // replaced, not added
}

TEST_F(SigningTest, RefusesWithoutConsumerCredential) {
    // With the consumer credential removed, signing fails even though a token is given, and the
    // request is left without an Authorization header.
    TolvaneSDK::setClientCredential(std::nullopt);
    URLRequest request;
    request.url = "https://api.example.test/x";
    EXPECT_FALSE(signRequest(request, OAuthCredential{"t", "s"}));
    EXPECT_FALSE(request.value("Authorization").has_value());
}

TEST(HMACTest, RFC2202AndRFC2104Vectors) {
    struct Vector {
        std::string key, message, hex;
    };
    const std::vector<Vector> vectors = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& v : vectors) {
        // Each MAC's bytes are written as two lowercase hex digits apiece before being compared.
        // The vectors include a key longer than a block and an empty key with an empty message.
        auto mac = hmac(HashAlgorithm::sha1, v.key, v.message);
        std::string hex;
        for (auto byte : mac) hex += fmt::format("{:02x}", byte);
        EXPECT_EQ(hex, v.hex);
        EXPECT_EQ(test::hmacSha1Hex(v.key, v.message), v.hex);  // the test-side helper agrees too
    }
}

}  // namespace
}  // namespace tolvane

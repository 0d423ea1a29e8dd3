/*
 * Tests how TNSDKAPIRequest turns an endpoint and its settings into a wire request, and when it
 * refuses to build one: unsafe headers, fragments, schemes, query filtering and encoding, reserved
 * switches, API key versus token signing, body encoding by content type, and the unsigned form.
 * The client credential is process-wide state set through TolvaneSDK, so each test installs
 * "ck"/"cs" first and puts back whatever was there before. Tests that clear it, such as the last
 * one, would otherwise leave every later test with no credential. URLs are read back with the
 * test's own decoder, so an encoding mistake in the code under test cannot hide itself.
 */
#include "client/api_request.h"

#include <gtest/gtest.h>

#include "client/percent_encoding.h"
#include "client/tolvane_sdk.h"
#include "signing_test_support.h"

namespace tolvane {
namespace {

class APIRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = TolvaneSDK::clientCredential();
        TolvaneSDK::setClientCredential(OAuthCredential{"ck", "cs"});
    }
    void TearDown() override { TolvaneSDK::setClientCredential(previous_); }

    // Decoded query pairs of a URL, by the test's own decoder.
    static std::map<std::string, std::string> query(const std::string& url) {
        // Splits the query on '&' and each item on its first '=', so "x=1=2" reads as x → "1=2"; a
        // repeated name keeps only its last value in the map.
        std::map<std::string, std::string> pairs;
        auto q = url.find('?');
        if (q == std::string::npos) return pairs;
        std::string rest = url.substr(q + 1);
        std::size_t start = 0;
        // The "<=" also reads an empty item after a trailing '&', which then fails the '='
        // expectation below.
        while (start <= rest.size()) {
            auto end = rest.find('&', start);
            std::string item = rest.substr(start, end - start);
            auto eq = item.find('=');
            EXPECT_NE(eq, std::string::npos) << item;
            pairs[test::decodePercent(item.substr(0, eq))] = test::decodePercent(item.substr(eq + 1));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return pairs;
    }
    std::optional<OAuthCredential> previous_;
};

// Each case puts a CR, LF or NUL into the name or the value. One refusal marks the whole request:
// it keeps no headers and urlRequest() yields nothing, so a fresh request is made per case.
TEST_F(APIRequestTest, HeadersWithLineBreaksOrNULAreRefusedAndTheRequestIsNotBuilt) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Name", "a\r\nX-Injected: 1"},
             {"X-Name", "a\nb"},
             {"X-Name", std::string("a\0b", 3)},
             {"X-Name\r\nX-Injected", "1"},
             {std::string("X\0", 2), "1"}}) {
        auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, std::nullopt);
        ASSERT_TRUE(request);
        EXPECT_FALSE(request->setHeaderParameter(name, value)) << name << ": " << value;
        EXPECT_TRUE(request->hasRefusedHeader());
        EXPECT_TRUE(request->headerParameters().empty());
        EXPECT_FALSE(request->urlRequest());
    }
    // A colon or a tab inside a value is accepted and passes through unchanged.
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, std::nullopt);
    EXPECT_TRUE(request->setHeaderParameter("X-Name", "plain value: with colon\ttab"));
    ASSERT_TRUE(request->urlRequest());
    EXPECT_EQ(request->urlRequest()->value("X-Name"), "plain value: with colon\ttab");
}

// In the third endpoint the '?' comes after '#', so "y=2" belongs to the fragment and must not
// surface as a query pair.
TEST_F(APIRequestTest, AFragmentIsDroppedSoTheQueryStaysAQuery) {
    for (const std::string endpoint : {"https://api.example.test/a#part", "https://api.example.test/a?x=1#part",
                                       "https://api.example.test/a#part?y=2"}) {
        SCOPED_TRACE(endpoint);
        auto request = TNSDKAPIRequest::create(endpoint, HTTPMethod::Get, std::nullopt);
        ASSERT_TRUE(request);
        ASSERT_TRUE(request->addParameter({"q", ParameterValue("1")}));
        const auto url = request->urlRequest()->url;
        EXPECT_EQ(url.find('#'), std::string::npos) << url;
        EXPECT_TRUE(url.starts_with("https://api.example.test/a?")) << url;
        EXPECT_EQ(query(url)["q"], "1");
        EXPECT_EQ(query(url).count("y"), 0u);  // text after "#" was never part of the query
    }
}

TEST_F(APIRequestTest, SchemeRules) {
    struct Case {
        std::string endpoint;
        bool made;
        std::string base;
    };
    // Plain http becomes https and the base portion loses its query. An uppercase HTTPS is kept as
    // typed, a missing scheme gets https, and another scheme or an empty host gives no request at
    // all.
    const std::vector<Case> cases = {
        {"http://api.example.test/a?a=1", true, "https://api.example.test/a"},
        {"HTTPS://api.example.test/a", true, "HTTPS://api.example.test/a"},
        {"api.example.test/a", true, "https://api.example.test/a"},
        {"ftp://api.example.test/a", false, ""},
        {"https://", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        auto request = TNSDKAPIRequest::create(c.endpoint, HTTPMethod::Get, std::nullopt);
        ASSERT_EQ(request != nullptr, c.made);
        if (request) {
            EXPECT_EQ(request->originalBasePortion(), c.base);
        }
    }
}

// Of the eight pairs in the endpoint's query only three become parameters, the first named b. The
// rest include a reserved underscore name, a name-only item, a double '=', an empty name and an
// escaped name.
TEST_F(APIRequestTest, EndpointQueryKeepsOnlyUsableNamedPairs) {
    auto request = TNSDKAPIRequest::create(
        "https://api.example.test/a?_filter=a&b=2&lone&x=1=2&=v&a%20b=3&b=5&s=x%20y", HTTPMethod::Get, std::nullopt);
    ASSERT_TRUE(request);
    const auto& parameters = request->component().parameters;
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].key, "b");
    auto sent = query(request->urlRequest()->url);
    EXPECT_EQ(sent["b"], "5");  // held twice, sent once with its last value
    EXPECT_EQ(sent["s"], "x y");
    EXPECT_EQ(sent.count("_filter"), 0u);
    // The decoded value "x y" goes back out with %20, not '+', so the wire keeps the endpoint's
    // escapes.
    EXPECT_NE(request->urlRequest()->url.find("s=x%20y"), std::string::npos);  // same escapes on the wire
}

// The value carries '&', '=', '#', a space, '+' and a non-ASCII letter. Getting exactly two pairs
// back shows "admin" never became a pair of its own, and a null value is sent as a name with an
// empty value.
TEST_F(APIRequestTest, QueryNamesAndValuesAreEncodedSoNothingIsInjected) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, OAuthCredential{"t", "s"});
    ASSERT_TRUE(request->addParameter({"q", ParameterValue("x&admin=1#frag +é")}));
    ASSERT_TRUE(request->addParameter({"empty", std::nullopt}));
    auto url = request->urlRequest()->url;
    EXPECT_EQ(url.find(' '), std::string::npos);
    EXPECT_EQ(url.find('#'), std::string::npos);
    auto sent = query(url);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent["q"], "x&admin=1#frag +é");
    EXPECT_EQ(sent["empty"], "");
}

// Each switch maps to an underscore query parameter, and the filter URIs go as JSON in _config.
// With no token, the client key goes as APIKey and no Authorization header is added unless
// setRequireAuthHeader asks for one.
TEST_F(APIRequestTest, ReservedSwitchesAndAPIKey) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, std::nullopt);
    request->setExpandInline(true);
    request->setNoRedirect(true);
    request->setTiming(true);
    request->setVerbosity(VerbosityLevel::VerbosityLevel2);
    request->setResponseLevel("Full");
    request->addFilterURIs({"Album"});
    auto urlRequest = request->urlRequest();
    auto sent = query(urlRequest->url);
    EXPECT_EQ(sent["APIKey"], "ck");
    EXPECT_EQ(sent["_expandmethod"], "inline");
    EXPECT_EQ(sent["_noredirect"], "true");
    EXPECT_EQ(sent["_timing"], "true");
    EXPECT_EQ(sent["_verbosity"], "2");
    EXPECT_EQ(sent["_responseLevel"], "Full");
    EXPECT_EQ(nlohmann::json::parse(sent["_config"]), nlohmann::json({{"filteruri", {"Album"}}}));
    EXPECT_FALSE(urlRequest->value("Authorization"));

    request->setRequireAuthHeader(true);
    EXPECT_TRUE(request->urlRequest()->value("Authorization"));
    EXPECT_EQ(query(request->urlRequest()->url)["APIKey"], "ck");

    // A request with a token carries the Authorization header instead and leaves APIKey out.
    auto withToken = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, OAuthCredential{"t", "s"});
    EXPECT_EQ(query(withToken->urlRequest()->url).count("APIKey"), 0u);
    EXPECT_TRUE(withToken->urlRequest()->value("Authorization"));
}

// Body parameters build no body until a content type is set. Under form encoding true becomes
// "true", a space becomes %20 and '&' becomes %26, and Content-Length matches the body's size.
TEST_F(APIRequestTest, BodyRules) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Post, std::nullopt);
    request->setBodyParameter("a", ParameterValue(1));
    EXPECT_FALSE(request->urlRequest()->httpBody);  // parameters without a content type: no body

    request->setContentType(MIMEType::formURLEncoded);
    request->setBodyParameter("flag", ParameterValue(true));
    request->setBodyParameter("text", ParameterValue("a b&c"));
    request->setBodyParameter("day", ParameterValue(ParameterDate{WallTime(std::chrono::seconds(1'700'000'000))}));
    auto form = request->urlRequest();
    ASSERT_TRUE(form->httpBody);
    EXPECT_NE(form->httpBody->find("flag=true"), std::string::npos);
    EXPECT_NE(form->httpBody->find("text=a%20b%26c"), std::string::npos);
    // The date is written as a local calendar day; 1'700'000'000 s falls on the 14th or the 15th
    // depending on the zone, so only the shared prefix is checked.
    EXPECT_NE(form->httpBody->find("day=2023-11-1"), std::string::npos);  // 14 or 15 by the local zone
    EXPECT_EQ(form->value("Content-Length"), std::to_string(form->httpBody->size()));

    // Switching to JSON re-encodes every parameter held so far, and "day" carries its later value.
    request->setContentType(MIMEType::json);
    request->setBodyParameter("day", ParameterValue("today"));
    auto json = request->urlRequest();
    EXPECT_EQ(nlohmann::json::parse(*json->httpBody), nlohmann::json({{"a", 1}, {"flag", true}, {"text", "a b&c"}, {"day", "today"}}));

    // A raw body replaces the parameters and gets no Content-Length from the request.
    request->setBody(std::string("raw"));
    auto raw = request->urlRequest();
    EXPECT_EQ(raw->httpBody, "raw");
    EXPECT_FALSE(raw->value("Content-Length"));
}

// Under JSON a date parameter leaves the request bodiless, but it is still built and still signed.
TEST_F(APIRequestTest, JSONBodyWithADateGoesWithoutBody) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Post, OAuthCredential{"t", "s"});
    request->setContentType(MIMEType::json);
    request->setBodyParameter("day", ParameterValue(ParameterDate{WallTime()}));
    auto urlRequest = request->urlRequest();
    ASSERT_TRUE(urlRequest);
    EXPECT_FALSE(urlRequest->httpBody);
    EXPECT_TRUE(urlRequest->value("Authorization"));
}

// Empty names are refused for headers and body alike. A header parameter sets Content-Type only
// until setContentType or setAcceptType override it, and a null header value is sent as an empty
// one.
TEST_F(APIRequestTest, TypesOverrideHeaderParameters) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, std::nullopt);
    EXPECT_FALSE(request->setHeaderParameter("", "x"));
    EXPECT_FALSE(request->setBodyParameter("", ParameterValue("x")));
    request->setHeaderParameter("Content-Type", "text/plain");
    request->setHeaderParameter("X-Empty", std::nullopt);
    EXPECT_EQ(request->urlRequest()->value("Content-Type"), "text/plain");
    EXPECT_EQ(request->urlRequest()->value("X-Empty"), "");
    request->setContentType(MIMEType::json);
    request->setAcceptType(MIMEType::formURLEncoded);
    EXPECT_EQ(request->urlRequest()->value("Content-Type"), "application/json");
    EXPECT_EQ(request->urlRequest()->value("Accept"), "application/x-www-form-urlencoded");
}

// The unsigned form matches the signed one in URL, method and body and differs only by lacking
// Authorization. Once the client credential is cleared, neither form is produced.
TEST_F(APIRequestTest, TheUnsignedFormIsTheSameRequestWithoutItsSignature) {
    auto request = TNSDKAPIRequest::create("https://api.example.test/a?x=1", HTTPMethod::Post,
                                           OAuthCredential{"tk", "ts"});
    ASSERT_TRUE(request);
    request->addParameter({"name", ParameterValue("value")});
    auto signedRequest = request->urlRequest();
    auto unsignedRequest = request->unsignedURLRequest();
    ASSERT_TRUE(signedRequest);
    ASSERT_TRUE(unsignedRequest);
    EXPECT_TRUE(signedRequest->value("Authorization").has_value());
    EXPECT_FALSE(unsignedRequest->value("Authorization").has_value());
    EXPECT_EQ(unsignedRequest->url, signedRequest->url);
    EXPECT_EQ(unsignedRequest->httpMethod, signedRequest->httpMethod);
    EXPECT_EQ(unsignedRequest->httpBody, signedRequest->httpBody);

    // A request that could not be signed is not offered unsigned either.
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(request->urlRequest());
    EXPECT_FALSE(request->unsignedURLRequest());
}

// Without a client credential, create() itself returns nullptr rather than a request that could
// never be signed.
TEST_F(APIRequestTest, NoCredentialNoRequest) {
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_EQ(TNSDKAPIRequest::create("https://api.example.test/a", HTTPMethod::Get, std::nullopt), nullptr);
}

}  // namespace
}  // namespace tolvane

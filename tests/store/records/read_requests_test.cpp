// The read requests: addresses, query members and the expansion tree they
// ask the service for.
#include "store/records/read_requests.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Every request is signed with the stored token installed here, and TearDown removes the source so
// later tests do not sign with it.
class ReadRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TQAPI::setStoredTokenSourceForTesting([] { return OAuthCredential{"user-token", "user-secret"}; });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // Gathers the reserved parameters that have a query-text form, keyed by name; parameters
    // without text are left out.
    static std::map<std::string, std::string> query(const TQAPIRequestPtr& request) {
        std::map<std::string, std::string> members;
        for (const auto& [name, value] : request->reservedParameters()) {
            if (auto text = value.queryText()) members[name] = *text;
        }
        return members;
    }
    // at() throws when a request carries no _config, which fails the test outright.
    static json config(const TQAPIRequestPtr& request) { return json::parse(query(request).at("_config")); }

    testing::ScopedClientCredential credential;
};

// This is the size subtree both request kinds expect: three linked sizes, with LargestImage
// limited to ImageSizeSmall, the size the media record takes as the thumbnail.
const json kImageSizes = {{"filter", json::array()},
                          {"filteruri", {"ImageSizeCustom", "LargestImage", "VideoSMIL"}},
                          {"expand", {{"LargestImage", {{"multiargs", {{{"MaxSize", "ImageSizeSmall"}}}}}}}}};

TEST_F(ReadRequestsTest, AChildrenPageAsksForItsRangeAndTheHighlightTree) {
    // The arguments are the path, then start, then count. Start 201 with count 200 makes the query
    // values easy to tell apart.
    const auto request = makeChildrenPageRequest("/api/v2/node/r1", 201, 200);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->httpMethod(), HTTPMethod::Get);
    EXPECT_EQ(request->originalBasePortion(), TolvaneURLs::apiBase() + "/api/v2/node/r1!children");
    const auto members = query(request);
    EXPECT_EQ(members.at("count"), "200");
    EXPECT_EQ(members.at("start"), "201");
    EXPECT_EQ(members.at("_expandmethod"), "inline");
    const json expected = {
        {"filteruri", {"Album", "HighlightImage"}},
        {"expand",
         {{"HighlightImage", {{"filteruri", {"ImageMetadata", "ImageSizes"}}, {"expand", {{"ImageSizes", kImageSizes}}}}},
          {"Album", json::object()}}}};
    EXPECT_EQ(config(request), expected);
    // The built request carries the stored user token in its Authorization header.
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire && wire->value("Authorization"));
    EXPECT_NE(wire->value("Authorization")->find("oauth_token=\"user-token\""), std::string::npos);
}

// Requests built from identical arguments get distinct UIDs and compare unequal, so neither can
// replace the other.
TEST_F(ReadRequestsTest, EqualRequestsAreNeverMerged) {
    const auto first = makeChildrenPageRequest("/api/v2/node/r1", 1, 200);
    const auto second = makeChildrenPageRequest("/api/v2/node/r1", 1, 200);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->UID(), second->UID());
    EXPECT_FALSE(first->isEqual(*second));
}

// With no argument the request targets /api/v2!authuser. It expands the trial and both profile
// images, each with the same filter and size tree.
TEST_F(ReadRequestsTest, TheUserRequestAsksForTrialAndBothImages) {
    const auto request = makeAuthUserRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->originalBasePortion(), TolvaneURLs::apiBase() + "/api/v2!authuser");
    EXPECT_EQ(query(request).at("_expandmethod"), "inline");
    const json image = {{"filter",
                         {"CanEdit", "Date", "FileName", "Format", "FormattedValues", "Hidden", "ImageKey", "IsVideo",
                          "LastUpdated", "Uri", "WebUri"}},
                        {"filteruri", {"Image", "ImageMetadata", "ImageSizes"}},
                        {"expand", {{"ImageSizes", kImageSizes}}}};
    const json expected = {{"expand", {{"UserTrial", json::object()}, {"BioImage", image}, {"CoverImage", image}}}};
    EXPECT_EQ(config(request), expected);
    // A given path replaces the default address.
    EXPECT_EQ(makeAuthUserRequest("/api/v2/user/jo")->originalBasePortion(), TolvaneURLs::apiBase() + "/api/v2/user/jo");
}

// With metadata requested, an ImageMetadata expansion filtered to the two date fields is added,
// and it comes before ImageSizes in filteruri.
TEST_F(ReadRequestsTest, ImageSizesWithMetadataAddTheDateFields) {
    auto target = TNSDKAPIExpansion::create("Target");
    addImageSizesExpansion(*target, true);
    const auto rendered = target->component().configDictionary(false);
    ASSERT_TRUE(rendered);
    EXPECT_EQ((*rendered)["expand"]["ImageMetadata"], (json{{"filter", {"DateTimeCreated", "DateTimeModified"}}}));
    EXPECT_EQ((*rendered)["filteruri"], (json{"ImageMetadata", "ImageSizes"}));
}

// isServicePath and makeNodeRequest must agree. Only a path rooted at /api/v2 with no query,
// fragment, dot segments, spaces, doubled slash, host, line break or emptiness is accepted.
TEST_F(ReadRequestsTest, OnlyPlainServicePathsMakeRequests) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"/api/v2/node/Ab3-x", true},
        {"/api/v2!authuser", true},
        {"/api/v2/folder/user/jo/Trip-02", true},
        {"/api/v2/node/a?x=1", false},
        {"/api/v2/node/a#frag", false},
        {"/api/v2/node/../../oauth", false},
        {"/api/v2/node/a b", false},
        {"/api/v2//evil.example/x", false},
        {"@evil.example/api/v2", false},
        {"https://evil.example/api/v2/node/a", false},
        {"/api/v2/node/a\r\nX-Header: 1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isServicePath(c.path), c.accepted);
        EXPECT_EQ(static_cast<bool>(makeNodeRequest(c.path)), c.accepted);
    }
}

// Enumerators map to the service's names, including the X2 spelling for the larger sizes.
TEST_F(ReadRequestsTest, SizeNamesFollowTheServiceSpelling) {
    EXPECT_EQ(imageSizeName(ImageSize::tiny), "ImageSizeTiny");
    EXPECT_EQ(imageSizeName(ImageSize::small), "ImageSizeSmall");
    EXPECT_EQ(imageSizeName(ImageSize::x2Large), "ImageSizeX2Large");
    EXPECT_EQ(imageSizeName(ImageSize::original), "ImageSizeOriginal");
}

}  // namespace
}  // namespace tolvane

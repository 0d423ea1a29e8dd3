// The stand-in's duplicate search over real HTTPS: per file named in the
// request, the images of the searched gallery (of every gallery without a
// scope) whose MD5 and file name both match, in the order they were stored,
// gallery by gallery in the order of their node ids. The benches send ten
// thousand checks into one gallery, so the search looks images up instead
// of scanning them; these cases pin down that it answers as the scan did.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/api_request.h"
#include "client/session_manager.h"
#include "standin/routes_duplicates_presets.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

struct SearchCase {
    const char* name;
    const char* body;      // the request's JSON
    int status;            // the reply's status
    const char* matches;   // the reply's "Matches" (JSON), for a 200
};

const SearchCase kCases[] = {
    {"one match in the scope", R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/g1"})",
     200, R"({"f": [{"ImageURI": "/api/v2/image/A1-0", "FileName": "a.jpg"}]})"},
    {"same MD5 under another name is no match",
     R"({"Metadata": {"f": {"MD5": "m1", "FileName": "other.jpg"}}, "SearchScopeURI": "/api/v2/node/g1"})", 200,
     R"({"f": []})"},
    {"same name with another MD5 is no match",
     R"({"Metadata": {"f": {"MD5": "m9", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/g1"})", 200,
     R"({"f": []})"},
    {"repeated images in the order stored, deleted flag kept",
     R"({"Metadata": {"f": {"MD5": "m2", "FileName": "b.jpg"}}, "SearchScopeURI": "/api/v2/node/g1"})", 200,
     R"({"f": [{"ImageURI": "/api/v2/image/B1-0", "FileName": "b.jpg", "Deleted": true},
              {"ImageURI": "/api/v2/image/B2-0", "FileName": "b.jpg"},
              {"ImageURI": "/api/v2/image/B3-0", "FileName": "b.jpg", "Deleted": false}]})"},
    {"another gallery's image is outside the scope",
     R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/g2"})", 200,
     R"({"f": [{"ImageURI": "/api/v2/image/A2-0", "FileName": "a.jpg"}]})"},
    {"no scope searches every gallery by node id",
     R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}})", 200,
     R"({"f": [{"ImageURI": "/api/v2/image/A1-0", "FileName": "a.jpg"},
              {"ImageURI": "/api/v2/image/A2-0", "FileName": "a.jpg"},
              {"ImageURI": "/api/v2/image/A0-0", "FileName": "a.jpg"}]})"},
    {"several files at once, no-matches left out when asked",
     R"({"Metadata": {"x": {"MD5": "m1", "FileName": "a.jpg"}, "y": {"MD5": "m4", "FileName": "d.jpg"}},
        "ExcludeNoMatches": true, "SearchScopeURI": "/api/v2/node/g1"})",
     200, R"({"x": [{"ImageURI": "/api/v2/image/A1-0", "FileName": "a.jpg"}]})"},
    {"an MD5 that is no text matches nothing",
     R"({"Metadata": {"f": {"MD5": 12, "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/g1"})", 200,
     R"({"f": []})"},
    {"an empty gallery", R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/empty"})",
     200, R"({"f": []})"},
    {"an unknown gallery", R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/node/nope"})",
     404, nullptr},
    {"a scope that is no node", R"({"Metadata": {"f": {"MD5": "m1", "FileName": "a.jpg"}}, "SearchScopeURI": "/api/v2/album/g1"})",
     404, nullptr},
    {"a file without a name", R"({"Metadata": {"f": {"MD5": "m1"}}, "SearchScopeURI": "/api/v2/node/g1"})", 400, nullptr},
};

class StandinDuplicateSearchTest : public test::StandinTest {
protected:
    void SetUp() override {
        auto area = standin::duplicatesPresetsArea(standin.server());
        ASSERT_TRUE(area);
        area->addAlbum("empty");
        // "zz" gets its image before the last ones of "g1": without a scope
        // its match still comes after those of "g1" and "g2".
        area->addImage("g1", {"m1", "a.jpg", "/api/v2/image/A1-0", std::nullopt});
        area->addImage("g1", {"m2", "b.jpg", "/api/v2/image/B1-0", true});
        area->addImage("g2", {"m1", "a.jpg", "/api/v2/image/A2-0", std::nullopt});
        area->addImage("g1", {"m2", "b.jpg", "/api/v2/image/B2-0", std::nullopt});
        area->addImage("zz", {"m1", "a.jpg", "/api/v2/image/A0-0", std::nullopt});
        area->addImage("g1", {"m2", "b.jpg", "/api/v2/image/B3-0", false});
    }

    SessionResponse search(const std::string& body) {
        auto request = TNSDKAPIRequest::create(standin.apiURL("/api/v2/user/jo!imagesignature"), HTTPMethod::Post, token);
        EXPECT_TRUE(request);
        request->setBody(body);
        auto wire = request->urlRequest();
        EXPECT_TRUE(wire);
        std::promise<SessionResponse> done;
        auto future = done.get_future();
        manager.dataTask(*wire, std::nullopt, [&done](const SessionResponse& response) { done.set_value(response); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }

    OAuthCredential token = standin.issueToken();
    TNSDKSessionManager manager{standin.sessionConfiguration(), true};
};

TEST_F(StandinDuplicateSearchTest, AnswersEachCaseAsTheScanOfEveryImageDid) {
    for (const auto& search : kCases) {
        SCOPED_TRACE(search.name);
        const auto response = this->search(search.body);
        ASSERT_FALSE(response.error) << response.error->description();
        ASSERT_TRUE(response.urlResponse && response.responseData);
        EXPECT_EQ(response.urlResponse->statusCode, search.status) << *response.responseData;
        if (!search.matches) continue;
        const json reply = json::parse(*response.responseData, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << *response.responseData;
        EXPECT_EQ(reply["Response"]["ImageSignature"]["Matches"], json::parse(search.matches)) << *response.responseData;
    }
}

}  // namespace
}  // namespace tolvane

// The signed PUT of one upload: address, method, time-out, the headers in
// their order, and the names and destinations it refuses.

#include <gtest/gtest.h>

#include "api/tq_api_stored_token.h"
#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"
#include "core/user_agent.h"
#include "support/standin_fixture.h"
#include "transport/upload/upload_request.h"

namespace tolvane {
namespace {

using TQAPI::UploadError;
using TQAPI::UploadType;

// A fixed token, "tok", keeps the Authorization header predictable. TearDown removes the token
// source so it does not leak into later tests.
class UploadRequestTest : public test::StandinTest {
protected:
    void SetUp() override {
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>({"tok", "secret"}); });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // This returns the header names in request order; a repeated name would appear twice.
    static std::vector<std::string> names(const URLRequest& request) {
        std::vector<std::string> list;
        for (const auto& [name, value] : request.headers) list.push_back(name);
        return list;
    }
};

// The file name is percent-encoded in the URL ("a b/c.jpg" becomes a%20b%2Fc.jpg) but is sent
// unchanged in X-Tolv-FileName. There are five common headers, then the one target header, and
// Authorization comes last. The request has no body and a 300-second timeout.
TEST_F(UploadRequestTest, AManualUploadToANodeSendsExactlyItsHeadersInOrder) {
    auto built = TQAPI::makeUploadRequest(UploadDestination::node("/api/v2/node/abc"), "a b/c.jpg", UploadType::manual);
    ASSERT_TRUE(std::holds_alternative<URLRequest>(built));
    const auto& request = std::get<URLRequest>(built);
    EXPECT_EQ(request.httpMethod, "PUT");
    EXPECT_EQ(request.timeoutInterval, 300);
    EXPECT_EQ(request.url, TolvaneURLs::uploadBase() + "/a%20b%2Fc.jpg");
    EXPECT_FALSE(request.httpBody);
    EXPECT_EQ(names(request), (std::vector<std::string>{"X-Tolv-FileName", "X-Tolv-Version", "X-Tolv-ResponseType",
                                                        "X-Tolv-Uploader", "User-Agent", "X-Tolv-NodeUri",
                                                        "Authorization"}));
    EXPECT_EQ(request.value("X-Tolv-FileName"), "a b/c.jpg");
    EXPECT_EQ(request.value("X-Tolv-Version"), "v2");
    EXPECT_EQ(request.value("X-Tolv-ResponseType"), "JSON");
    EXPECT_EQ(request.value("X-Tolv-Uploader"), TQNetworking::userAgent());
    EXPECT_EQ(request.value("User-Agent"), TQNetworking::userAgent());
    EXPECT_EQ(request.value("X-Tolv-NodeUri"), "/api/v2/node/abc");
    // Only the token's presence in the OAuth header is checked, not the rest of its fields.
    EXPECT_NE(request.value("Authorization").value_or("").find("oauth_token=\"tok\""), std::string::npos);
}

// An automatic upload adds UploadType "Auto" and AlbumOverflow "1" between the common headers and
// the target, so here there are 9 headers instead of 7.
TEST_F(UploadRequestTest, AnAutomaticUploadReplacingAnImageAddsItsTwoHeadersBeforeTheTarget) {
    auto built = TQAPI::makeUploadRequest(UploadDestination::image("/api/v2/image/K-0"), "x.jpg", UploadType::automatic);
    ASSERT_TRUE(std::holds_alternative<URLRequest>(built));
    const auto& request = std::get<URLRequest>(built);
    EXPECT_EQ(names(request), (std::vector<std::string>{"X-Tolv-FileName", "X-Tolv-Version", "X-Tolv-ResponseType",
                                                        "X-Tolv-Uploader", "User-Agent", "X-Tolv-UploadType",
                                                        "X-Tolv-AlbumOverflow", "X-Tolv-ImageUri", "Authorization"}));
    EXPECT_EQ(request.value("X-Tolv-UploadType"), "Auto");
    EXPECT_EQ(request.value("X-Tolv-AlbumOverflow"), "1");
    EXPECT_EQ(request.value("X-Tolv-ImageUri"), "/api/v2/image/K-0");
}

// Target headers start at index 5, straight after the five common ones. An album allowed
// entanglement adds only its URI; an album without it also gets NoEntanglement "1". A system album
// sends its raw name, "Bio".
TEST_F(UploadRequestTest, EachDestinationSetsItsTargetHeader) {
    struct Case {
        UploadDestination destination;
        std::vector<std::pair<std::string, std::string>> target;
    };
    const Case cases[] = {
        {UploadDestination::album("/api/v2/album/A", true), {{"X-Tolv-AlbumUri", "/api/v2/album/A"}}},
        {UploadDestination::album("/api/v2/album/A", false),
         {{"X-Tolv-AlbumUri", "/api/v2/album/A"}, {"X-Tolv-NoEntanglement", "1"}}},
        {UploadDestination::systemAlbum(SystemAlbumType::bio), {{"X-Tolv-SystemAlbumType", "Bio"}}},
    };
    for (const auto& c : cases) {
        auto built = TQAPI::makeUploadRequest(c.destination, "x.jpg", UploadType::manual);
        ASSERT_TRUE(std::holds_alternative<URLRequest>(built));
        const auto& headers = std::get<URLRequest>(built).headers;
        // For example, the album without entanglement has 5 + 2 + 1 = 8 headers.
        ASSERT_EQ(headers.size(), 5 + c.target.size() + 1);
        for (std::size_t i = 0; i < c.target.size(); ++i) EXPECT_EQ(headers[5 + i], c.target[i]);
    }
}

// makeUploadRequest returns an UploadError instead of a request for these inputs: an empty file
// name, a name with CR/LF or LF, or one that is not UTF-8; an empty URI for each destination kind,
// reported by that kind; and a node URI that carries CR/LF.
TEST_F(UploadRequestTest, RefusesEmptyNamesAndURIsAndNamesThatWouldCarryHeaders) {
    struct Case {
        UploadDestination destination;
        std::string filename;
        UploadError error;
    };
    const Case cases[] = {
        {UploadDestination::node("/api/v2/node/abc"), "", UploadError::invalidDestinationFilename},
        {UploadDestination::node("/api/v2/node/abc"), "a.jpg\r\nX-Tolv-ImageUri: /api/v2/image/VICTIM-0",
         UploadError::invalidDestinationFilename},
        {UploadDestination::node("/api/v2/node/abc"), "a\n.jpg", UploadError::invalidDestinationFilename},
        {UploadDestination::node("/api/v2/node/abc"), "caf\xe9.jpg", UploadError::invalidDestinationFilename},
        {UploadDestination::node(""), "a.jpg", UploadError::invalidNodeUri},
        {UploadDestination::image(""), "a.jpg", UploadError::invalidImageUri},
        {UploadDestination::album("", true), "a.jpg", UploadError::invalidAlbumUri},
        {UploadDestination::node("/api/v2/node/abc\r\nX: y"), "a.jpg", UploadError::invalidNodeUri},
    };
    for (const auto& c : cases) {
        auto built = TQAPI::makeUploadRequest(c.destination, c.filename, UploadType::manual);
        // The file name is printed on failure so the case that went wrong can be seen.
        ASSERT_TRUE(std::holds_alternative<UploadError>(built)) << c.filename;
        EXPECT_EQ(std::get<UploadError>(built), c.error) << c.filename;
    }
}

}  // namespace
}  // namespace tolvane

#include "imagecache/remote_image_cache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "imagecache/remote_image_cache_fixture.h"
#include "standin/routes_images.h"

namespace tolvane::test {
namespace {

TEST_F(RemoteImageCacheTest, ALaterRequestIsAnsweredFromTheCache) {
    auto cache = makeCache(std::nullopt);
    request(*cache, imageURL("avatar.png"), 1);
    ASSERT_TRUE(waitForAnswers(1));
    request(*cache, imageURL("avatar.png"), 2);
    ASSERT_TRUE(waitForAnswers(2));

    // One server request for two answers shows the second was served from the cache.
    EXPECT_EQ(standin.server().requests("/standin/image/avatar.png").size(), 1u);
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.image) << answer.caller;
        EXPECT_EQ(answer.image->format, RemoteImageFormat::png);
        EXPECT_EQ(*answer.image->data, standin::standinPNG());
        EXPECT_FALSE(answer.error);
        EXPECT_TRUE(answer.onMainThread);
    }
}

TEST_F(RemoteImageCacheTest, TheDiskCopyAnswersANewInstanceWithoutTheNetwork) {
    {
        auto cache = makeCache(std::nullopt);
        request(*cache, imageURL("kept.png"), 1);
        ASSERT_TRUE(waitForAnswers(1));
        // flushForTesting runs before the first instance leaves scope. The second instance shares
        // the folder and answers without a second server request.
        cache->flushForTesting();
    }
    auto cache = makeCache(std::nullopt);
    request(*cache, imageURL("kept.png"), 2);
    ASSERT_TRUE(waitForAnswers(2));
    ASSERT_TRUE(answers[1].image);
    EXPECT_EQ(standin.server().requests("/standin/image/kept.png").size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "TNRemoteImageCache"));
}

// Replies that are no picture from a successful reply are never kept: the
// next request goes to the network again.
TEST_F(RemoteImageCacheTest, FailedRepliesAreNotKept) {
    struct Case {
        const char* path;
        bool reset;
    } cases[] = {{"/standin/image/missing.png", false},  // 404 with an HTML page
                 {"/standin/image/page.png", false},     // 200 with an HTML page
                 {"/standin/image/broken.png", true}};   // connection reset
    auto cache = makeCache(std::nullopt);
    for (const auto& c : cases) {
        // Clearing answers per case lets waitForAnswers(1) and (2) count only this case's answers.
        answers.clear();
        if (c.reset) standin.server().setFault(c.path, standin::Fault::resetConnection());
        const auto url = standin.apiURL(c.path);
        request(*cache, url, 1);
        ASSERT_TRUE(waitForAnswers(1)) << c.path;
        request(*cache, url, 2);
        ASSERT_TRUE(waitForAnswers(2)) << c.path;
        for (const auto& answer : answers) {
            EXPECT_FALSE(answer.image) << c.path;
            // HTTP replies that are not pictures give neither an image nor an error; only the
            // reset connection reports an error.
            EXPECT_EQ(answer.error.has_value(), c.reset) << c.path;
        }
        // Two server requests for one path show the failed reply was not kept.
        EXPECT_EQ(standin.server().requests(c.path).size(), 2u) << c.path;
    }
}

// The account's signature goes only to the service's own hosts; an avatar
// elsewhere gets the user agent and nothing else.
TEST_F(RemoteImageCacheTest, OnlyTheServiceHostsAreSigned) {
    const auto token = standin.issueToken();
    auto cache = makeCache(token);
    const std::string path = "/standin/image/face.png";
    struct Case {
        std::string url;
        bool signedExpected;
    } cases[] = {{standin.apiURL(path), true},
                 {"https://localhost:" + std::to_string(standin.port()) + path, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Requests are cleared so seen holds only this case's single request.
        standin.server().clearRequests();
        // The caller number i matches the index in answers, since one answer is added per case.
        request(*cache, cases[i].url, static_cast<int>(i));
        ASSERT_TRUE(waitForAnswers(i + 1)) << cases[i].url;
        EXPECT_TRUE(answers[i].image) << cases[i].url;
        const auto seen = standin.server().requests(path);
        ASSERT_EQ(seen.size(), 1u) << cases[i].url;
        EXPECT_EQ(seen[0].header("Authorization").has_value(), cases[i].signedExpected) << cases[i].url;
        if (cases[i].signedExpected) {
            EXPECT_TRUE(seen[0].signatureValid);
            EXPECT_EQ(seen[0].oauthToken, token.key);
        }
        // The User-Agent header is sent whether or not the request is signed.
        EXPECT_EQ(seen[0].header("User-Agent"), TQNetworking::userAgent());
    }
}

TEST_F(RemoteImageCacheTest, SignedOutRequestsCarryNoAuthorization) {
    auto cache = makeCache(std::nullopt);
    request(*cache, imageURL("anon.png"), 1);
    ASSERT_TRUE(waitForAnswers(1));
    const auto seen = standin.server().requests("/standin/image/anon.png");
    ASSERT_EQ(seen.size(), 1u);
    // With no token the request carries no Authorization header at all.
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_EQ(seen[0].header("User-Agent"), TQNetworking::userAgent());
}

TEST_F(RemoteImageCacheTest, AddressesThatAreNotHttpsGetAnErrorWithoutARequest) {
    auto cache = makeCache(std::nullopt);
    // Plain http, text that is no URL, a URL carrying CR LF and a header, and the empty string
    // must each answer badURL.
    const std::string urls[] = {"http://api.tolvane.localhost/standin/image/a.png", "not a url",
                                "https://api.tolvane.localhost/a.png\r\nX-Evil: 1", ""};
    for (const auto& url : urls) request(*cache, url, 0);
    ASSERT_TRUE(waitForAnswers(std::size(urls)));
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(answer.error->is(URLErrorCode::badURL));
    }
    // requests() with no path lists everything the server saw; empty means no address reached the
    // network.
    EXPECT_TRUE(standin.server().requests().empty());
}

}  // namespace
}  // namespace tolvane::test

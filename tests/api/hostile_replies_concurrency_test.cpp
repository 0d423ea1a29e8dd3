// Replies that a broken proxy, a captive portal or a hostile network may send,
// through the real request queue over HTTPS: each one ends in a clear error
// (or an absent value) for the caller, and the process goes on.
#include <chrono>
#include <future>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "api/flags/feature_flags_api_loader.h"
#include "api/limits/tq_api_upload_limits_provider.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_response_object.h"
#include "api/tq_api_stored_token.h"
#include "client/client_error.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using standin::Fault;

// The path whose reply each test replaces with a fault; expectQueueStillServes clears the faults
// so that this path echoes normally again.
const std::string kEchoPath = "/api/v2/standin/queue/hostile";

class HostileRepliesTest : public test::StandinTest {
protected:
    void SetUp() override {
        token = standin.issueToken();
        // The stored-token source returns the token issued in SetUp, so every queued request is
        // signed with it. TearDown resets the source so that it does not outlive the fixture.
        TQAPI::setStoredTokenSourceForTesting([this] { return std::optional<OAuthCredential>(token); });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // One exchange through `queue`; its response (bounded wait).
    TQAPIResponsePtr exchange(const std::shared_ptr<TQAPIManager>& queue, const std::string& path = kEchoPath) {
        // The promise turns the queue's callback into a value this thread can wait on. The wait is
        // limited to 30 s, so a hang fails the test and does not stall it.
        std::promise<TQAPIResponsePtr> answer;
        auto future = answer.get_future();
        queue->send(TQAPIRequest::create(standin.apiURL(path), HTTPMethod::Get, token), true,
                    [&answer](const TQAPIResponsePtr& response) { answer.set_value(response); });
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
    // The queue still answers an ordinary request afterwards.
    void expectQueueStillServes(const std::shared_ptr<TQAPIManager>& queue) {
        // Faults are cleared first, so any failure that follows comes from the queue's own state
        // and not from the server.
        standin.server().clearFaults();
        const auto response = exchange(queue);
        ASSERT_TRUE(response && response->httpResponse());
        EXPECT_EQ(response->httpResponse()->statusCode, 200);
        EXPECT_EQ(response->responseCode(), 200);
    }
    static std::string errorDescription(const TQAPIResponsePtr& response) {
        // Gives an empty string when there is no response, no error, or no "description" entry, so
        // callers can search the result without checking it first.
        if (!response || !response->error()) return {};
        const auto& info = response->error()->userInfo();
        const auto found = info.find("description");
        return found == info.end() ? std::string() : found->second;
    }

    OAuthCredential token;
};

TEST_F(HostileRepliesTest, ADeeplyNestedReplyIsNoJSONAndTheProviderAnswersNone) {
    // About 160 KB: parsed without recursion, but any copy or dump of it
    // would recurse 80,000 levels deep.
    auto queue = TQAPIManager::create(standin.sessionConfiguration());
    // The transport accepts the reply (status 200, and more than 160,000 bytes for 80,000 levels),
    // yet json() and responseCode() stay empty. The deep body is rejected at parse time, and no
    // exception escapes.
    standin.server().setFault(kEchoPath, Fault::deeplyNested(80000));
    const auto response = exchange(queue);
    ASSERT_TRUE(response && response->httpResponse());
    EXPECT_EQ(response->httpResponse()->statusCode, 200);
    EXPECT_TRUE(response->data() && response->data()->size() > 160000u);
    EXPECT_FALSE(response->json());
    EXPECT_FALSE(response->responseCode());

    // The same through a caller that reads and copies the reply.
    const std::string limitsPath = "/api/v2/user/ana!uploadlimits";
    standin.server().setFault(limitsPath, Fault::deeplyNested(80000));
    TQAPIUploadLimitsProvider provider(queue);
    std::promise<UploadLimitsPtr> limits;
    auto answered = limits.get_future();
    // The limits provider decodes from the same reply. The expected answer is nullptr: no limits,
    // and no crash.
    provider.uploadLimits("ana", [&limits](UploadLimitsPtr value) { limits.set_value(std::move(value)); });
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answered.get(), nullptr);
    expectQueueStillServes(queue);
}

TEST_F(HostileRepliesTest, AHugeReplyIsCutOffAtTheCapWithAClearError) {
    auto configuration = standin.sessionConfiguration();
    // 1024 × 1024 = 1048576, the exact byte count that the error description must name.
    configuration.maximumResponseBodyBytes = 1024 * 1024;  // small, to keep the test quick
    auto queue = TQAPIManager::create(configuration);
    // 200 MB streamed without a length: the client must end it itself.
    standin.server().setFault(kEchoPath, Fault::huge(200u * 1024 * 1024));
    const auto response = exchange(queue);
    ASSERT_TRUE(response && response->error());
    EXPECT_EQ(response->error()->type(), TQAPIErrorType::sessionError);
    EXPECT_NE(errorDescription(response).find("longer than 1048576 bytes"), std::string::npos)
        << errorDescription(response);
    // A body cut off at the cap is not passed on as if it were the reply.
    EXPECT_TRUE(!response->data() || response->data()->empty());  // no truncated body handed on
    EXPECT_FALSE(response->json());
    expectQueueStillServes(queue);
}

TEST_F(HostileRepliesTest, TheQueueHoldsJSONRepliesToTheirOwnLowerCap) {
    // The session's own cap (64 MiB, for replies other than JSON) is higher:
    // the queue lowers it, since a parsed reply costs many times its text.
    auto configuration = standin.sessionConfiguration();
    // The session cap must be higher than the JSON cap, so a failure at one byte over the JSON cap
    // can only come from the queue's own limit.
    ASSERT_GT(configuration.maximumResponseBodyBytes, kMaximumJSONReplyBytes);
    auto queue = TQAPIManager::create(configuration);
    standin.server().setFault(kEchoPath, Fault::huge(static_cast<std::size_t>(kMaximumJSONReplyBytes) + 1));
    const auto response = exchange(queue);
    ASSERT_TRUE(response && response->error());
    EXPECT_NE(errorDescription(response).find("longer than " + std::to_string(kMaximumJSONReplyBytes) + " bytes"),
              std::string::npos)
        << errorDescription(response);
    EXPECT_FALSE(response->json());
    expectQueueStillServes(queue);
}

TEST_F(HostileRepliesTest, AReplyUnderTheCapStillArrivesWhole) {
    auto configuration = standin.sessionConfiguration();
    configuration.maximumResponseBodyBytes = 1024 * 1024;
    auto queue = TQAPIManager::create(configuration);
    // The boundary is inclusive: a body of exactly the cap arrives whole, with no error, and still
    // parses as JSON with code 200.
    standin.server().setFault(kEchoPath, Fault::huge(1024 * 1024));  // exactly the cap
    const auto response = exchange(queue);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->error());
    ASSERT_TRUE(response->data());
    EXPECT_EQ(response->data()->size(), 1024u * 1024);
    ASSERT_TRUE(response->json());
    EXPECT_EQ(response->responseCode(), 200);
}

TEST_F(HostileRepliesTest, ATricklingReplyEndsAtTheOverallLimitAndFreesItsSlot) {
    auto configuration = standin.sessionConfiguration();
    // Bytes keep coming, so the idle limit never trips; only the overall one can.
    configuration.timeoutIntervalForResource = 1;
    auto queue = TQAPIManager::create(configuration);
    standin.server().setFault(kEchoPath, Fault::trickle(4, 100ms));
    const auto response = exchange(queue);
    ASSERT_TRUE(response && response->error());
    EXPECT_EQ(response->error()->type(), TQAPIErrorType::sessionError);
    EXPECT_EQ(response->error()->userInfo().at("curlCode"), std::to_string(static_cast<int>(CURLE_OPERATION_TIMEDOUT)));
    // Zero running transfers shows that the timed-out exchange gave up its place in the queue.
    EXPECT_EQ(queue->snapshot().running, 0u);
    expectQueueStillServes(queue);
}

TEST_F(HostileRepliesTest, NumbersBeyondEveryRangeReadAsAbsent) {
    auto queue = TQAPIManager::create(standin.sessionConfiguration());
    // Each value exceeds what a 64-bit integer can hold. A reply that is otherwise valid JSON must
    // then report no response code rather than a wrapped or clamped one.
    for (const char* code : {"1e300", "-1e300", "9223372036854775808", "18446744073709551616"}) {
        standin.server().setFault(kEchoPath, Fault::reply(200, std::string("{\"Code\": ") + code + "}"));
        const auto response = exchange(queue);
        ASSERT_TRUE(response && response->json()) << code;
        EXPECT_FALSE(response->responseCode()) << code;
    }
    // 5e9 and 5000000000 exceed any 32-bit integer; one is written as a float and one as an
    // integer, and the extremes are added. In each case the album still decodes, but without an
    // image count.
    for (const char* count : {"1e300", "5e9", "5000000000", "-1e300"}) {
        standin.server().setFault(kEchoPath, Fault::reply(200, std::string(R"({"Code": 200, "Response": {"Album": )") +
                                                                   R"({"Uri": "/api/v2/album/x", "ImageCount": )" +
                                                                   count + "}}}"));
        const auto response = exchange(queue);
        ASSERT_TRUE(response && response->json()) << count;
        const auto album =
            TQAPIResponseObject::decode<TQAPIResponseAlbum>(response->json()->at("Response").at("Album"));
        ASSERT_TRUE(album) << count;
        EXPECT_FALSE(album->imageCount()) << count;
    }
    expectQueueStillServes(queue);
}

TEST_F(HostileRepliesTest, AFlagRecordDatedBeyondTheClockIsDatedOnArrival) {
    auto queue = TQAPIManager::create(standin.sessionConfiguration());
    standin.server().setFault("/api/v2/featureflags",
                              Fault::reply(200, R"({"Code": 200, "Response": {"FeatureFlagsRoot": )"
                                                R"({"Date": 9e9, "Flags": {"apps.mac.machine-learning.enable": true}}}})"));
    const auto before = currentClock().now();
    FeatureFlagsAPILoader loader("apps.mac", std::nullopt, queue);
    const auto record = loader.loadFeatureFlags();
    // The window is one second wider at each end than the span of the load itself, which leaves
    // room for the rounding applied when the date is made storable.
    EXPECT_GE(record.creationDate, storableDate(before) - std::chrono::seconds(1));
    EXPECT_LE(record.creationDate, currentClock().now() + std::chrono::seconds(1));
    EXPECT_EQ(record.value(FeatureFlagKey::macMachineLearningEnabled), FeatureFlagValue::boolean(true));
}

}  // namespace
}  // namespace tolvane

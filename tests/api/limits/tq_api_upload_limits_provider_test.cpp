#include "api/limits/tq_api_upload_limits_provider.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/upload_limits_manager.h"
#include "api/limits/upload_limits_request.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "standin/routes_limits_flags.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const std::string kLimitsPath = "/api/v2/user/ana!uploadlimits";

class TQAPIUploadLimitsProviderTest : public test::StandinTest {
protected:
    void SetUp() override {
        const auto token = standin.issueToken();
        // The token is captured by value, so the source stays valid after SetUp returns. TearDown
        // removes the source.
        TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // The completion form's answer (waits, bounded, for the network).
    UploadLimitsPtr fetch(const std::string& username) {
        std::promise<UploadLimitsPtr> answer;
        auto future = answer.get_future();
        // The promise carries the completion's answer back to the test thread. The wait is limited
        // to 10 s, so a lost completion fails rather than hangs.
        provider->uploadLimits(username, [&answer](UploadLimitsPtr limits) { answer.set_value(std::move(limits)); });
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
    std::shared_ptr<TQAPIUploadLimitsProvider> provider = std::make_shared<TQAPIUploadLimitsProvider>(queue);
};

TEST_F(TQAPIUploadLimitsProviderTest, FetchesAndDecodesTheAccountsLimitsWithASignedRequest) {
    const auto limits = fetch("ana");
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->uri(), kLimitsPath);
    for (FileType kind : allFileTypes) EXPECT_TRUE(limits->uploadLimit(kind)) << rawValue(kind);
    EXPECT_TRUE(limits->imageUploadLimit()->acceptedFileExtensions().count("JPG"));

    const auto requests = standin.server().requests(kLimitsPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The server checks the request's signature, which proves the stored token was used.
    EXPECT_TRUE(requests[0].signatureValid);
}

TEST_F(TQAPIUploadLimitsProviderTest, UnusableRepliesGiveNothing) {
    // These are an HTTP 500, a body that is not JSON, and a connection reset mid-exchange. Each
    // must end the completion with nullptr.
    const std::vector<standin::Fault> faults{standin::Fault::failWith(500), standin::Fault::malformedJSON(),
                                             standin::Fault::resetConnection()};
    for (const auto& fault : faults) {
        standin.server().setFault(kLimitsPath, fault);
        EXPECT_EQ(fetch("ana"), nullptr);
    }
    // A reply whose "Response" does not decode (no "Uri").
    standin.server().clearFaults();
    // The reply is valid JSON, but its "Response" lacks the "Uri" that decoding needs, so the
    // result is again nullptr.
    standin::limitsFlagsArea(standin.server())->setUploadLimitsResponse("ana", {{"UserUploadLimits", nlohmann::json::array()}});
    EXPECT_EQ(fetch("ana"), nullptr);
}

TEST_F(TQAPIUploadLimitsProviderTest, UserNameCannotReachAnotherResource) {
    // Every '/', '?' and '#' in the name is percent-encoded, so the name stays within one path
    // segment before "!uploadlimits". The dots cannot climb out of /api/v2/user/, and no query or
    // fragment reaches the server.
    const auto request = TQAPI::uploadLimitsRequest("x/../../node/abc?x=1#f");
    ASSERT_TRUE(request);
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire);
    EXPECT_NE(wire->url.find("/api/v2/user/x%2F..%2F..%2Fnode%2Fabc%3Fx%3D1%23f!uploadlimits"), std::string::npos)
        << wire->url;
}

TEST_F(TQAPIUploadLimitsProviderTest, ClassifiesByTheAccountsLimitsIgnoringLetterCase) {
    NotificationCenter center;
    std::promise<void> arrived;
    ScopedObserver observer(center, center.addObserver(kUploadLimitsChangedNotification,
                                                       [&](const Notification&) { arrived.set_value(); }));
    // The chain is manager, then in-memory cache, then network provider. The notification fires
    // once the account's answer has reached the manager.
    UploadLimitsManager manager(std::make_shared<InMemoryUploadLimitsProvider>(provider), center);
    const std::optional<std::string> ana = std::string("ana");
    // Classifying never waits: the defaults until the account's answer comes.
    EXPECT_EQ(manager.fileType("/Pictures/raw.DNG", ana), std::nullopt);
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(manager.fileType("/Pictures/photo.JPG", ana), FileType::image);
    EXPECT_EQ(manager.fileType("/Pictures/anim.gif", ana), FileType::image);  // listed as "GIF"
    EXPECT_EQ(manager.fileType("/Pictures/raw.DNG", ana), FileType::raw);
    EXPECT_EQ(manager.fileType("/Pictures/raw.xmp", ana), FileType::sidecar);
    EXPECT_EQ(manager.fileType("/Pictures/clip.mov", ana), FileType::video);
    // The defaults accept AVI as video (see DefaultsServeWhileTheServiceFails), but the account's
    // own video limit does not.
    EXPECT_EQ(manager.fileType("/Pictures/clip.avi", ana), std::nullopt);  // the account's video limit says no
    // Many kind tests, one request: the rest came from memory.
    EXPECT_EQ(standin.server().requests(kLimitsPath).size(), 1u);
}

TEST_F(TQAPIUploadLimitsProviderTest, DefaultsServeWhileTheServiceFails) {
    // The service answers 503 every time, so each classification below comes from the built-in
    // defaults.
    standin.server().setFault(kLimitsPath, standin::Fault::failWith(503));
    UploadLimitsManager manager(std::make_shared<InMemoryUploadLimitsProvider>(provider));
    const std::optional<std::string> ana = std::string("ana");
    EXPECT_EQ(manager.fileType("/p/photo.JPG", ana), FileType::image);
    EXPECT_EQ(manager.fileType("/p/anim.gif", ana), FileType::image);
    EXPECT_EQ(manager.fileType("/p/raw.dng", ana), std::nullopt);  // the defaults have no RAW limit
    // AVI is video by the defaults, which contrasts with the account's answer in the test above.
    EXPECT_EQ(manager.fileType("/p/clip.avi", ana), FileType::video);
}

TEST_F(TQAPIUploadLimitsProviderTest, BlockingFetchesFromManyThreads) {
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads make blocking calls at once, alternating between two names. Each must get
        // a non-null answer.
        threads.emplace_back([&, i] {
            if (provider->uploadLimits(i % 2 ? "ana" : "bo")) ++answered;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 8);
}

class TQAPIUploadLimitsProviderWaitTest : public TQAPIUploadLimitsProviderTest {
protected:
    void SetUp() override {
        TQAPIUploadLimitsProviderTest::SetUp();
        // The manual clock is installed after the base fixture's SetUp, so the blocking form's
        // time limit runs on this clock and not on wall time.
        setCurrentClock(&clock);
    }
    void TearDown() override {
        // Held requests are released before the clock is removed and the fixture torn down, so no
        // request is still parked on the server when the test ends.
        standin.server().releaseHeld();
        setCurrentClock(nullptr);
        TQAPIUploadLimitsProviderTest::TearDown();
    }
    ManualClock clock;
};

TEST_F(TQAPIUploadLimitsProviderWaitTest, BlockingFormGivesUpAfterFiveSeconds) {
    InMemoryUploadLimitsProvider cache(provider);
    standin.server().setFault(kLimitsPath, standin::Fault::holdUntilReleased());
    auto waiting = std::async(std::launch::async, [&] { return cache.uploadLimits("ana"); });
    // The test continues only after the server is holding the one request, so the wait below has
    // certainly begun.
    ASSERT_TRUE(standin.server().waitForHeld(1));

    // At 4.9 s the blocking call is still waiting. Another 0.1 s reaches 5.0 s, where it gives up
    // and returns nullptr.
    clock.advanceSeconds(4.9);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    clock.advanceSeconds(0.1);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
    // A timed-out wait still stamps a refresh date, but it keeps no answer.
    EXPECT_TRUE(cache.lastRefreshDate().has_value());  // nothing kept, with a new date

    // The next call asks again at once (it may share the late reply of the
    // first request, which the queue merges with it).
    standin.server().clearFaults();
    standin.server().releaseHeld();
    EXPECT_TRUE(cache.uploadLimits("ana"));
}

TEST_F(TQAPIUploadLimitsProviderWaitTest, BlockingFormReturnsTheAnswerBeforeTheLimit) {
    // The manual clock never advances here, so this passes only if the reply itself ends the wait.
    EXPECT_TRUE(provider->uploadLimits("ana"));
}

TEST_F(TQAPIUploadLimitsProviderTest, BlockingOnTheResponseExecutorAnswersNoneAtOnceAndTheProcessGoesOn) {
    // A manual clock that never moves: a wait that started would never end.
    ManualClock clock;
    // The clock stays frozen: if the blocking call inside the completion started waiting for a
    // reply, the wait could not time out, and the future below would not become ready within its
    // 10 s.
    setCurrentClock(&clock);
    std::promise<UploadLimitsPtr> answer;
    auto future = answer.get_future();
    // Any completion runs on the response executor.
    queue->send(nullptr, true, [this, &answer](const TQAPIResponsePtr&) {
        answer.set_value(provider->uploadLimits("ana"));
    });
    const auto status = future.wait_for(10s);
    // The clock is removed before the assertions, so a failed ASSERT cannot leave the local clock
    // installed after it is destroyed.
    setCurrentClock(nullptr);
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(future.get(), nullptr);
    // No limits request reached the server, so the blocking call gave up without sending one.
    EXPECT_TRUE(standin.server().requests(kLimitsPath).empty());
    // The queue still serves.
    EXPECT_TRUE(fetch("ana"));
}

}  // namespace
}  // namespace tolvane

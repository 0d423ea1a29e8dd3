// Loading an account's presets from the stand-in service, the retries of the
// system default, the bounded wait and the refusal to wait on the queue's
// response executor.

#include "api/presets/gallery_preset_loading.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/tq_api_stored_token.h"
#include "standin/routes_duplicates_presets.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;
using standin::TemplateEndpoint;

// Paths under which the test server records requests, used to count and inspect them.
const std::string kSystemPath = "/api/v2/albumtemplate!systemdefault";
const std::string kAccountPath = "/api/v2/user/ana!albumtemplates";

// A is the account default (IsDefault true), B is not, and S is the system default with Public
// privacy.
const json kTemplateA = {{"Uri", "/api/v2/albumtemplate/A"}, {"Name", "Clients"}, {"IsDefault", true},
                         {"Privacy", "Unlisted"}, {"AllowDownloads", true}};
const json kTemplateB = {{"Uri", "/api/v2/albumtemplate/B"}, {"Name", "Family"}, {"IsDefault", false}};
const json kTemplateS = {{"Uri", "/api/v2/albumtemplate/S"}, {"Name", "Standard"}, {"Privacy", "Public"}};

class GalleryPresetLoadingTest : public test::StandinTest {
protected:
    void SetUp() override {
        const auto token = standin.issueToken();
        TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
        area = standin::duplicatesPresetsArea(standin.server());
        // B is listed before A, so the default is chosen by IsDefault and not by position.
        area->setAccountTemplates("ana", json::array({kTemplateB, kTemplateA}));
        area->setSystemDefault(kTemplateS);
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // The queue is injected on every load; if the completion never ran, an internalError result is
    // returned so assertions fail instead of reading an empty value.
    GalleryPresetLoadResult load(const std::string& username, GalleryPresetLoadOptions options = {}) {
        options.apiManager = queue;
        std::optional<GalleryPresetLoadResult> outcome;
        int calls = 0;
        GalleryPresetManager::load(
            username,
            [&](GalleryPresetLoadResult result) {
                ++calls;
                outcome = std::move(result);
            },
            options);
        EXPECT_EQ(calls, 1) << "the completion runs once, before load returns";
        return outcome.value_or(GalleryPresetLoadResult::failure(GalleryPresetError::internalError));
    }

    std::shared_ptr<standin::DuplicatesPresetsArea> area;
    // Built from the test server's session configuration, so every request reaches that server.
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
};

TEST_F(GalleryPresetLoadingTest, LoadsTheAccountsTemplatesAndTheSystemDefault) {
    auto result = load("ana");
    ASSERT_TRUE(result.isSuccess());
    const auto& manager = *result.value();
    EXPECT_EQ(manager.username, "ana");
    // Two account templates plus the system default, keyed by URI.
    EXPECT_EQ(manager.presets.size(), 3u);
    for (const char* uri : {"/api/v2/albumtemplate/A", "/api/v2/albumtemplate/B", "/api/v2/albumtemplate/S"}) {
        EXPECT_TRUE(manager.presets.count(uri)) << uri;
    }
    ASSERT_TRUE(manager.defaultPreset);
    // A is chosen as default and placed first in the sequence although listed second.
    EXPECT_EQ(manager.defaultPreset->title(), "Clients");
    EXPECT_EQ(manager.selectedPresetName(), "Clients");
    ASSERT_FALSE(manager.sequence.empty());
    EXPECT_EQ(manager.sequence.front(), "Clients");
    ASSERT_TRUE(manager.systemPreset);
    EXPECT_EQ(manager.systemPreset->privacy, NodePrivacyLevel::public_);

    // The system default goes without the account's token; the account's
    // templates are asked for with it.
    const auto system = standin.server().requests(kSystemPath);
    ASSERT_EQ(system.size(), 1u);
    EXPECT_FALSE(system[0].signed_);
    EXPECT_EQ(system[0].queryParameters()["APIKey"], test::kStandinConsumer.key);
    const auto account = standin.server().requests(kAccountPath);
    ASSERT_EQ(account.size(), 1u);
    EXPECT_TRUE(account[0].signatureValid);
    EXPECT_FALSE(account[0].oauthToken.empty());
}

TEST_F(GalleryPresetLoadingTest, WithoutAnAccountDefaultTheSystemPresetIsSelected) {
    area->setAccountTemplates("ana", json::array({kTemplateB}));
    auto result = load("ana");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_FALSE(result.value()->defaultPreset);
    // Without an account default the selection falls back to the system preset's name.
    EXPECT_EQ(result.value()->selectedPresetName(), "Standard");
}

TEST_F(GalleryPresetLoadingTest, ASystemDefaultThatFailsThreeTimesIsAskedForAFourthTime) {
    // A 500, a success with no template, and a template with no Uri are all unreadable; the fourth
    // request gets S from setSystemDefault.
    area->queueReplies(TemplateEndpoint::systemDefault,
                       {Reply::json(500, {{"Code", 500}, {"Message", "Internal Error"}}),
                        Reply::json(200, {{"Code", 200}, {"Response", json::object()}}),
                        Reply::json(200, {{"Code", 200}, {"Response", {{"AlbumTemplateSystemDefault", {{"Name", "No uri"}}}}}})});
    auto result = load("ana");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(standin.server().requests(kSystemPath).size(), 4u);
    ASSERT_TRUE(result.value()->systemPreset);
    EXPECT_EQ(result.value()->systemPreset->uri(), "/api/v2/albumtemplate/S");
    EXPECT_TRUE(result.value()->presets.count("/api/v2/albumtemplate/S"));
}

TEST_F(GalleryPresetLoadingTest, ASystemDefaultUnreadableFourTimesNeverFailsTheLoad) {
    area->setAccountTemplates("ana", json::array({kTemplateB}));
    // Every system reply is unreadable: four requests are made, and the load still succeeds with
    // only B and nothing selected.
    area->setSystemDefault(std::nullopt);
    auto result = load("ana");
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(standin.server().requests(kSystemPath).size(), 4u) << "the first request and three retries";
    EXPECT_FALSE(result.value()->systemPreset);
    EXPECT_FALSE(result.value()->selected);
    EXPECT_EQ(result.value()->presets.size(), 1u);
}

TEST_F(GalleryPresetLoadingTest, AnAccountReplyWithoutJSONIsARemoteError) {
    // A reset connection yields no JSON, which is reported as remoteError.
    standin.server().setFault(kAccountPath, standin::Fault::resetConnection());
    auto result = load("ana");
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), GalleryPresetError::remoteError);
    EXPECT_EQ(standin.server().requests(kSystemPath).size(), 1u) << "the system default is still asked for";
}

TEST_F(GalleryPresetLoadingTest, ARefusedAccountRequestIsARemoteErrorNotAnEmptyList) {
    // The 401 and 500 are consumed by the two loads in turn; the third load for an unknown user
    // gets a 404.
    area->queueReplies(TemplateEndpoint::albumTemplates,
                       {Reply::json(401, {{"Code", 401}, {"Message", "Unauthorized"}}),
                        Reply::json(500, {{"Code", 500}, {"Message", "Internal Error"}})});
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = load("ana");
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.error(), GalleryPresetError::remoteError);
    }
    auto unknown = load("nobody");  // the stand-in's 404
    ASSERT_FALSE(unknown.isSuccess());
    EXPECT_EQ(unknown.error(), GalleryPresetError::remoteError);
}

TEST_F(GalleryPresetLoadingTest, TheWaitEndsWithARemoteErrorWhenTimeRunsOut) {
    // The wait limit is measured on this ManualClock, so the test sets when time runs out.
    ManualClock clock;
    standin.server().setFault(kAccountPath, standin::Fault::holdUntilReleased());
    GalleryPresetLoadOptions options;
    options.clock = &clock;
    options.waitLimit = 20s;

    // Run on another thread because load blocks until a reply or the limit.
    auto loading = std::async(std::launch::async, [&] { return load("ana", options); });
    // The account request must have reached the server before the clock moves, or the wait might
    // not have started.
    ASSERT_TRUE(standin.server().waitForHeld(1));  // the account's reply will not come
    clock.advance(19s);
    EXPECT_EQ(clock.pendingAlarms(), 1u) << "still within the limit";
    EXPECT_EQ(loading.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    // At exactly 20 seconds the load ends with remoteError and its alarm is cancelled.
    ASSERT_EQ(loading.wait_for(10s), std::future_status::ready);
    auto result = loading.get();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), GalleryPresetError::remoteError);
    EXPECT_EQ(clock.pendingAlarms(), 0u);

    // The late reply finds the load abandoned and changes nothing.
    standin.server().releaseHeld();
}

// Cases that end before anything reaches the network.
class GalleryPresetLoadingWithoutNetworkTest : public ::testing::Test {
protected:
    testing::ScopedClientCredential credential;
    // A default session configuration; these tests never get as far as sending a request.
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(TQAPIManager::defaultSessionConfiguration());
};

TEST_F(GalleryPresetLoadingWithoutNetworkTest, AnEmptyUserNameIsAnInternalErrorAtOnce) {
    queue->pause();  // anything sent would stay in the queue, and the load would wait
    GalleryPresetLoadOptions options;
    options.apiManager = queue;
    std::optional<GalleryPresetLoadResult> outcome;
    // The completion has run before load returns.
    GalleryPresetManager::load("", [&](GalleryPresetLoadResult result) { outcome = std::move(result); }, options);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->isSuccess());
    EXPECT_EQ(outcome->error(), GalleryPresetError::internalError);
}

TEST_F(GalleryPresetLoadingWithoutNetworkTest, LoadingOnTheResponseExecutorFailsAtOnceAndTheProcessGoesOn) {
    ManualClock clock;  // never moved: a wait that started would never end
    GalleryPresetLoadOptions options;
    options.apiManager = queue;
    options.clock = &clock;
    std::promise<std::optional<GalleryPresetLoadResult>> answer;
    auto future = answer.get_future();
    // By reference: a copy would hold the queue, and the last reference to a
    // queue must never be dropped on the queue's own executor.
    queue->send(nullptr, true, [&options, &answer](const TQAPIResponsePtr&) {
        std::optional<GalleryPresetLoadResult> outcome;
        // Called on the queue's response executor, load fails at once with remoteError instead of
        // waiting for replies that executor would have to deliver.
        GalleryPresetManager::load("ana", [&](GalleryPresetLoadResult result) { outcome = std::move(result); },
                                   options);
        answer.set_value(std::move(outcome));
    });
    // Bounded so that a deadlock fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto outcome = future.get();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->isSuccess());
    EXPECT_EQ(outcome->error(), GalleryPresetError::remoteError);
}

}  // namespace
}  // namespace tolvane

/*
 * Tests the in-memory upload-limits cache against a fake source whose answer the test controls. A
 * manual clock is installed as the current clock, so refresh times can be set exactly. The tests
 * pin down several behaviours: one successful answer serves every username until 600 s have
 * passed, and a missing answer is refetched at once. Clearing the cache forgets both the answer
 * and its date without touching the source, and clearing during a fetch keeps that fetch's answer
 * out of the cache. The completion form waits on the source only the first time, and a pending
 * completion may outlive the provider.
 */
#include "api/limits/in_memory_upload_limits_provider.h"

#include <gtest/gtest.h>

#include "api/limits/fake_upload_limits_provider.h"
#include "platform/clock.h"

namespace tolvane {
namespace {

class InMemoryUploadLimitsProviderTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentClock(&clock); }
    void TearDown() override { setCurrentClock(nullptr); }

    ManualClock clock;
    UploadLimitsPtr accountLimits = test::makeLimits({{FileType::image, {"jpg"}}});
    // The fake answers the blocking form at once. It holds each completion until answerPending is
    // called.
    std::shared_ptr<test::FakeUploadLimitsProvider> source =
        std::make_shared<test::FakeUploadLimitsProvider>(accountLimits);
    InMemoryUploadLimitsProvider provider{source};
};

// One answer is shared across usernames: "bo" is served from the answer fetched for "ana", still
// within 599 s, and the source is asked only once.
TEST_F(InMemoryUploadLimitsProviderTest, FreshAnswerServesEveryUserWithoutAskingAgain) {
    EXPECT_EQ(provider.uploadLimits("ana"), accountLimits);
    clock.advanceSeconds(599);
    EXPECT_EQ(provider.uploadLimits("bo"), accountLimits);
    EXPECT_EQ(source->askedNames(), std::vector<std::string>{"ana"});
}

TEST_F(InMemoryUploadLimitsProviderTest, AnswerExpiresExactlyAtTheInterval) {
    ASSERT_EQ(provider.uploadLimits("ana"), accountLimits);
    const auto firstRefresh = provider.lastRefreshDate();
    // At exactly 600 s the answer expires, so the next call asks the source again and gets the
    // newer limits. The refresh date also moves forward.
    clock.advanceSeconds(600);
    auto newer = test::makeLimits({{FileType::video, {"mov"}}});
    source->setAnswer(newer);
    EXPECT_EQ(provider.uploadLimits("ana"), newer);
    EXPECT_EQ(source->askCount(), 2u);
    EXPECT_GT(provider.lastRefreshDate(), firstRefresh);
}

TEST_F(InMemoryUploadLimitsProviderTest, FailedFetchIsRetriedAtOnce) {
    source->setAnswer(nullptr);
    // A null answer still records a refresh date, but it is not treated as fresh: the next call
    // asks again at once.
    EXPECT_EQ(provider.uploadLimits("ana"), nullptr);
    EXPECT_TRUE(provider.lastRefreshDate().has_value());
    source->setAnswer(accountLimits);
    EXPECT_EQ(provider.uploadLimits("ana"), accountLimits);
    EXPECT_EQ(source->askCount(), 2u);
}

TEST_F(InMemoryUploadLimitsProviderTest, ClearCacheMakesTheNextCallFetchAndLeavesTheSourceAlone) {
    ASSERT_EQ(provider.uploadLimits("ana"), accountLimits);
    provider.clearCache();
    EXPECT_FALSE(provider.lastRefreshDate().has_value());
    EXPECT_EQ(provider.uploadLimits("ana"), accountLimits);
    EXPECT_EQ(source->askCount(), 2u);
    // The cache's clearCache empties only itself and never forwards to the source's own
    // clearCache.
    EXPECT_EQ(source->clearCount, 0);
}

TEST_F(InMemoryUploadLimitsProviderTest, AnswerOfAFetchStartedBeforeSignOutIsNotKeptForTheNextAccount) {
    UploadLimitsPtr received;
    // The sequence is ask, clear, then answer. The fetch begun before the clear still reaches its
    // caller, but its result must not fill the cleared cache.
    provider.uploadLimits("ana", [&](UploadLimitsPtr limits) { received = std::move(limits); });
    provider.clearCache();  // sign-out while the fetch is under way
    source->answerPending();
    EXPECT_EQ(received, accountLimits);  // the caller that asked still gets its answer
    EXPECT_FALSE(provider.lastRefreshDate().has_value());

    auto nextAccountLimits = test::makeLimits({{FileType::video, {"mov"}}});
    source->setAnswer(nextAccountLimits);
    EXPECT_EQ(provider.uploadLimits("bo"), nextAccountLimits);
    // Because nothing was kept, the next user's call goes to the source, which has now been asked
    // for both names.
    EXPECT_EQ(source->askedNames(), (std::vector<std::string>{"ana", "bo"}));
}

TEST_F(InMemoryUploadLimitsProviderTest, CompletionFormKeepsTheSourceAnswer) {
    UploadLimitsPtr received;
    bool called = false;
    provider.uploadLimits("ana", [&](UploadLimitsPtr limits) {
        called = true;
        received = limits;
    });
    // The completion form does not answer until the source does.
    EXPECT_FALSE(called);  // waits for the source
    source->answerPending();
    ASSERT_TRUE(called);
    EXPECT_EQ(received, accountLimits);

    // Served from memory now, synchronously and without asking the source.
    UploadLimitsPtr second;
    // With a fresh answer in memory, the completion runs before uploadLimits returns.
    provider.uploadLimits("ana", [&](UploadLimitsPtr limits) { second = limits; });
    EXPECT_EQ(second, accountLimits);
    EXPECT_EQ(source->askCount(), 1u);
}

TEST_F(InMemoryUploadLimitsProviderTest, LateAnswerAfterTheProviderIsGoneIsHarmless) {
    auto shortLived = std::make_unique<InMemoryUploadLimitsProvider>(source);
    // A null completion, with the provider destroyed while its fetch is still pending, means the
    // late answer has no caller and no provider to reach.
    shortLived->uploadLimits("ana", nullptr);
    shortLived.reset();
    source->answerPending();  // must not touch the destroyed provider
    EXPECT_EQ(source->askCount(), 1u);
}

}  // namespace
}  // namespace tolvane

// The keyring behind its time limit: a call that gets no answer ends when
// the limit passes on the clock, and from then on (as after a dismissed
// prompt) the session asks no more; calls held until the window shows wait
// off the main thread and fail at once on it.

#include "platform/time_limited_secret_store.h"

#include <cctype>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "support/blocking_secret_store.h"

namespace tolvane {
namespace {

const SecretAttributes kItem{{kSecretApplicationAttribute, "com.tolvane.test"}, {kSecretAccountAttribute, "a"}};

class TimeLimitedSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().adoptCurrentThread(); }


    ManualClock clock;
};

TEST_F(TimeLimitedSecretStoreTest, AKeyringThatNeverAnswersEndsAtTheLimitAndIsNotAskedAgain) {
    auto inner = std::make_shared<test::BlockingSecretStore>();
    TimeLimitedSecretStore store(inner, std::chrono::seconds(90), &clock);

    auto first = std::async(std::launch::async, [&] { return store.lookup(kItem); });
    inner->waitForCalls(1);  // its time limit was set before the call began
    clock.advanceSeconds(89);
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still within its time
    clock.advanceSeconds(1);
    const auto outcome = first.get();

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, SecretStoreErrorCode::notAnswering);
    EXPECT_NE(outcome.error().message.find("did not answer within 90 s"), std::string::npos);
    EXPECT_EQ(inner->cancellations(), 1u);  // the abandoned call was cancelled
    ASSERT_TRUE(store.gaveUp().has_value());

    // Every later call fails at once, without reaching the keyring.
    EXPECT_FALSE(store.store(kItem, "label", "secret").ok());
    EXPECT_FALSE(store.remove(kItem).ok());
    EXPECT_FALSE(store.search({}).ok());
    EXPECT_EQ(inner->callsEntered(), 1u);
    inner->open();  // the abandoned call ended when cancelled
    EXPECT_EQ(inner->callsServed(), 0u);
}

// A stopped daemon answers nothing, not even a question that needs no
// person: that is said within the short wait, the call that would have
// prompted is never sent, and a daemon that resumes serves nothing it was
// asked before (no prompt comes unasked) until the person asks again.
TEST_F(TimeLimitedSecretStoreTest, ASilentKeyringIsSaidWithinTheShortWaitAndNeverServesWhatWasGivenUp) {
    auto inner = std::make_shared<test::BlockingSecretStore>();
    ASSERT_TRUE(inner->items().store(kItem, "label", "kept").ok());
    inner->blockPings();
    TimeLimitedSecretStore store(inner, std::chrono::seconds(90), &clock);

    auto first = std::async(std::launch::async, [&] { return store.lookup(kItem); });
    inner->waitForCalls(1);
    clock.advance(TimeLimitedSecretStore::defaultAnswerLimit - std::chrono::milliseconds(1));
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    const auto outcome = first.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, SecretStoreErrorCode::notAnswering);
    EXPECT_EQ(inner->cancellations(), 1u);

    // Later calls fail at once; the daemon resumes and serves nothing.
    EXPECT_FALSE(store.store(kItem, "label", "new").ok());
    inner->open();
    EXPECT_EQ(inner->callsEntered(), 1u);
    EXPECT_EQ(inner->callsServed(), 0u);
    EXPECT_EQ(clock.pendingAlarms(), 0u);

    // The person asks again: the keyring is asked, and answers.
    store.tryAgain();
    const auto again = store.lookup(kItem);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), "kept");
}

struct AnswerCase {
    const char* what;
    std::optional<SecretStoreErrorCode> failure;
    bool asksAgain;
};

class TimeLimitedAnswers : public TimeLimitedSecretStoreTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TimeLimitedAnswers, OnlyARefusalStopsTheAsking) {
    auto inner = std::make_shared<InMemorySecretStore>();
    ASSERT_TRUE(inner->store(kItem, "label", "kept").ok());
    inner->setFailure(GetParam().failure);
    TimeLimitedSecretStore store(inner, std::chrono::seconds(90), &clock);

    const auto first = store.lookup(kItem);
    EXPECT_EQ(first.ok(), !GetParam().failure.has_value());
    if (first.ok()) {
        EXPECT_EQ(first.value(), "kept");
    } else {
        EXPECT_EQ(first.error().code, *GetParam().failure);
    }

    inner->setFailure(std::nullopt);
    const auto second = store.lookup(kItem);
    EXPECT_EQ(inner->lookupCalls(), GetParam().asksAgain ? 2u : 1u);
    EXPECT_EQ(second.ok(), GetParam().asksAgain);
    EXPECT_EQ(store.gaveUp().has_value(), !GetParam().asksAgain);
    EXPECT_EQ(clock.pendingAlarms(), 0u);  // no alarm outlives its call
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TimeLimitedAnswers,
    ::testing::Values(AnswerCase{"answered", std::nullopt, true},
                      AnswerCase{"no such item", SecretStoreErrorCode::notFound, true},
                      AnswerCase{"no service on the bus", SecretStoreErrorCode::serviceUnavailable, true},
                      AnswerCase{"unlock refused", SecretStoreErrorCode::locked, false},
                      AnswerCase{"prompt dismissed", SecretStoreErrorCode::refused, false}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(TimeLimitedSecretStoreTest, HeldCallsWaitOffTheMainThreadAndFailAtOnceOnIt) {
    auto inner = std::make_shared<InMemorySecretStore>();
    ASSERT_TRUE(inner->store(kItem, "label", "kept").ok());
    TimeLimitedSecretStore store(inner, std::chrono::seconds(90), &clock);
    store.hold();

    const auto onMain = store.lookup(kItem);
    ASSERT_FALSE(onMain.ok());
    EXPECT_EQ(inner->lookupCalls(), 0u);
    EXPECT_FALSE(store.gaveUp().has_value());  // not a refusal: asked later

    std::promise<void> started;
    auto elsewhere = std::async(std::launch::async, [&] {
        started.set_value();
        return store.lookup(kItem);
    });
    started.get_future().wait();
    EXPECT_EQ(inner->lookupCalls(), 0u);
    store.release();
    const auto answer = elsewhere.get();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), "kept");
    EXPECT_EQ(inner->lookupCalls(), 1u);
}

}  // namespace
}  // namespace tolvane

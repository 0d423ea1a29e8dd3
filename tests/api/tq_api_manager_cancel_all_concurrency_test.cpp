// cancelAll() completes what it discards at once; the late reply of a task
// it discarded must then complete nothing else. In particular it must not
// answer a newer waiting request that shares its UID (two password resets
// for different addresses do): that request would never be sent, and its
// caller would read another call's reply.
#include "api/tq_api_manager.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using standin::Fault;

class CancelAllLateReplyTest : public test::StandinTest {
protected:
    void TearDown() override {
        standin.server().releaseHeld();
        standin.server().clearFaults();
        queue.reset();
    }

    TQAPIRequestPtr post(const std::string& email) {
        auto request = TQAPIRequest::create(standin.apiURL(kPath), HTTPMethod::Post, token);
        request->setBodyParameter("Email", email);
        return request;
    }
    TQAPICompletion track(const std::string& tag) {
        return [this, tag](const TQAPIResponsePtr& response) {
            std::lock_guard lock(mutex);
            responses[tag] = response;
            arrived.notify_all();
        };
    }
    bool waitFor(const std::string& tag) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 20s, [&] { return responses.count(tag) > 0; });
    }
    static constexpr const char* kPath = "/api/v2/standin/queue/late";
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
    OAuthCredential token = standin.issueToken();
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::string, TQAPIResponsePtr> responses;
};

// The discarded exchange is held by the stand-in until an equal request
// (same UID) waits behind it; its reply then arrives after cancelAll() has
// completed its request, whether as the cancellation or as the stand-in's
// answer (the cancel and the answer race on the network thread).
TEST_F(CancelAllLateReplyTest, ALateReplyOfADiscardedTaskAnswersNoOtherRequest) {
    standin.server().setFault(kPath, Fault::holdUntilReleased());
    const auto first = post("a@example.test");
    queue->send(first, true, track("first"));
    ASSERT_TRUE(standin.server().waitForHeld(1));
    const auto task = first->activeSessionTask();
    ASSERT_TRUE(task);

    queue->cancelAll();
    queue->pause();  // so the second request can only leave the queue by the late reply
    const auto second = post("b@example.test");
    queue->send(second, true, track("second"));
    EXPECT_EQ(first->UID(), second->UID());
    ASSERT_TRUE(waitFor("first"));
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(responses["first"]->error());
        EXPECT_EQ(responses["first"]->error()->type(), TQAPIErrorType::requestCanceled);
    }

    standin.server().clearFaults();
    standin.server().releaseHeld();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (task->state() != TaskState::completed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(task->state(), TaskState::completed);
    // The queue has handled that reply once a later task of its executor ran.
    (void)queue->snapshot();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(responses.count("second"), 0u) << "the discarded exchange answered the waiting request";
    }

    queue->resume();
    ASSERT_TRUE(waitFor("second"));
    std::lock_guard lock(mutex);
    const auto& reply = responses["second"];
    ASSERT_TRUE(reply && reply->json()) << "the second request was answered without a reply of its own";
    const auto echoed = nlohmann::json::parse(reply->json()->at("Body").get<std::string>());
    EXPECT_EQ(echoed.at("Email"), "b@example.test");
    EXPECT_EQ(standin.server().requests(kPath).size(), 2u);
}

}  // namespace
}  // namespace tolvane

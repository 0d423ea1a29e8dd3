// Many requests at once through one session manager: created from several
// threads, answered, cancelled while held, and outstanding when the manager
// goes. Run under ThreadSanitizer by the concurrency label.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client/api_request.h"
#include "client/oauth_signing.h"
#include "client/session_manager.h"
#include "client/tolvane_sdk.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

// Collects outcomes from the delegate executor and lets the test wait for them.
class Outcomes {
public:
    void add(std::uint64_t task, const SessionResponse& response, bool onDelegate) {
        std::lock_guard lock(mutex_);
        calls_[task] += 1;
        responses_[task] = response;
        if (!onDelegate) offDelegate_ = true;
        changed_.notify_all();
    }
    // A handler that adds each reply here, by its task.
    ResponseHandler adder() {
        return [this](const SessionResponse& r) { add(r.sessionTask->taskIdentifier(), r, true); };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return responses_.size() >= count; });
    }
    std::map<std::uint64_t, int> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::map<std::uint64_t, SessionResponse> responses() {
        std::lock_guard lock(mutex_);
        return responses_;
    }
    bool offDelegate() {
        std::lock_guard lock(mutex_);
        return offDelegate_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, int> calls_;
    std::map<std::uint64_t, SessionResponse> responses_;
    bool offDelegate_ = false;
};

class SessionConcurrencyTest : public test::StandinTest {};

TEST_F(SessionConcurrencyTest, ManySignedRequestsFromManyThreads) {
    TNSDKSessionManager manager(standin.sessionConfiguration(), true);
    auto token = standin.issueToken();
    Outcomes outcomes;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get, token);
                request->addParameter({"n", ParameterValue(t * 100 + i)});
                manager.dataTask(*request->urlRequest(), std::to_string(t * 100 + i),
                                 [&outcomes, &manager](const SessionResponse& r) {
                                     outcomes.add(r.sessionTask->taskIdentifier(), r,
                                                  manager.delegateExecutor().isCurrent());
                                 });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(outcomes.waitFor(kThreads * kPerThread));

    std::set<std::string> numbers;
    for (const auto& [id, response] : outcomes.responses()) {
        ASSERT_FALSE(response.error) << response.error->description();
        EXPECT_EQ(response.urlResponse->statusCode, 200);
        auto body = nlohmann::json::parse(*response.responseData);
        // Each reply belongs to its own task: the echoed query names its number.
        EXPECT_EQ(body["Query"].get<std::string>(), "n=" + response.sessionTask->taskDescription());
        numbers.insert(response.sessionTask->taskDescription());
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const auto& [id, count] : outcomes.calls()) EXPECT_EQ(count, 1);
    EXPECT_FALSE(outcomes.offDelegate());
    for (const auto& seen : standin.server().requests()) EXPECT_TRUE(seen.signatureValid);
}

TEST_F(SessionConcurrencyTest, CancellingHeldRequestsFromAnotherThread) {
    TNSDKSessionManager manager(standin.sessionConfiguration(), true);
    standin.server().setFault("/standin/open", standin::Fault::holdUntilReleased());
    Outcomes outcomes;
    constexpr int kCount = 16;
    std::vector<std::shared_ptr<TNSessionTask>> tasks;
    for (int i = 0; i < kCount; ++i) {
        URLRequest request;
        request.url = standin.apiURL("/standin/open");
        tasks.push_back(manager.dataTask(request, std::nullopt, outcomes.adder()));
    }
    ASSERT_TRUE(standin.server().waitForHeld(6));  // the per-host connection limit holds the rest back
    std::thread canceller([&] {
        for (int i = 0; i < kCount; i += 2) tasks[i]->cancel();
    });
    canceller.join();
    ASSERT_TRUE(outcomes.waitFor(kCount / 2));
    standin.server().clearFaults();
    standin.server().releaseHeld();
    ASSERT_TRUE(outcomes.waitFor(kCount));

    auto responses = outcomes.responses();
    for (int i = 0; i < kCount; ++i) {
        const auto& response = responses.at(tasks[i]->taskIdentifier());
        if (i % 2 == 0) {
            ASSERT_TRUE(response.error);
            EXPECT_TRUE(response.error->isCancelled());
        } else {
            ASSERT_FALSE(response.error) << response.error->description();
            EXPECT_EQ(response.urlResponse->statusCode, 200);
        }
    }
    for (const auto& [id, count] : outcomes.calls()) EXPECT_EQ(count, 1);
}

TEST_F(SessionConcurrencyTest, DestroyingTheManagerEndsOutstandingTasks) {
    standin.server().setFault("/standin/open", standin::Fault::holdUntilReleased());
    Outcomes outcomes;
    {
        TNSDKSessionManager manager(standin.sessionConfiguration(), true);
        TNSDKSessionManager lazy(standin.sessionConfiguration(), false);
        for (int i = 0; i < 4; ++i) {
            URLRequest request;
            request.url = standin.apiURL("/standin/open");
            manager.dataTask(request, std::nullopt,
                             [&outcomes](const SessionResponse& r) { outcomes.add(r.sessionTask->taskIdentifier() * 2, r, true); });
            lazy.dataTask(request, std::nullopt,
                          [&outcomes](const SessionResponse& r) { outcomes.add(r.sessionTask->taskIdentifier() * 2 + 1, r, true); });
        }
        ASSERT_TRUE(standin.server().waitForHeld(4));
    }
    // Every handler ran before the managers were gone.
    auto responses = outcomes.responses();
    EXPECT_EQ(responses.size(), 8u);
    for (const auto& [id, response] : responses) {
        ASSERT_TRUE(response.error);
        EXPECT_TRUE(response.error->isCancelled());
    }
    standin.server().releaseHeld();
}

// The upload queue resumes its tasks when a pause ends while the operation
// that made a task resumes it to start it: whichever comes first starts it,
// and the other finds it running. The two resumes meet within a few
// instructions only now and then, so the test makes many pairs meet. Each
// task carries a header the engine refuses to send: a start ends it at once,
// without the network, and a task never started never ends.
TEST_F(SessionConcurrencyTest, ATaskResumedFromTwoThreadsAtOnceStarts) {
    TNSDKSessionManager manager(standin.sessionConfiguration(), false);
    Outcomes outcomes;
    constexpr int kCount = 40000;
    std::vector<std::shared_ptr<TNSessionTask>> tasks;
    for (int i = 0; i < kCount; ++i) {
        URLRequest request;
        request.url = standin.apiURL("/standin/open");
        request.headers.emplace_back("X-Split", "a\r\nb");
        tasks.push_back(manager.dataTask(request, std::nullopt, outcomes.adder()));
    }
    // Both threads step through the tasks together: each waits for the
    // other to reach the same task before resuming it.
    std::atomic<int> arrived[2] = {0, 0};
    auto resumeAll = [&](int self) {
        for (int i = 0; i < kCount; ++i) {
            arrived[self].store(i + 1);
            while (arrived[1 - self].load() < i + 1) std::this_thread::yield();
            tasks[i]->resume();
        }
    };
    std::thread other(resumeAll, 1);
    resumeAll(0);
    other.join();
    ASSERT_TRUE(outcomes.waitFor(kCount)) << outcomes.responses().size() << " of " << kCount << " ended";
    for (const auto& [id, count] : outcomes.calls()) EXPECT_EQ(count, 1);
}

TEST(ClientCredentialConcurrencyTest, InstallWhileSigning) {
    auto previous = TolvaneSDK::clientCredential();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) TolvaneSDK::setClientCredential(OAuthCredential{"key" + std::to_string(i % 3), "secret"});
    });
    int signedCount = 0;
    for (int i = 0; i < 500; ++i) {
        URLRequest request;
        request.url = "https://api.example.test/x";
        if (signRequest(request, std::nullopt)) ++signedCount;
    }
    stop = true;
    writer.join();
    EXPECT_GT(signedCount, 0);
    TolvaneSDK::setClientCredential(previous);
}

}  // namespace
}  // namespace tolvane

// The shared request queue against the stand-in service over HTTPS: limits,
// merging, priorities, cancellation, the 402 notification, and where
// completions run.
#include "api/tq_api_manager.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using standin::Fault;

// Collects completions from the queue's response executor.
class Completions {
public:
    // One completion, with the thread facts recorded at the moment it ran.
    struct Entry {
        std::string tag;
        TQAPIResponsePtr response;
        // Taken from queue->isResponseExecutorCurrent() inside the completion. TearDown requires
        // it to be true for every entry.
        bool onResponseExecutor = false;
        // True when the completion ran on the thread that created the tracker, which is the test
        // thread that sent the request. TearDown requires it to be false.
        bool onCallerThread = false;
    };

    // The caller's thread id is taken when the tracker is made, not when it runs. The queue is
    // captured as a raw pointer, so a pending tracker does not extend the queue's lifetime. The
    // queue must therefore still exist when the completion runs.
    TQAPICompletion track(std::string tag, const std::shared_ptr<TQAPIManager>& queue) {
        const auto caller = std::this_thread::get_id();
        return [this, tag = std::move(tag), queue = queue.get(), caller](const TQAPIResponsePtr& response) {
            std::lock_guard lock(mutex_);
            entries_.push_back({tag, response, queue->isResponseExecutorCurrent(),
                                std::this_thread::get_id() == caller});
            arrived_.notify_all();
        };
    }

    // Bounded real-time wait: the replies come from other threads.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The predicate handles spurious wake-ups and also completions that arrived before the
        // wait began.
        return arrived_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers can iterate without holding the lock while more completions
        // arrive.
        return entries_;
    }

    // Returns the first entry with this tag, or nullptr. Tests call it after waitFor has seen
    // every completion they expect.
    const Entry* find(const std::string& tag) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.tag == tag) return &entry;
        }
        return nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Entry> entries_;
};

// Each test gets a fresh queue and a fresh token from the standin server. All completions go
// through the shared Completions collector.
class TQAPIManagerTest : public test::StandinTest {
protected:
    void SetUp() override {
        queue = TQAPIManager::create(standin.sessionConfiguration());
        token = standin.issueToken();
    }
    // Held exchanges are released and faults cleared before the queue is reset, so nothing it
    // still runs stays held. Then every recorded completion is checked to have run on the response
    // executor and off the test thread.
    void TearDown() override {
        server().releaseHeld();
        server().clearFaults();
        queue.reset();  // completes what is left before the stand-in goes
        for (const auto& entry : completions.entries()) {
            EXPECT_TRUE(entry.onResponseExecutor) << entry.tag << " completed off the response executor";
            EXPECT_FALSE(entry.onCallerThread) << entry.tag << " completed on the caller's thread";
        }
    }

    standin::StandinServer& server() { return standin.server(); }
    TQAPIRequestPtr get(const std::string& pathAndQuery) {
        return TQAPIRequest::create(standin.apiURL(pathAndQuery), HTTPMethod::Get, token);
    }
    TQAPIRequestPtr post(const std::string& path, const std::string& email) {
        auto request = TQAPIRequest::create(standin.apiURL(path), HTTPMethod::Post, token);
        request->setBodyParameter("Email", email);
        return request;
    }
    void send(const TQAPIRequestPtr& request, bool priority, const std::string& tag) {
        queue->send(request, priority, completions.track(tag, queue));
    }
    // nullopt when there is no entry, no response or no error. The codes seen below are: 1 for a
    // request that cannot be built, 2 for a null request, 4 for a waiting request that was
    // cancelled or any cancelAll, and 5 for a running request that was cancelled or a transport
    // failure.
    static std::optional<int> errorCode(const Completions::Entry* entry) {
        if (!entry || !entry->response || !entry->response->error()) return std::nullopt;
        return entry->response->error()->code();
    }
    // 0 stands for a completion without any HTTP response.
    static long status(const Completions::Entry& entry) {
        return entry.response && entry.response->httpResponse() ? entry.response->httpResponse()->statusCode : 0;
    }

    std::shared_ptr<TQAPIManager> queue;
    OAuthCredential token;
    Completions completions;
};

TEST_F(TQAPIManagerTest, TwelveSlowRequestsRunAtMostTenAtATime) {
    const std::string path = "/api/v2/standin/queue/held";
    // The server holds every exchange on this path open until released. The first ten requests
    // fill the limit, and 11 and 12 wait in send order.
    server().setFault(path, Fault::holdUntilReleased());
    for (int n = 1; n <= 12; ++n) send(get(path + "?n=" + std::to_string(n)), false, std::to_string(n));

    ASSERT_TRUE(server().waitForHeld(10));
    const auto snapshot = queue->snapshot();
    EXPECT_EQ(snapshot.running, 10u);
    ASSERT_EQ(snapshot.waitingUIDs.size(), 2u);
    // A waiting UID is the full URL, query included, plus "_Get". That is why the ?n= suffix keeps
    // all twelve requests from merging.
    EXPECT_EQ(snapshot.waitingUIDs[0], standin.apiURL(path + "?n=11") + "_Get");
    EXPECT_EQ(snapshot.waitingUIDs[1], standin.apiURL(path + "?n=12") + "_Get");
    EXPECT_EQ(server().requests(path).size(), 10u);
    EXPECT_TRUE(completions.entries().empty());

    // As the replies return, the two that waited start, oldest first.
    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(10));
    // The fault is still set, so 11 and 12 are held as soon as they start. The first ten
    // completions can therefore only carry tags 1 to 10.
    for (const auto& entry : completions.entries()) EXPECT_LE(std::stoi(entry.tag), 10) << entry.tag;
    ASSERT_TRUE(server().waitForHeld(2));
    const auto arrived = server().requests(path);
    ASSERT_EQ(arrived.size(), 12u);
    // (Two connections: the two may reach the stand-in in either order.)
    EXPECT_EQ((std::set<std::string>{arrived[10].query, arrived[11].query}), (std::set<std::string>{"n=11", "n=12"}));

    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(12));
    for (const auto& entry : completions.entries()) EXPECT_EQ(status(entry), 200) << entry.tag;
}

TEST_F(TQAPIManagerTest, EqualGetsMakeOneExchangeAndCompleteInMergeOrder) {
    const std::string path = "/api/v2/standin/queue/merge";
    server().setFault(path, Fault::holdUntilReleased());
    // The first request is held before the others are sent, so both of them find an equal running
    // request. They merge into it whatever their priority, share its response object, and complete
    // in the order they merged.
    send(get(path), true, "first");
    ASSERT_TRUE(server().waitForHeld(1));
    send(get(path), true, "second");
    send(get(path), false, "third");
    EXPECT_EQ(queue->snapshot().running, 1u);  // both merged into the running one

    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(3));
    const auto entries = completions.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].tag, "first");
    EXPECT_EQ(entries[1].tag, "second");
    EXPECT_EQ(entries[2].tag, "third");
    EXPECT_EQ(entries[0].response, entries[1].response);
    EXPECT_EQ(entries[0].response, entries[2].response);
    EXPECT_EQ(status(entries[0]), 200);
    EXPECT_EQ(server().requests(path).size(), 1u);
}

TEST_F(TQAPIManagerTest, PriorityMovesWaitingRequestsToTheHeadAndMergesThem) {
    // The queue is paused, so every send only rearranges the waiting list. The order goes [a,b,c],
    // then [c,a,b] when "c again" is sent with priority, then [d,c,a,b] when d is added at the
    // head. "b again" merges in place, and "d again" is already at the head.
    queue->pause();
    const auto a = get("/api/v2/standin/queue/a");
    const auto b = get("/api/v2/standin/queue/b");
    const auto c = get("/api/v2/standin/queue/c");
    const auto d = get("/api/v2/standin/queue/d");
    send(a, false, "a");
    send(b, false, "b");
    send(c, false, "c");
    send(get("/api/v2/standin/queue/c"), true, "c again");  // pulls c to the head
    send(d, true, "d");                                     // newest priority request goes first
    send(get("/api/v2/standin/queue/b"), false, "b again"); // never moved back or forward
    send(get("/api/v2/standin/queue/d"), true, "d again");  // already the head: nothing moves

    const auto snapshot = queue->snapshot();
    EXPECT_EQ(snapshot.waitingUIDs, (std::vector<std::string>{d->UID(), c->UID(), a->UID(), b->UID()}));
    EXPECT_EQ(snapshot.running, 0u);
    EXPECT_TRUE(server().requests().empty());

    queue->resume();
    ASSERT_TRUE(completions.waitFor(7));
    // Merged requests share one response object, and each path reaches the server exactly once.
    EXPECT_EQ(completions.find("b")->response, completions.find("b again")->response);
    EXPECT_EQ(completions.find("c")->response, completions.find("c again")->response);
    for (const char* name : {"a", "b", "c", "d"}) {
        EXPECT_EQ(server().requests(std::string("/api/v2/standin/queue/") + name).size(), 1u) << name;
    }
}

// Two password-reset-like calls to one URL with different bodies: each
// caller must get the answer to its own call.
TEST_F(TQAPIManagerTest, DifferentBodiesNeverMerge) {
    const std::string path = "/api/v2/standin/queue/reset";
    // Both POSTs are held, and waitForHeld(2) proves that two exchanges went out. The server
    // echoes each body, so every caller can check that the reply is its own.
    server().setFault(path, Fault::holdUntilReleased());
    send(post(path, "a@example.test"), true, "a");
    send(post(path, "b@example.test"), true, "b");
    ASSERT_TRUE(server().waitForHeld(2)) << "the second body was merged into the first call";
    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(2));
    for (const auto& [tag, email] : {std::pair{"a", "a@example.test"}, std::pair{"b", "b@example.test"}}) {
        const auto* entry = completions.find(tag);
        ASSERT_TRUE(entry && entry->response->json());
        const auto echoed = nlohmann::json::parse(entry->response->json()->at("Body").get<std::string>());
        EXPECT_EQ(echoed.at("Email"), email);
    }
}

// A request queued before a sign-out and an equal one of the next account:
// each account must get its own exchange and its own answer.
TEST_F(TQAPIManagerTest, EqualRequestsOfDifferentAccountsNeverMerge) {
    const std::string path = "/api/v2/standin/queue/account";
    server().setFault(path, Fault::holdUntilReleased());
    const auto nextAccount = standin.issueToken();
    const auto before = get(path);
    const auto after = TQAPIRequest::create(standin.apiURL(path), HTTPMethod::Get, nextAccount);
    // The UIDs are equal, but isEqual is false because the tokens differ. Merging follows isEqual,
    // not the UID, so the server must see both tokens.
    EXPECT_EQ(before->UID(), after->UID());
    EXPECT_FALSE(before->isEqual(*after));
    send(before, true, "before");
    ASSERT_TRUE(server().waitForHeld(1));
    send(after, true, "after");
    ASSERT_TRUE(server().waitForHeld(2)) << "the next account's request was merged into the first account's call";
    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(2));
    const auto calls = server().requests(path);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ((std::set<std::string>{calls[0].oauthToken, calls[1].oauthToken}),
              (std::set<std::string>{token.key, nextAccount.key}));
    EXPECT_NE(completions.find("before")->response, completions.find("after")->response);
}

// A 402 reaches the completion as a response without an error. The suspended notification is
// posted on its own, with a TQError of code 402 and type billingError.
TEST_F(TQAPIManagerTest, PaymentRequiredPostsSuspendedAndStillCompletes) {
    std::mutex mutex;
    std::vector<std::pair<int, TQAPIErrorType>> posted;
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                kAPIUserAccountSuspendedNotification, [&](const Notification& notification) {
                                    // The notification object is read as a TQError. A null object
                                    // is recorded as (0, unknown) so that the assertions fail
                                    // clearly.
                                    const auto* error = static_cast<const TQError*>(notification.object);
                                    std::lock_guard lock(mutex);
                                    posted.emplace_back(error ? error->code() : 0,
                                                        error ? error->type() : TQAPIErrorType::unknown);
                                }));
    send(get("/api/v2/standin/suspended"), true, "suspended");
    ASSERT_TRUE(completions.waitFor(1));
    const auto* entry = completions.find("suspended");
    EXPECT_EQ(status(*entry), 402);
    EXPECT_FALSE(entry->response->error().has_value());
    EXPECT_EQ(entry->response->responseCode(), 402);
    // An empty block run synchronously on the poster returns only after the poster has reached it,
    // so the post handed to it earlier has run before posted is read.
    TQAPIManager::accountSuspendedPoster().sync([] {});  // the post is handed off
    std::lock_guard lock(mutex);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, 402);
    EXPECT_EQ(posted[0].second, TQAPIErrorType::billingError);
}

// The observer blocks until released. Replies to other requests must still arrive within 5
// seconds, which shows that posting never runs on the path that delivers replies.
TEST_F(TQAPIManagerTest, ASlowSuspendedObserverStallsNoTransfer) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<bool> once{false};
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                kAPIUserAccountSuspendedNotification, [&, released](const Notification&) {
                                    // set_value may be called only once on a promise, and the
                                    // observer could run more than once, so the exchange guard
                                    // fires it for the first call only.
                                    if (!once.exchange(true)) entered.set_value();
                                    released.wait();
                                }));
    send(get("/api/v2/standin/suspended"), true, "suspended");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The observer is still busy: other replies go on arriving meanwhile.
    send(get("/api/v2/standin/queue/after-suspended"), true, "after");
    const bool arrived = completions.waitFor(2, std::chrono::seconds(5));
    // Released before the outcome is asserted, so a failure does not leave the observer blocking
    // teardown.
    release.set_value();
    EXPECT_TRUE(arrived) << "a reply waited for an observer of \"APIUserAccountSuspended\"";
    ASSERT_TRUE(completions.waitFor(2));
}

TEST_F(TQAPIManagerTest, CancellingWaitingGivesCode4AndRunningGivesCode5) {
    const std::string path = "/api/v2/standin/queue/cancel";
    server().setFault(path, Fault::holdUntilReleased());
    const auto running = get(path + "?r=1");
    send(running, true, "running");
    ASSERT_TRUE(server().waitForHeld(1));
    // Pausing after the first request starts keeps the second one waiting. Its cancel gives 4 and
    // it never goes out, while cancelling the running one gives 5.
    queue->pause();
    const auto waiting = get(path + "?r=2");
    send(waiting, true, "waiting");

    waiting->cancel();
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(errorCode(completions.find("waiting")), 4);

    running->cancel();
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(errorCode(completions.find("running")), 5);
    EXPECT_EQ(server().requests(path).size(), 1u);  // the waiting one never went out
    EXPECT_EQ(queue->snapshot().running, 0u);
}

// Requests discarded by cancelAll must still hear back, or their callers
// would wait forever.
TEST_F(TQAPIManagerTest, CancelAllCompletesEveryRequestAndLeavesTheQueueUsable) {
    // Unlike cancelling a single running request, which gives 5, cancelAll gives 4 to the running
    // request as well as the waiting ones.
    const std::string path = "/api/v2/standin/queue/all";
    server().setFault(path, Fault::holdUntilReleased());
    send(get(path + "?n=1"), true, "running");
    ASSERT_TRUE(server().waitForHeld(1));
    queue->pause();
    send(get(path + "?n=2"), true, "waiting 1");
    send(get(path + "?n=3"), false, "waiting 2");

    queue->cancelAll();
    ASSERT_TRUE(completions.waitFor(3));
    for (const char* tag : {"running", "waiting 1", "waiting 2"}) EXPECT_EQ(errorCode(completions.find(tag)), 4) << tag;
    const auto snapshot = queue->snapshot();
    EXPECT_EQ(snapshot.running, 0u);
    EXPECT_TRUE(snapshot.waitingUIDs.empty());

    server().releaseHeld();
    server().clearFaults();
    queue->resume();
    // This request has the same URL, and so the same UID, as the discarded running one. It must
    // still get its own 200, and the late reply of the old task must add no fifth completion.
    send(get(path + "?n=1"), true, "after");
    ASSERT_TRUE(completions.waitFor(4));
    EXPECT_EQ(status(*completions.find("after")), 200);
    EXPECT_EQ(completions.entries().size(), 4u);  // the cancelled task's late reply completes nothing
}

// A request that cannot be built when its turn comes fails alone; the same
// pass starts the ones behind it.
TEST_F(TQAPIManagerTest, ARequestThatCannotStartDoesNotStallTheOthers) {
    // The queue is paused, so the request is built only at resume. Clearing the credentials after
    // it was queued makes that build fail, with code 1, in the same pass that starts the two ok
    // requests.
    queue->pause();
    const auto broken = TQAPIRequest::create(standin.apiURL("/api/v2/standin/queue/broken"), HTTPMethod::Get,
                                             std::nullopt);
    send(broken, false, "broken");
    send(get("/api/v2/standin/queue/ok?n=1"), false, "ok 1");
    send(get("/api/v2/standin/queue/ok?n=2"), false, "ok 2");
    // Without a token the consumer key must travel in the query; without
    // that either, no request can be built any more.
    broken->credentials = std::nullopt;
    queue->resume();

    ASSERT_TRUE(completions.waitFor(3));
    EXPECT_EQ(errorCode(completions.find("broken")), 1);
    EXPECT_EQ(status(*completions.find("ok 1")), 200);
    EXPECT_EQ(status(*completions.find("ok 2")), 200);
}

// Three requests are below the limit of ten, so resume starts all of them at once.
TEST_F(TQAPIManagerTest, ResumeStartsWaitingRequestsUpToTheLimit) {
    const std::string path = "/api/v2/standin/queue/resume";
    server().setFault(path, Fault::holdUntilReleased());
    queue->pause();
    for (int n = 1; n <= 3; ++n) send(get(path + "?n=" + std::to_string(n)), true, std::to_string(n));
    EXPECT_EQ(queue->snapshot().waitingUIDs.size(), 3u);
    EXPECT_TRUE(server().requests(path).empty());

    queue->resume();
    ASSERT_TRUE(server().waitForHeld(3));
    EXPECT_EQ(queue->snapshot().running, 3u);
    server().releaseHeld();
    ASSERT_TRUE(completions.waitFor(3));
}

TEST_F(TQAPIManagerTest, DestroyingAQueueCompletesWhatItHolds) {
    const std::string path = "/api/v2/standin/queue/destroyed";
    server().setFault(path, Fault::holdUntilReleased());
    // A queue local to this test, so that its destruction can be watched. The lambdas record only
    // the error code, 0 when there is none.
    auto local = TQAPIManager::create(standin.sessionConfiguration());
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> codes;
    const auto record = [&](std::string tag) {
        return [&, tag](const TQAPIResponsePtr& response) {
            std::lock_guard lock(mutex);
            codes.emplace_back(tag, response->error() ? response->error()->code() : 0);
        };
    };
    local->send(get(path + "?n=1"), true, record("running"));
    ASSERT_TRUE(server().waitForHeld(1));
    local->pause();
    local->send(get(path + "?n=2"), true, record("waiting"));

    // The waiting request completes with 4 before the running one completes with 5, and this order
    // is asserted.
    local.reset();  // returns once every completion has run
    std::lock_guard lock(mutex);
    EXPECT_EQ(codes, (std::vector<std::pair<std::string, int>>{{"waiting", 4}, {"running", 5}}));
}

TEST_F(TQAPIManagerTest, FailuresBelowHTTPCarryTheirCodes) {
    // A null request completes with code 2 and no data.
    queue->send(nullptr, true, completions.track("nothing", queue));

    const auto unbuildable = TQAPIRequest::create(standin.apiURL("/api/v2/standin/queue/x"), HTTPMethod::Get,
                                                  std::nullopt);
    // Without a token or credentials this request cannot be built, so it gets code 1 and never
    // reaches the server.
    unbuildable->credentials = std::nullopt;
    send(unbuildable, true, "unbuildable");

    const std::string dropped = "/api/v2/standin/queue/dropped";
    // A reset connection gives code 5, and the error keeps the transport's own details in
    // userInfo.
    server().setFault(dropped, Fault::resetConnection());
    send(get(dropped), true, "dropped");

    ASSERT_TRUE(completions.waitFor(3));
    EXPECT_EQ(errorCode(completions.find("nothing")), 2);
    EXPECT_FALSE(completions.find("nothing")->response->data().has_value());
    EXPECT_EQ(errorCode(completions.find("unbuildable")), 1);
    const auto* transport = completions.find("dropped");
    EXPECT_EQ(errorCode(transport), 5);
    ASSERT_TRUE(transport && transport->response->error());
    EXPECT_FALSE(transport->response->error()->userInfo().empty());  // the transport's own details
    EXPECT_EQ(server().requests("/api/v2/standin/queue/x").size(), 0u);
}

}  // namespace
}  // namespace tolvane

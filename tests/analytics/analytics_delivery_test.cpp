// Events on their way to the stand-in's collector: what arrives, what stays
// stored while the collector is down, and the back-off between attempts.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "analytics/analytics_test_support.h"
#include "client/session_manager.h"
#include "platform/clock.h"
#include "standin/routes_collector.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestEvent;

// Each event differs from the default TestEvent only in its action, which is how the collector's
// events are told apart.
std::shared_ptr<TestEvent> event(const std::string& action) {
    auto made = std::make_shared<TestEvent>();
    made->action_ = action;
    return made;
}

// Each test gets its own temporary directory for the store, an attempt log that records send
// attempts, and the test server's collector area.
class AnalyticsDeliveryTest : public test::StandinTest {
protected:
    // The instance lives on the heap, so a test can destroy it in an inner scope and open another
    // one over the same store file.
    std::unique_ptr<TNAnalytics> makeAnalytics(AnalyticsTrackerOptions options) {
        return std::make_unique<TNAnalytics>(test::collectorHost(standin), "install-7", test::testAppConfig(),
                                             std::move(options));
    }
    AnalyticsTrackerOptions options() { return test::trackerOptions(dir / "events.sqlite", standin, log); }

    // Structured events the collector accepted, by action.
    std::vector<json> structuredEvents() const {
        std::vector<json> events;
        // Install events, and any event that is not "structured", are left out.
        for (const auto& received : collector->events()) {
            if (received["event_type"] == "structured") events.push_back(received);
        }
        return events;
    }

    test::TempDir dir;
    test::AttemptLog log;
    std::shared_ptr<standin::CollectorArea> collector = standin::collectorArea(standin.server());
};

TEST_F(AnalyticsDeliveryTest, EventsReachTheCollectorWithTheirContexts) {
    auto analytics = makeAnalytics(options());
    auto queued = event("Queued");
    queued->label_ = "manual";
    queued->value_ = 3;
    queued->screen_ = "Gallery";
    analytics->track(queued);
    analytics->track(event("Completed"));
    // Waiting until the log is drained, then finding no stored events, shows that delivered rows
    // are removed from the store.
    ASSERT_TRUE(log.waitUntilDrained());
    analytics->withTracker([](EventTracker& tracker) { EXPECT_EQ(tracker.storedEventCount(), 0u); });

    const auto events = structuredEvents();
    ASSERT_EQ(events.size(), 2u);
    const json& first = events[0];
    EXPECT_EQ(first["category"], "Uploads");
    EXPECT_EQ(first["action"], "Queued");
    EXPECT_EQ(first["label"], "manual");
    // Values arrive as floating point: 3 becomes 3.0, and an event with no value set arrives as
    // 0.0.
    EXPECT_EQ(first["value"], 3.0);
    EXPECT_EQ(first["namespace"], "TN macOS Main");
    EXPECT_EQ(first["app_id"], "com.tolvane.Tolvane.Lumadesk");
    EXPECT_EQ(first["user_agent"], "Tolvane/1.0 (Linux) test");
    EXPECT_EQ(test::entitiesOf(first, rawValue(TrackingContext::screen)).size(), 1u);
    EXPECT_EQ(test::entitiesOf(first, rawValue(TrackingContext::user))[0]["api_key"], "standin-consumer-key");
    EXPECT_EQ(test::entitiesOf(first, rawValue(TrackingContext::app))[0]["launch_id"], analytics->launchID());
    // Each event also carries exactly one each of three tracker-level entities.
    for (const char* tracker : {"application", "platform", "client_session"}) {
        EXPECT_EQ(test::entitiesOf(first, std::string("tnschema:com.tolvane.tracker/") + tracker + "/jsonschema/1-0-0")
                      .size(),
                  1u)
            << tracker;
    }
    EXPECT_EQ(events[1]["action"], "Completed");
    EXPECT_EQ(events[1]["value"], 0.0);

    // The collector's requests: plain JSON over https with the user agent.
    const auto requests = standin.server().requests(standin::kCollectorPath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tolvane/1.0 (Linux) test");
    // The collector request carries no signature.
    EXPECT_FALSE(requests[0].signed_);
}

// The two instances run one after the other over the same store. Across both runs exactly one
// install event arrives, alongside both structured events.
TEST_F(AnalyticsDeliveryTest, TheInstallEventGoesOutOncePerStore) {
    {
        auto first = makeAnalytics(options());
        first->track(event("First run"));
        ASSERT_TRUE(log.waitUntilDrained());
    }
    // A fresh log for the second run, so its wait covers only the second run's attempts.
    test::AttemptLog secondLog;
    auto again = options();
    again.attemptObserver = secondLog.observer();
    {
        auto second = makeAnalytics(again);
        second->track(event("Second run"));
        ASSERT_TRUE(secondLog.waitUntilDrained());
    }
    int installs = 0;
    for (const auto& received : collector->events()) installs += received["event_type"] == "install";
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(structuredEvents().size(), 2u);
}

// Keys that name a password, token or secret, in any letter case and at any depth inside objects
// or arrays, are removed. Every other key keeps its place, so "account" keeps only "name" and the
// array element keeps only "id".
TEST_F(AnalyticsDeliveryTest, NoEventCarriesAPasswordTokenOrSecret) {
    auto analytics = makeAnalytics(options());
    auto leaky = event("Signed in");
    leaky->contexts_ = std::make_shared<TNAnalyticContextHandler>();
    // At the top and at any depth below it.
    leaky->contexts_->addPayload({{"password", "hunter2"},
                                  {"oauth_token_secret", "s3cr3t"},
                                  {"AccessToken", "tok"},
                                  {"gallery", "kept"},
                                  {"account", {{"refresh_token", "deep1"}, {"name", "ann"}}},
                                  {"items", json::array({{{"apiSecret", "deep2"}, {"id", 1}}})}},
                                 TrackingContext::collection);
    analytics->track(leaky);
    ASSERT_TRUE(log.waitUntilDrained());
    const auto events = structuredEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(test::entitiesOf(events[0], rawValue(TrackingContext::collection)),
              (std::vector<json>{{{"gallery", "kept"},
                                  {"account", {{"name", "ann"}}},
                                  {"items", json::array({{{"id", 1}}})}}}));
    for (const auto& request : standin.server().requests(standin::kCollectorPath)) {
        // The raw bodies are searched as well. "tok" is searched with its quotes so that it cannot
        // match inside longer words.
        for (const char* secret : {"hunter2", "s3cr3t", "\"tok\"", "deep1", "deep2"}) {
            EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
        }
    }
}

// One event is delivered, and then its exact request body is posted again through a separate
// session, outside the tracker.
TEST_F(AnalyticsDeliveryTest, AResentBatchCarriesTheSameIdentifiersAndTheCollectorDropsTheRepeats) {
    auto analytics = makeAnalytics(options());
    analytics->track(event("Once"));
    ASSERT_TRUE(log.waitUntilDrained());
    const auto delivered = collector->events();
    const auto requests = standin.server().requests(standin::kCollectorPath);
    ASSERT_FALSE(requests.empty());
    const auto batch = json::parse(requests.back().body);
    ASSERT_FALSE(batch["data"].empty());

    // Delivery is at least once: a run killed between the collector's 2xx
    // and the delete sends the stored batch, identifiers and all, again.
    TNSDKSessionManager session(standin.sessionConfiguration(), true);
    URLRequest resend;
    resend.url = standin.hostURL("collector", standin::kCollectorPath);
    resend.httpMethod = "POST";
    resend.httpBody = requests.back().body;
    resend.setValue("application/json; charset=utf-8", "Content-Type");
    std::promise<long> answered;
    session.dataTask(resend, std::nullopt, [&answered](SessionResponse& response) {
        // A missing response gives status 0, so the test fails on the status instead of waiting
        // for a value that never comes.
        answered.set_value(response.urlResponse ? response.urlResponse->statusCode : 0);
    });
    auto status = answered.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
    // The collector answers 200 but records nothing new. Every event in the repeated batch is
    // counted as a dropped repeat.
    EXPECT_EQ(collector->events(), delivered);
    EXPECT_EQ(collector->droppedRepeats(), batch["data"].size());
}

// While the collector is down, the first attempt fails. The three events and the install event
// stay stored, which makes four. A later instance over the same store, with the collector back up,
// sends them without any track call, in the order they were tracked, and each event_id arrives
// once.
TEST_F(AnalyticsDeliveryTest, ACollectorThatIsDownKeepsTheEventsForALaterRunThatDeliversThemOnce) {
    collector->setAvailable(false);
    std::vector<std::string> tracked;
    {
        auto analytics = makeAnalytics(options());
        for (const char* action : {"one", "two", "three"}) analytics->track(event(action));
        ASSERT_TRUE(log.waitFor(1));
        // waitFor(1) returns the record of the first attempt, which was refused.
        EXPECT_FALSE(log.waitFor(1)->accepted);
        analytics->withTracker([](EventTracker& tracker) { EXPECT_EQ(tracker.storedEventCount(), 4u); });
    }
    EXPECT_TRUE(collector->events().empty());

    collector->setAvailable(true);
    test::AttemptLog laterLog;
    auto later = options();
    later.attemptObserver = laterLog.observer();
    {
        auto analytics = makeAnalytics(later);
        ASSERT_TRUE(laterLog.waitUntilDrained());
    }
    std::vector<std::string> actions;
    std::map<std::string, int> timesSeen;
    for (const auto& received : collector->events()) ++timesSeen[received["event_id"].get<std::string>()];
    for (const auto& received : structuredEvents()) actions.push_back(received["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(timesSeen.size(), 4u);  // the install event too
    for (const auto& [id, times] : timesSeen) EXPECT_EQ(times, 1) << id;
}

TEST_F(AnalyticsDeliveryTest, FailedAttemptsAreRetriedWithADoublingDelayOnTheProcessClock) {
    ManualClock clock;
    setCurrentClock(&clock);
    {
        standin.server().setFault(standin::kCollectorPath, standin::Fault::resetConnection());
        auto analytics = makeAnalytics(options());
        const auto first = log.waitFor(1);
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->accepted);
        EXPECT_EQ(first->retryDelay, 5s);

        clock.advanceSeconds(4.9);
        // withTracker runs on the tracker and returns afterwards. Any retry that the clock step
        // started early will have begun before the count is read.
        analytics->withTracker([](EventTracker&) {});  // let a wrongly early retry start
        EXPECT_EQ(log.count(), 1u);
        clock.advanceSeconds(0.1);
        const auto second = log.waitFor(2);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->retryDelay, 10s);

        standin.server().clearFaults();
        // 9.9 seconds after the second failure is still short of 10. The extra 0.1 starts the
        // third attempt, which succeeds and empties the store.
        clock.advanceSeconds(9.9);
        analytics->withTracker([](EventTracker&) {});
        EXPECT_EQ(log.count(), 2u);
        clock.advanceSeconds(0.1);
        const auto third = log.waitFor(3);
        ASSERT_TRUE(third);
        EXPECT_TRUE(third->accepted);
        EXPECT_EQ(third->eventsStored, 0u);
        // Success starts the delays again from the first.
        standin.server().setFault(standin::kCollectorPath, standin::Fault::failWith(500));
        analytics->track(event("after"));
        const auto fourth = log.waitFor(4);
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->retryDelay, 5s);
    }
    setCurrentClock(nullptr);
}

// With batches of 4 and a one-second delay, the install event and three more fill a batch and go
// out at once. "four" waits from time t and "five" arrives at t+0.5. Both are sent at t+1.0,
// because the delay counts from the first event waiting; counted from "five" they would wait until
// t+1.5.
TEST_F(AnalyticsDeliveryTest, EventsWaitForAFullBatchOrTheGatherDelayFromTheFirstOneWaiting) {
    ManualClock clock;
    setCurrentClock(&clock);
    {
        auto gathering = options();
        gathering.batchSize = 4;
        gathering.gatherDelay = 1s;
        auto analytics = makeAnalytics(gathering);
        // The install event and three more make a batch: one request.
        for (const char* action : {"one", "two", "three"}) analytics->track(event(action));
        const auto full = log.waitFor(1);
        ASSERT_TRUE(full);
        EXPECT_TRUE(full->accepted);
        EXPECT_EQ(full->eventsSent, 4u);

        // Fewer wait until the first of them has waited the delay.
        analytics->track(event("four"));
        analytics->withTracker([](EventTracker&) {});
        clock.advanceSeconds(0.5);
        analytics->track(event("five"));
        analytics->withTracker([](EventTracker&) {});
        clock.advanceSeconds(0.5);
        const auto late = log.waitFor(2);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->eventsSent, 2u);
        EXPECT_EQ(late->eventsStored, 0u);
    }
    setCurrentClock(nullptr);
    // Exactly two collector requests over the whole run: the full batch and the late pair.
    EXPECT_EQ(standin.server().requests(standin::kCollectorPath).size(), 2u);
    std::vector<std::string> actions;
    for (const auto& received : structuredEvents()) actions.push_back(received["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

// The store is filled directly with five rows that are not one JSON object and two that are, one
// of them with leading whitespace. A TNAnalytics is then opened over it.
TEST_F(AnalyticsDeliveryTest, StoredRowsThatAreNotOneJSONObjectAreDroppedAndTheRestGoOutAsStored) {
    const auto file = dir / "damaged.sqlite";
    const std::string kept = R"({"event_id":"kept-1","event_type":"structured","action":"kept","label":"\u00e9t\u00e9"})";
    {
        auto store = AnalyticsEventStore::open(file);
        ASSERT_TRUE(store);
        for (const std::string payload : {"not json", "[1]", "{\"event_id\":\"cut", "\"text\"", "{\"bad\":\"\xff\"}"}) {
            ASSERT_TRUE(store->add(payload));
        }
        ASSERT_TRUE(store->add(kept));
        ASSERT_TRUE(store->add("  {\"event_id\":\"kept-2\"}"));
    }
    auto damaged = options();
    damaged.storeFile = file;
    {
        auto analytics = makeAnalytics(damaged);
        ASSERT_TRUE(log.waitUntilDrained());
    }
    const auto requests = standin.server().requests(standin::kCollectorPath);
    ASSERT_FALSE(requests.empty());
    const auto batch = json::parse(requests.front().body);
    EXPECT_EQ(batch["schema"], EventTracker::batchSchema);
    // The install event comes after the stored rows, since it is added after them. The escaped
    // characters in "kept" compare equal once parsed.
    ASSERT_EQ(batch["data"].size(), 3u);  // the two objects and the install event
    EXPECT_EQ(batch["data"][0], json::parse(kept));
    EXPECT_EQ(batch["data"][1], json({{"event_id", "kept-2"}}));
    EXPECT_EQ(batch["data"][2]["event_type"], "install");
}

// The commits in the store's write-ahead log since it last started again:
// the frames of the log's current salt that end a transaction.
std::size_t committedTransactions(const std::filesystem::path& store) {
    // Reads the store's write-ahead log file in binary. A missing file or a header shorter than 32
    // bytes gives 0.
    std::ifstream log(store.string() + "-wal", std::ios::binary);
    // Reads four bytes as one unsigned 32-bit number, most significant byte first.
    const auto bigEndian = [](const unsigned char* bytes) {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               std::uint32_t{bytes[3]};
    };
    unsigned char header[32];
    if (!log.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    // Each frame is a 24-byte header followed by one page, so after each header the read skips
    // pageSize bytes.
    const std::uint32_t pageSize = bigEndian(header + 8);
    std::size_t commits = 0;
    unsigned char frame[24];
    while (log.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        // Bytes 8 to 15 of the frame must equal bytes 16 to 23 of the log header. The first frame
        // that differs stops the count.
        if (std::memcmp(frame + 8, header + 16, 8) != 0) break;  // left from before the log started again
        // A nonzero value at frame offset 4 marks the frame that ends a transaction.
        if (bigEndian(frame + 4) != 0) ++commits;
        log.seekg(pageSize, std::ios::cur);
    }
    return commits;
}

// A batch size of 100 and an hour's delay mean nothing is sent, and so nothing is deleted. No
// other writes add commits.
TEST_F(AnalyticsDeliveryTest, EventsTrackedWhileTheTrackerIsBusyAreStoredInOneTransaction) {
    auto gathering = options();
    gathering.batchSize = 100;
    gathering.gatherDelay = std::chrono::hours(1);  // nothing is sent, nothing removed
    const auto store = gathering.storeFile;
    auto analytics = makeAnalytics(gathering);
    // Waits until the install event is stored before counting commits.
    analytics->withTracker([](EventTracker&) {});
    const std::size_t before = committedTransactions(store);
    ASSERT_GT(before, 0u);  // the install event's

    std::promise<void> release;
    // The queue is held by a task blocked on the promise. The five events tracked meanwhile wait
    // behind it and are stored together once it is released.
    analytics->dispatchQueue().async([done = release.get_future().share()] { done.wait(); });
    for (const char* action : {"one", "two", "three", "four", "five"}) analytics->track(event(action));
    release.set_value();
    analytics->withTracker([](EventTracker& tracker) { EXPECT_EQ(tracker.storedEventCount(), 6u); });
    // Six stored events (the install event plus five), written in exactly one new commit.
    EXPECT_EQ(committedTransactions(store), before + 1);
}

// The child run reads its store path from this environment variable.
constexpr const char* kCrashStoreVariable = "TOLVANE_TEST_ANALYTICS_STORE";

// Run only as a child (below): tracks events while the collector refuses
// them, then dies without any chance to clean up.
TEST_F(AnalyticsDeliveryTest, DISABLED_ChildTracksThenIsKilled) {
    const char* store = std::getenv(kCrashStoreVariable);
    ASSERT_NE(store, nullptr);
    collector->setAvailable(false);
    auto options = test::trackerOptions(store, standin, log);
    // The instance is held by a raw pointer and never destroyed, so no destructor runs before the
    // kill.
    auto* analytics = new TNAnalytics(test::collectorHost(standin), "install-7", test::testAppConfig(), options);
    for (int i = 0; i < 5; ++i) analytics->track(event("crash " + std::to_string(i)));
    // Returns only after the tracker has handled every task queued before it, so each event has
    // been handed to the store.
    analytics->withTracker([](EventTracker&) {});  // every event handed to the store
    std::printf("tracked\n");
    // Flushed at once, because SIGKILL ends the process without flushing stdio buffers, and the
    // parent looks for this line.
    std::fflush(stdout);
    // SIGKILL cannot be caught, so no handler or cleanup runs.
    std::raise(SIGKILL);
}

// The child process runs the disabled test with the crash store's path, then is killed. A new
// instance over that store, with the collector up, must deliver the five events in the order they
// were tracked.
TEST_F(AnalyticsDeliveryTest, EventsStoredBeforeAKillAreDeliveredByTheNextRun) {
    const auto store = dir / "crash.sqlite";
    const auto child = test::runTestInChild("AnalyticsDeliveryTest.DISABLED_ChildTracksThenIsKilled",
                                            {{kCrashStoreVariable, store.string()}});
    ASSERT_NE(child.output.find("tracked"), std::string::npos) << child.output;
    // Here -1 marks a child that ended by signal rather than by exiting.
    EXPECT_EQ(child.exitCode, -1);  // killed, not exited

    auto next = options();
    next.storeFile = store;
    {
        auto analytics = makeAnalytics(next);
        ASSERT_TRUE(log.waitUntilDrained());
    }
    std::vector<std::string> actions;
    for (const auto& received : structuredEvents()) actions.push_back(received["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"crash 0", "crash 1", "crash 2", "crash 3", "crash 4"}));
}

}  // namespace
}  // namespace tolvane

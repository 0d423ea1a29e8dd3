// The operation scheduler: four at a time, waiting for the network, power
// and reprocess requests, look-ups and cancellation, and that every
// cancelled operation finishes so whatever depends on it can end too.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "support/temp_dir.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "transport/network/scheduled_test_operation.h"

namespace tolvane {
namespace {

using test::ScheduledOperation;
using namespace std::chrono_literals;

// std::get throws unless the info holds a string, which every info given in this file does.
std::string text(const OperationInfo& info) { return std::get<std::string>(info); }

class NetworkManagerTest : public ::testing::Test {
protected:
    // The test's own thread becomes the main queue, so posted main-queue work runs only when this
    // thread runs it.
    NetworkManagerTest() { mainQueue().adoptCurrentThread(); }
    // The manager goes first, then pending main-queue work runs so nothing posted there keeps an
    // operation alive, then the log is flushed before the next test.
    ~NetworkManagerTest() override {
        manager.reset();
        mainQueue().runPending();
        TNLogger::shared().flush();
    }

    // Lets every pass submitted so far (and the passes those submit) run.
    void drain() {
        // The identifier "-" matches no operation, so the look-up returns nothing; it is called
        // for its place after the passes already submitted, three times to cover passes queued by
        // passes.
        for (int i = 0; i < 3; ++i) manager->operationsWithIdentifiers({"-"});
    }

    // Runs the main queue until `done`; polls, since most events awaited here
    // happen on the scheduler's threads and post nothing to the main queue.
    static bool waitFor(const std::function<bool()>& done) {
        // Each runUntil call runs the main queue for at most 2 ms before done is checked again;
        // after 10 seconds the wait gives up and returns false.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!mainQueue().runUntil(done, 2ms)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
        return true;
    }

    // The network starts on Wi-Fi and the power source is adjustable, so each test can change
    // either.
    std::shared_ptr<ManualNetworkReachability> network =
        std::make_shared<ManualNetworkReachability>(ReachabilityConnection::wifi);
    std::shared_ptr<test::AdjustablePowerManager> power = std::make_shared<test::AdjustablePowerManager>();
    std::unique_ptr<NetworkManager> manager = std::make_unique<NetworkManager>(network, power);
};

TEST_F(NetworkManagerTest, NeverRunsMoreThanFourAtOnce) {
    std::mutex mutex;
    std::vector<std::shared_ptr<ScheduledOperation>> running;
    std::size_t mostAtOnce = 0;
    std::vector<std::shared_ptr<ScheduledOperation>> all;
    for (int i = 0; i < 10; ++i) {
        auto operation = ScheduledOperation::make("Upload");
        // The callback holds its operation only weakly, since a strong capture would make the
        // operation own itself.
        operation->onMain = [&mutex, &running, &mostAtOnce, weak = std::weak_ptr(operation)](auto&) {
            std::lock_guard lock(mutex);
            running.push_back(weak.lock());
            mostAtOnce = std::max(mostAtOnce, running.size());
        };
        all.push_back(operation);
    }
    for (const auto& operation : all) manager->addOperation(operation);

    std::size_t finished = 0;
    while (finished < all.size()) {
        // Ten operations finish in batches of 4, 4 and 2: expected is min(4, 10 − finished).
        std::size_t expected = std::min<std::size_t>(4, all.size() - finished);
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(mutex);
            return running.size() == expected;
        }));
        // A fifth would have started by now if a slot had let it.
        drain();
        std::vector<std::shared_ptr<ScheduledOperation>> batch;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(running.size(), expected);
            // The batch is swapped out under the lock and completed outside it, leaving running
            // empty for the operations those completions let start.
            batch.swap(running);
        }
        for (const auto& operation : batch) operation->complete();
        finished += batch.size();
    }
    EXPECT_EQ(mostAtOnce, 4u);
    // Each operation's main part ran exactly once.
    for (const auto& operation : all) EXPECT_EQ(operation->mainRuns.load(), 1);
}

TEST_F(NetworkManagerTest, WaitsWhileTheNetworkIsGoneAndRunsWhenItReturns) {
    network->setConnection(ReachabilityConnection::unavailable);
    // With the notifier started, the later change of connection is announced to the manager, and
    // that announcement lets the waiting upload start.
    network->startNotifier();
    auto upload = ScheduledOperation::make("Upload");
    upload->onMain = [](test::DeferredOperation& self) { self.complete(); };
    manager->addOperation(upload);
    drain();
    // The waiting upload is still found by identifier although its main part has not run.
    EXPECT_EQ(manager->networkType(), NetworkType::none);
    EXPECT_EQ(upload->mainRuns.load(), 0);
    EXPECT_EQ(manager->operationsWithIdentifier("Upload").size(), 1u);

    network->setConnection(ReachabilityConnection::cellular);  // the default conditions allow cellular
    ASSERT_TRUE(waitFor([&] { return upload->isFinished(); }));
    EXPECT_EQ(upload->mainRuns.load(), 1);
    EXPECT_FALSE(upload->isCancelled());
}

// The check may only run on Wi-Fi, the upload on any link; with no network
// the upload is released and waits in the queue for its check.
struct DependentPair {
    std::shared_ptr<ScheduledOperation> check =
        ScheduledOperation::make("Check", {}, RunnableConditions({NetworkType::wifi}, {NetworkHealth::good}, true,
                                                                 {allChargingStates.begin(), allChargingStates.end()},
                                                                 0.0));
    std::shared_ptr<ScheduledOperation> upload =
        ScheduledOperation::make("Upload", {}, RunnableConditions({NetworkType::none, NetworkType::wifi},
                                                                  {NetworkHealth::good}, true,
                                                                  {allChargingStates.begin(), allChargingStates.end()},
                                                                  0.0));
    std::atomic<int> checkCompletions{0};
    std::atomic<int> uploadCompletions{0};

    DependentPair() {
        upload->addDependency(check);
        check->setCompletionBlock([this] { ++checkCompletions; });
        upload->setCompletionBlock([this] { ++uploadCompletions; });
    }
};

TEST_F(NetworkManagerTest, CancellingAWaitingDependencyFinishesItAndCancelsItsDependent) {
    network->setConnection(ReachabilityConnection::unavailable);
    // With no network the upload's own conditions hold, yet it cannot start before the check,
    // which needs Wi-Fi.
    DependentPair pair;
    manager->addOperations({pair.check, pair.upload});
    drain();
    ASSERT_FALSE(pair.upload->isFinished());
    ASSERT_EQ(pair.upload->mainRuns.load(), 0);

    // Cancelling the waiting check finishes it without a main run, and its dependent upload is
    // cancelled and finished too, so neither is left in the manager.
    manager->cancelOperation(pair.check);
    ASSERT_TRUE(waitFor([&] { return pair.upload->isFinished(); }));
    EXPECT_TRUE(pair.check->isFinished());
    EXPECT_TRUE(pair.upload->isCancelled());
    EXPECT_EQ(pair.upload->mainRuns.load(), 0);
    EXPECT_EQ(pair.check->mainRuns.load(), 0);
    // Both completion blocks run exactly once.
    ASSERT_TRUE(waitFor([&] { return pair.uploadCompletions.load() == 1 && pair.checkCompletions.load() == 1; }));
    EXPECT_TRUE(manager->operationsWithIdentifiers({"Check", "Upload"}).empty());
}

TEST_F(NetworkManagerTest, AnOperationItsOwnerCancelsWhileWaitingStillFinishes) {
    network->setConnection(ReachabilityConnection::unavailable);
    DependentPair pair;
    manager->addOperations({pair.check, pair.upload});
    drain();

    // Cancelling the operation itself must reach the same end as cancelling it through the
    // manager.
    pair.check->cancel();  // directly, not through the manager
    ASSERT_TRUE(waitFor([&] { return pair.uploadCompletions.load() == 1 && pair.checkCompletions.load() == 1; }));
    EXPECT_TRUE(pair.upload->isCancelled());
    EXPECT_EQ(pair.upload->mainRuns.load(), 0);
}

TEST_F(NetworkManagerTest, AVetoKeepsAnOperationFromStarting) {
    auto upload = ScheduledOperation::make("Upload");
    // The veto returns false, so the operation is cancelled and finishes with its completion block
    // run once and no main run.
    upload->setShouldStartMainBlock([] { return false; });
    std::atomic<int> completions{0};
    upload->setCompletionBlock([&] { ++completions; });
    manager->addOperation(upload);
    ASSERT_TRUE(waitFor([&] { return completions.load() == 1; }));
    EXPECT_EQ(upload->mainRuns.load(), 0);
    EXPECT_TRUE(upload->isCancelled());
}

TEST_F(NetworkManagerTest, LogsAndAnnouncesEachOperationOnce) {
    test::TempDir logs;
    TNLogger::shared().flush();  // an earlier test's queued lines stay out of this folder
    setSystemLogFolderForTesting(logs.path());
    std::vector<std::pair<std::string, std::string>> notices;  // (name, identifier), main thread only
    auto& center = NotificationCenter::defaultCenter();
    // Every notice must arrive on the main thread, from this manager, carrying its operation under
    // networkManagerNotificationOperationKey.
    auto record = [&](const Notification& notification) {
        EXPECT_TRUE(isMainThread());
        EXPECT_EQ(notification.object, manager.get());
        const auto* operation = notification.value<std::shared_ptr<Operation>>(networkManagerNotificationOperationKey);
        ASSERT_NE(operation, nullptr);
        auto* network = dynamic_cast<NetworkOperation*>(operation->get());
        notices.emplace_back(notification.name, network->identifier());
    };
    // ScopedObserver removes its observer when the test ends, so later tests record nothing here.
    ScopedObserver willStart(center, center.addObserver(networkOperationWillStartNotification, record));
    ScopedObserver didFinish(center, center.addObserver(networkOperationDidFinishNotification, record));

    auto check = ScheduledOperation::make("Check");
    auto upload = ScheduledOperation::make("Upload");
    upload->addDependency(check);
    // The check's main part asserts that the upload it gates has not run yet.
    check->onMain = [&](test::DeferredOperation& self) {
        EXPECT_EQ(upload->mainRuns.load(), 0);
        self.complete();
    };
    upload->onMain = [](test::DeferredOperation& self) { self.complete(); };
    manager->addOperations({check, upload});
    // Two operations, each announced once on starting and once on finishing, make four notices.
    ASSERT_TRUE(waitFor([&] { return notices.size() == 4; }));

    // The folder sends the entries to its file even where a journal listens,
    // so the lines below are always checked.
    EXPECT_FALSE(systemLogUsesJournal());
    auto lines = test::schedulerLogLines(logs.path());
    // The folder override is cleared right after the lines are read.
    setSystemLogFolderForTesting(std::nullopt);
    // position gives a line's index, or lines.size() when the line is absent.
    auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    for (const char* line : {"Queued Check.", "Running Check.", "Finished Check.", "Queued Upload.",
                             "Running Upload.", "Finished Upload."}) {
        // Each of the six lines appears exactly once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
    EXPECT_LT(position("Queued Check."), position("Running Check."));
    EXPECT_LT(position("Queued Upload."), position("Running Upload."));
    // "Finished Check." may come after the upload's own lines: the check's
    // completion block runs after its finished notice has let the upload start.
    EXPECT_LT(position("Running Check."), position("Finished Upload."));
    auto count = [&](const std::string& name, const std::string& identifier) {
        return std::count(notices.begin(), notices.end(), std::make_pair(name, identifier));
    };
    EXPECT_EQ(count(networkOperationWillStartNotification, "Check"), 1);
    EXPECT_EQ(count(networkOperationWillStartNotification, "Upload"), 1);
    EXPECT_EQ(count(networkOperationDidFinishNotification, "Check"), 1);
    EXPECT_EQ(count(networkOperationDidFinishNotification, "Upload"), 1);
}

// The announcements hop to the main queue, holding their operation until
// they run there: with nobody observing, they must not be posted at all.
TEST_F(NetworkManagerTest, AnnouncementsNobodyObservesPostNothingToTheMainQueue) {
    // The same run is made once without observers and once with both.
    for (const bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "unobserved");
        // Main-queue work left from an earlier round is run first, so the pending count starts at
        // zero.
        mainQueue().runPending();
        auto& center = NotificationCenter::defaultCenter();
        // Default-constructed observers observe nothing; in the observed round they are replaced.
        ScopedObserver willStart, didFinish;
        if (observed) {
            willStart = ScopedObserver(center, center.addObserver(networkOperationWillStartNotification,
                                                                  [](const Notification&) {}));
            didFinish = ScopedObserver(center, center.addObserver(networkOperationDidFinishNotification,
                                                                  [](const Notification&) {}));
        }
        auto upload = ScheduledOperation::make("Upload");
        upload->onMain = [](test::DeferredOperation& self) { self.complete(); };
        std::atomic<bool> completed{false};
        upload->setCompletionBlock([&] { completed = true; });
        manager->addOperation(upload);
        // The main queue is not run here: what the scheduler posted stays on it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!completed.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(completed.load());
        drain();
        if (observed) {
            // The two posts are the will-start and did-finish announcements, awaited here without
            // running them.
            while (mainQueue().pendingCount() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_EQ(mainQueue().pendingCount(), 2u);
        } else {
            // Unobserved, the announcements posted nothing.
            EXPECT_EQ(mainQueue().pendingCount(), 0u);
        }
    }
}

TEST_F(NetworkManagerTest, FindsAndCancelsByIdentifierTagAndClass) {
    network->setConnection(ReachabilityConnection::unavailable);
    // With no network all three wait; the info "row-1" is shared by one upload and the check.
    auto first = ScheduledOperation::make("Upload", std::string("row-1"));
    auto second = ScheduledOperation::make("Upload", std::string("row-2"));
    auto check = ScheduledOperation::make("Check", std::string("row-1"));
    manager->addOperations({first, second, check});

    // An empty list of identifiers matches nothing.
    EXPECT_TRUE(manager->operationsWithIdentifiers({}).empty());
    auto uploads = manager->operationsWithIdentifier("Upload");
    ASSERT_EQ(uploads.size(), 2u);
    // Results come back in the order the operations were added.
    EXPECT_EQ(uploads[0], first);
    EXPECT_EQ(uploads[1], second);
    EXPECT_EQ(manager->operationsWithIdentifier("Upload", std::string("row-2")).size(), 1u);
    // "row-1" with both identifiers finds first and check.
    EXPECT_EQ(manager->operationsWithIdentifiers({"Upload", "Check"}, std::string("row-1")).size(), 2u);
    // operationsOfType filters by class as well as identifier.
    EXPECT_EQ(manager->operationsOfType<ScheduledOperation>("Check").size(), 1u);
    EXPECT_TRUE(manager->operationsOfType<test::DeferredOperation>("Nothing").empty());

    // Only first matches both the identifier and the info.
    manager->cancelOperationsWithIdentifier("Upload", std::string("row-1"));
    ASSERT_TRUE(waitFor([&] { return first->isFinished(); }));
    EXPECT_FALSE(second->isCancelled());
    EXPECT_FALSE(check->isCancelled());

    std::vector<std::string> asked;
    // The predicate is asked only about operations with the given identifier and class, and those
    // for which it returns true are cancelled.
    manager->cancelOperationsOfType<ScheduledOperation>("Check", [&](ScheduledOperation& operation) {
        asked.push_back(operation.identifier());
        return text(operation.info()) == "row-1";
    });
    ASSERT_TRUE(waitFor([&] { return check->isFinished(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"Check"});  // never asked about other identifiers

    // Without an info every remaining upload is cancelled, and nothing is left to find.
    manager->cancelOperationsWithIdentifier("Upload");
    ASSERT_TRUE(waitFor([&] { return second->isFinished(); }));
    EXPECT_TRUE(manager->operationsWithIdentifiers({"Upload", "Check"}).empty());
    // No cancelled operation ever ran its main part.
    for (const auto& operation : {first, second, check}) EXPECT_EQ(operation->mainRuns.load(), 0);
}

TEST_F(NetworkManagerTest, AFifthOperationWaitsInTheQueueWhereCancellationAndNoReprocessReachIt) {
    std::vector<std::shared_ptr<ScheduledOperation>> busy;
    // Four busy operations take every slot, so the fifth stays in the queue.
    for (int i = 0; i < 4; ++i) busy.push_back(ScheduledOperation::make("Busy"));
    auto fifth = ScheduledOperation::make("Fifth");
    for (const auto& operation : busy) manager->addOperation(operation);
    manager->addOperation(fifth);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(busy.begin(), busy.end(), [](const auto& op) { return op->mainRuns.load() == 1; });
    }));
    drain();
    EXPECT_EQ(manager->operationsWithIdentifier("Fifth").size(), 1u);  // found in the queue

    // The change names "Fifth", yet its conditions stay at the defaults: an operation still in the
    // queue is not among those a reprocess updates.
    manager->updateAllowedConditions(RunnableConditionsChange::network, "Fifth",
                                     std::vector<NetworkType>{NetworkType::none});
    drain();
    EXPECT_EQ(fifth->allowedConditions().allowedNetworkTypes, RunnableConditions().allowedNetworkTypes);

    // Cancelling marks it cancelled, but it finishes only once the queue starts it.
    manager->cancelOperationsWithIdentifier("Fifth");
    drain();
    EXPECT_TRUE(fifth->isCancelled());
    busy[0]->complete();  // frees a slot: the queue starts the cancelled one, which ends at once
    ASSERT_TRUE(waitFor([&] { return fifth->isFinished(); }));
    EXPECT_EQ(fifth->mainRuns.load(), 0);
    // The remaining busy operations complete, so none is left running.
    for (std::size_t i = 1; i < busy.size(); ++i) busy[i]->complete();
}

// A finish passes over the operations still waiting for their conditions:
// one held back by the network's health starts once the health is back and
// an operation ends (a change of health alone asks for no pass), also after
// finishes that found nothing waiting.
TEST_F(NetworkManagerTest, AFinishStartsAWaitingOperationWhoseConditionsHoldAgain) {
    const RunnableConditions goodHealthOnly({NetworkType::wifi}, {NetworkHealth::good}, true,
                                            {allChargingStates.begin(), allChargingStates.end()}, 0.0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto before = ScheduledOperation::make("Before");  // ends while nothing waits
        manager->addOperation(before);
        ASSERT_TRUE(waitFor([&] { return before->mainRuns.load() == 1; }));
        before->complete();
        ASSERT_TRUE(waitFor([&] { return before->isFinished(); }));

        // With health bad, "running" accepts any health and starts, while "held" needs good health
        // and waits.
        manager->setNetworkHealth(NetworkHealth::bad);
        auto running = ScheduledOperation::make("Running", {}, RunnableConditions({NetworkType::wifi},
            {allNetworkHealth.begin(), allNetworkHealth.end()}, true,
            {allChargingStates.begin(), allChargingStates.end()}, 0.0));
        auto held = ScheduledOperation::make("Held", {}, goodHealthOnly);
        manager->addOperation(running);
        manager->addOperation(held);
        ASSERT_TRUE(waitFor([&] { return running->mainRuns.load() == 1; }));
        drain();
        EXPECT_EQ(held->mainRuns.load(), 0);

        // The health change alone starts nothing, as the drain shows; the finish of "running" then
        // does.
        manager->setNetworkHealth(NetworkHealth::good);
        drain();
        EXPECT_EQ(held->mainRuns.load(), 0);
        running->complete();
        ASSERT_TRUE(waitFor([&] { return held->mainRuns.load() == 1; }));
        held->complete();
        ASSERT_TRUE(waitFor([&] { return held->isFinished(); }));
    }
}

TEST_F(NetworkManagerTest, PowerNoticesPassOnFirstReadingChargingChangeOrRisingLevel) {
    auto& center = NotificationCenter::defaultCenter();
    // Discharging at 0.5 is the first reading the manager sees.
    power->set({ChargingState::discharging, 0.5});
    network->setConnection(ReachabilityConnection::unavailable);  // notifier off: changes go unannounced
    auto upload = ScheduledOperation::make("Upload");
    manager->addOperation(upload);
    drain();

    center.post(powerLevelDidChangeNotification);  // first reading: a pass, but no network
    drain();
    ASSERT_EQ(upload->mainRuns.load(), 0);

    network->setConnection(ReachabilityConnection::wifi);
    // The network comes back unannounced, since the notifier was never started, so only a power
    // notice can prompt a pass.
    power->set({ChargingState::discharging, 0.4});
    center.post(powerLevelDidChangeNotification);  // falling level, same state: no pass
    drain();
    EXPECT_EQ(upload->mainRuns.load(), 0);

    // 0.4 to 0.45 is a rise in level, which asks for a pass that finds Wi-Fi back.
    power->set({ChargingState::discharging, 0.45});
    center.post(powerLevelDidChangeNotification);  // rising level: a pass
    ASSERT_TRUE(waitFor([&] { return upload->mainRuns.load() == 1; }));
    upload->complete();

    // The second upload is queued while the network is gone, and again the return of Wi-Fi goes
    // unannounced.
    network->setConnection(ReachabilityConnection::unavailable);
    auto second = ScheduledOperation::make("Upload");
    manager->addOperation(second);
    drain();
    network->setConnection(ReachabilityConnection::wifi);
    power->set({ChargingState::charging, 0.3});
    center.post(powerStateDidChangeNotification);  // charging state changed, level fell: a pass
    ASSERT_TRUE(waitFor([&] { return second->mainRuns.load() == 1; }));
    second->complete();
    // handlePowerStateChange returns the reading it took, here charging at 0.3.
    EXPECT_EQ(manager->handlePowerStateChange(), (PowerState{ChargingState::charging, 0.3}));
}

TEST_F(NetworkManagerTest, HonoursBatteryChargingAndLowPowerConditions) {
    // Discharging at 0.3 with low power on holds both operations back.
    power->set({ChargingState::discharging, 0.3});
    power->lowPower_ = true;
    // "charged" lists only the charging and full states and passes 0.5 last; "thrifty" passes
    // false where the other conditions here pass true.
    RunnableConditions onlyCharged({NetworkType::wifi}, {NetworkHealth::good}, true,
                                   {ChargingState::charging, ChargingState::full}, 0.5);
    RunnableConditions noLowPower({NetworkType::wifi}, {NetworkHealth::good}, false,
                                  {allChargingStates.begin(), allChargingStates.end()}, 0.0);
    auto charged = ScheduledOperation::make("Charged", {}, onlyCharged);
    auto thrifty = ScheduledOperation::make("Thrifty", {}, noLowPower);
    manager->addOperations({charged, thrifty});
    drain();
    EXPECT_EQ(charged->mainRuns.load() + thrifty->mainRuns.load(), 0);

    power->lowPower_ = false;
    // An explicit pass after low power ends starts thrifty; charged still waits while discharging.
    manager->processWaitingOperations();
    ASSERT_TRUE(waitFor([&] { return thrifty->mainRuns.load() == 1; }));
    EXPECT_EQ(charged->mainRuns.load(), 0);
    // Charging at 0.6, announced as a state change, lets charged start.
    power->set({ChargingState::charging, 0.6});
    NotificationCenter::defaultCenter().post(powerStateDidChangeNotification);
    ASSERT_TRUE(waitFor([&] { return charged->mainRuns.load() == 1; }));
    charged->complete();
    thrifty->complete();
}

TEST_F(NetworkManagerTest, AReprocessRequestReplacesTheConditionsOfWaitingOperations) {
    // The network is Wi-Fi, so both cellular-only operations wait.
    RunnableConditions cellularOnly({NetworkType::cellular}, {NetworkHealth::good}, true,
                                    {allChargingStates.begin(), allChargingStates.end()}, 0.0);
    auto upload = ScheduledOperation::make("Upload", {}, cellularOnly);
    auto other = ScheduledOperation::make("Other", {}, cellularOnly);
    manager->addOperations({upload, other});
    drain();

    auto& center = NotificationCenter::defaultCenter();
    const char* name = networkManagerReprocessWaitingOperationsNotification;
    std::vector<NetworkType> wifi{NetworkType::wifi};
    // Each of these is ignored: nothing changes.
    center.post(name);
    // This one names no identifier.
    center.post(name, nullptr, {{"changeType", RunnableConditionsChange::network}, {"changedValues", wifi}});
    // Here the values are charging states, which do not fit a network change.
    center.post(name, nullptr,
                {{"changeType", RunnableConditionsChange::network},
                 {"identifier", std::string("Upload")},
                 {"changedValues", std::vector<ChargingState>{ChargingState::full}}});
    // Here the change type is a string, not a RunnableConditionsChange.
    center.post(name, nullptr,
                {{"changeType", std::string("network")}, {"identifier", std::string("Upload")}, {"changedValues", wifi}});
    drain();
    EXPECT_EQ(upload->allowedConditions(), cellularOnly);
    EXPECT_EQ(upload->mainRuns.load(), 0);

    // A well-formed request replaces only Upload's allowed networks with Wi-Fi, so it starts while
    // Other keeps cellularOnly and waits.
    center.post(name, nullptr,
                {{"changeType", RunnableConditionsChange::network},
                 {"identifier", std::string("Upload")},
                 {"changedValues", wifi}});
    ASSERT_TRUE(waitFor([&] { return upload->mainRuns.load() == 1; }));
    EXPECT_EQ(upload->allowedConditions().allowedNetworkTypes, wifi);
    EXPECT_EQ(other->allowedConditions(), cellularOnly);
    EXPECT_EQ(other->mainRuns.load(), 0);
    upload->complete();
}

TEST_F(NetworkManagerTest, TheApplicationPowerSourceNeverHoldsAnOperationBack) {
    // The fixture's manager is replaced by one that reads ApplicationPowerManager.
    manager = std::make_unique<NetworkManager>(network, std::make_shared<ApplicationPowerManager>());
    // These conditions ask for a full charge, the level 1.0 and false where the other conditions
    // pass true, yet the upload starts at once.
    RunnableConditions demanding({NetworkType::wifi}, {NetworkHealth::good}, false, {ChargingState::full}, 1.0);
    auto upload = ScheduledOperation::make("Upload", {}, demanding);
    manager->addOperation(upload);
    ASSERT_TRUE(waitFor([&] { return upload->mainRuns.load() == 1; }));
    upload->complete();
}

}  // namespace
}  // namespace tolvane

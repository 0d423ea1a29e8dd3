#pragma once
// The application's analytics: turns each TrackableEvent into one
// structured event with its context entities (user, app, and node, images
// and screen when the event has them) and hands it to our event tracker,
// which keeps it until the collector accepts it.
//
// track() returns at once from any thread; the work runs on the serial
// executor "analytics_reporting", one event after another in the order
// track() was called. The executor takes every event waiting when it runs
// and stores them in one transaction: a burst of events (one per uploaded
// file) is one hand-off and one commit, not a wake-up and a commit each.
// No event carries a password, token or token secret: the user context
// holds the consumer key, which is public (it travels in every unsigned
// request), and entity keys that name a secret are dropped.

#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/event_tracker.h"
#include "analytics/tn_analytic_context_handler.h"
#include "analytics/trackable.h"
#include "platform/executor.h"

namespace tolvane {

class TNAnalytics {
public:
    struct AppConfig {
        std::string appAPIKey;
        std::string userAgent;
        std::string appID;
        std::string trackerNamespace;
    };

    // Where the installation's identifier comes from. Asked on the analytics
    // executor, never on the caller's thread (it may wait on the keyring),
    // until it gives one.
    using InstallationIDSource = std::function<std::optional<std::string>()>;

    // `endpoint`: the collector host (TolvaneURLs::analyticsCollectorHost()).
    TNAnalytics(std::string endpoint, std::string installationID, AppConfig appConfig,
                AnalyticsTrackerOptions trackerOptions = {});
    TNAnalytics(std::string endpoint, InstallationIDSource installationID, AppConfig appConfig,
                AnalyticsTrackerOptions trackerOptions = {});
    // Waits for the events handed over so far to be stored; what the
    // collector has not accepted stays stored for the next run.
    ~TNAnalytics();
    TNAnalytics(const TNAnalytics&) = delete;
    TNAnalytics& operator=(const TNAnalytics&) = delete;

    void track(std::shared_ptr<const TrackableEvent> event);

    // The signed-in user of the user context (guarded: written from any
    // thread, read on the analytics executor).
    std::shared_ptr<const TrackableUser> user() const;
    void setUser(std::shared_ptr<const TrackableUser> user);

    const std::string& launchID() const { return launchID_; }
    // Asks the source (on the analytics executor) when not known yet.
    std::optional<std::string> installationID();
    const std::string& appAPIKey() const { return appAPIKey_; }
    Executor& dispatchQueue() { return *dispatchQueue_; }

    // Runs `body` on the analytics executor with the tracker and waits
    // (tests, diagnostics).
    void withTracker(const std::function<void(EventTracker&)>& body);

    // The structured event the tracker gets for `event` (on the analytics
    // executor; public for tests).
    StructuredEvent structuredEvent(const TrackableEvent& event);

private:
    void addContexts(const TrackableEvent& event, TNAnalyticContextHandler& handler);
    // On the analytics executor: hands every waiting event to the tracker.
    void trackWaiting();

    mutable std::mutex userMutex_;
    std::shared_ptr<const TrackableUser> user_;
    std::mutex waitingMutex_;
    std::vector<std::shared_ptr<const TrackableEvent>> waiting_;  // under waitingMutex_
    std::shared_ptr<SerialExecutor> dispatchQueue_;
    std::shared_ptr<EventTracker> tracker_;
    const std::string launchID_;
    InstallationIDSource installationSource_;
    std::optional<std::string> installationID_;  // on the analytics executor
    const std::string appAPIKey_;
};

}  // namespace tolvane

#pragma once
// Our event-tracking client: turns structured events into JSON records,
// keeps them in an SQLite store (AnalyticsEventStore) and delivers them in
// batches with an HTTPS POST to the collector ("https://" + the collector
// host + collectorPath). A batch goes once batchSize events wait, or once
// gatherDelay has passed on the process clock since an event began waiting
// alone: an upload of many files tracks an event per file, and a request,
// a read and a delete of the store for each cost more than the event. A
// batch leaves the store only when the collector answered 2xx; any other
// outcome is retried after a delay that doubles from initialRetryDelay up
// to maximumRetryDelay, measured on the process clock, so a test moves
// both with a ManualClock. Events stored by an earlier run go out when the
// next run's tracker starts.
//
// Delivery is at least once, not exactly once: a process that ends between
// the collector's 2xx and the removal of the batch from the store sends the
// batch again in its next run. Each event keeps the "event_id" it was
// stored with, so a resent event carries the same identifier and the
// collector drops repeats by it (the stand-in's collector does).
//
// Each event carries the caller's entities plus those the settings switch
// on: the application (version and build), the platform (operating system
// and machine) and the client session (an identifier per run that changes
// after 30 minutes without events, with a stored running index). An
// install event is sent once per store. There is no geolocation entity:
// the desktop has no location source for it. Keys that name a password,
// secret or token are dropped, at every depth of an entity's data, before
// anything is stored.
//
// Threads: every member is called on the executor given at construction
// (the analytics executor); network replies and retry alarms hop back to it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/session_manager.h"
#include "analytics/analytics_event_store.h"
#include "platform/clock.h"
#include "platform/executor.h"

namespace tolvane {

struct AnalyticsNetworkSettings {
    std::string endpoint;  // host (and port) of the collector, no scheme
    std::string method = "POST";
};

struct AnalyticsSubjectSettings {
    std::string userAgent;
};

struct AnalyticsTrackerSettings {
    std::string appID;
    bool applicationContext = true;
    bool base64Encoding = false;  // entities are sent as plain JSON either way
    bool installEvent = true;
    bool platformContext = true;
    bool sessionContext = true;
};

struct StructuredEvent {
    std::string category;
    std::string action;
    std::optional<std::string> label;
    std::optional<std::string> property;
    double value = 0;
    nlohmann::json entities = nlohmann::json::array();  // self-describing {"schema", "data"} records
};

// Reported after every delivery attempt (tests and diagnostics).
struct AnalyticsDeliveryAttempt {
    bool accepted = false;
    std::size_t eventsSent = 0;
    std::size_t eventsStored = 0;  // still waiting after this attempt
    std::optional<std::chrono::nanoseconds> retryDelay;  // when not accepted
};

struct AnalyticsTrackerOptions {
    std::filesystem::path storeFile = AnalyticsEventStore::defaultFile();
    std::size_t batchSize = 25;
    // How long fewer than batchSize events wait for more (zero: not at all).
    std::chrono::nanoseconds gatherDelay = std::chrono::seconds(1);
    // Beyond this many waiting events the oldest are dropped (a collector
    // that never accepts must not fill the disk).
    std::size_t maximumStoredEvents = 10000;
    std::chrono::nanoseconds initialRetryDelay = std::chrono::seconds(5);
    std::chrono::nanoseconds maximumRetryDelay = std::chrono::minutes(10);
    std::optional<URLSessionConfiguration> sessionConfiguration;  // default: from the information keys
    std::function<void(const AnalyticsDeliveryAttempt&)> attemptObserver;
};

class EventTracker : public std::enable_shared_from_this<EventTracker> {
public:
    static constexpr const char* collectorPath = "/tn/v1/events";
    static constexpr const char* batchSchema = "tnschema:com.tolvane.tracker/payload_data/jsonschema/1-0-0";

    // Call start() on the executor next: it sends the install event (once
    // per store) and what an earlier run left.
    static std::shared_ptr<EventTracker> make(std::string trackerNamespace, AnalyticsNetworkSettings network,
                                              AnalyticsSubjectSettings subject, AnalyticsTrackerSettings settings,
                                              AnalyticsTrackerOptions options, std::shared_ptr<Executor> executor);
    ~EventTracker();

    void start();
    // Stores the event, and sends when a batch has gathered and nothing is
    // on its way; returns its id.
    std::string track(const StructuredEvent& event);
    // The events in one transaction of the store, in their order.
    std::vector<std::string> trackAll(const std::vector<StructuredEvent>& events);
    // Stops retrying and sending; what is stored stays for the next run.
    void stop();

    std::optional<std::string> subjectUserID() const { return userID_; }
    void setSubjectUserID(std::optional<std::string> userID) { userID_ = std::move(userID); }
    std::size_t storedEventCount();

private:
    EventTracker(std::string trackerNamespace, AnalyticsNetworkSettings network, AnalyticsSubjectSettings subject,
                 AnalyticsTrackerSettings settings, AnalyticsTrackerOptions options, std::shared_ptr<Executor> executor);

    struct Alarm {
        Clock* clock;  // the one it was set on
        Clock::AlarmId id;
    };

    nlohmann::json record(const std::string& eventType, const std::string& eventID);
    nlohmann::json trackerEntities(const std::string& eventID);
    nlohmann::json structuredRecord(const StructuredEvent& event, const std::string& eventID);
    static std::string dumped(const nlohmann::json& record);
    // Stores them all or none, then drops the oldest beyond maximumStoredEvents.
    void storeAll(const std::vector<std::string>& payloads);
    void sendIfIdle();
    // Sends when a batch waits, else makes sure a waiting event goes once
    // gatherDelay has passed.
    void sendWhenGathered();
    // Calls `fire` on the executor after `delay` on the process clock.
    Alarm setAlarm(std::chrono::nanoseconds delay, std::function<void(EventTracker&)> fire);
    static void cancelAlarm(std::optional<Alarm>& alarm);
    void delivered(const std::vector<std::int64_t>& rows, bool accepted);
    void scheduleRetry();
    // initialRetryDelay doubled for every failure after the first, at most
    // maximumRetryDelay.
    std::chrono::nanoseconds retryDelay() const;

    const std::string namespace_;
    const AnalyticsNetworkSettings network_;
    const AnalyticsSubjectSettings subject_;
    const AnalyticsTrackerSettings settings_;
    const AnalyticsTrackerOptions options_;
    const std::shared_ptr<Executor> executor_;
    std::unique_ptr<AnalyticsEventStore> store_;
    std::unique_ptr<TNSDKSessionManager> session_;

    std::optional<std::string> userID_;
    bool stopped_ = false;
    bool sending_ = false;
    int failures_ = 0;
    std::optional<Alarm> retryAlarm_;
    std::optional<Alarm> gatherAlarm_;

    // The client session.
    std::string sessionID_;
    std::optional<std::string> previousSessionID_;
    std::int64_t sessionIndex_ = 0;
    std::optional<std::string> firstEventID_;
    std::optional<WallTime> lastEventTime_;
};

}  // namespace tolvane

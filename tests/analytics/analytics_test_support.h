/*
 * Gives the analytics tests fixed-value implementations of the trackable interfaces and the
 * plumbing that links a tracker to the test thread. Each accessor of the test types returns a
 * public field unchanged, so a test sets only the fields it checks and hands the object to the
 * tracker. AttemptLog receives delivery attempts through the observer that trackerOptions
 * installs, on whatever thread the tracker reports them. It keeps them under a mutex with a
 * condition variable, so the test thread can block until a given attempt arrives or the store is
 * empty. Build the AttemptLog first and keep it alive for as long as any tracker holds its
 * observer.
 */
#pragma once
// Events, nodes, media and users for the analytics tests, and a tracker
// aimed at the stand-in's collector with a store in a temporary folder.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/tn_analytics.h"
#include "support/standin_fixture.h"

namespace tolvane::test {

// Defaults give category "Uploads", action "Queued" and source user, with empty optionals and null
// pointers everywhere else.
struct TestEvent final : TrackableEvent {
    std::string category_ = "Uploads";
    std::string action_ = "Queued";
    std::optional<std::string> label_;
    std::optional<std::string> property_;
    std::optional<double> value_;
    std::optional<std::string> screen_;
    std::shared_ptr<const TrackableNode> node_;
    std::optional<std::vector<std::shared_ptr<const TrackableMedia>>> media_;
    std::shared_ptr<TNAnalyticContextHandler> contexts_;
    AnalyticsSource source_ = AnalyticsSource::user;

    std::string category() const override { return category_; }
    std::string action() const override { return action_; }
    std::optional<std::string> label() const override { return label_; }
    std::optional<std::string> property() const override { return property_; }
    std::optional<double> value() const override { return value_; }
    std::optional<std::string> screenName() const override { return screen_; }
    std::shared_ptr<const TrackableNode> node() const override { return node_; }
    std::optional<std::vector<std::shared_ptr<const TrackableMedia>>> media() const override { return media_; }
    std::shared_ptr<TNAnalyticContextHandler> contexts() const override { return contexts_; }
    AnalyticsSource source() const override { return source_; }
};

// The values are fixed at construction, but the fields are public, so a test may still change them
// afterwards.
struct TestNode final : TrackableNode {
    TestNode(bool gallery, std::string uri, std::string owner) : gallery_(gallery), uri_(uri), owner_(owner) {}
    bool isGallery() const override { return gallery_; }
    std::string uri() const override { return uri_; }
    std::string ownerIdentifier() const override { return owner_; }
    bool gallery_;
    std::string uri_, owner_;
};

// key_ may be nullopt, which imageKey() then returns as it is.
struct TestMedia final : TrackableMedia {
    TestMedia(std::string uri, std::string sizeURI, std::optional<std::string> key)
        : uri_(uri), sizeURI_(sizeURI), key_(key) {}
    std::string imageURI() const override { return uri_; }
    std::string imageSizeURI() const override { return sizeURI_; }
    std::optional<std::string> imageKey() const override { return key_; }
    std::string uri_, sizeURI_;
    std::optional<std::string> key_;
};

// By default this is a non-participant, non-trial account with no user or identity ID and owner
// "owner-1".
struct TestUser final : TrackableUser {
    bool participant = false;
    bool trial = false;
    std::optional<std::string> user;
    std::optional<std::string> identity;
    std::string owner = "owner-1";
    bool isParticipantAccount() const override { return participant; }
    bool isTrialAccount() const override { return trial; }
    std::optional<std::string> userID() const override { return user; }
    std::optional<std::string> identityID() const override { return identity; }
    std::string ownerIdentifier() const override { return owner; }
};

// The four strings go to AppConfig in its field order, so every tracker in these tests starts from
// the same configuration.
inline TNAnalytics::AppConfig testAppConfig() {
    return {"standin-consumer-key", "Tolvane/1.0 (Linux) test", "com.tolvane.Tolvane.Lumadesk", "TN macOS Main"};
}

// Collects delivery attempts so a test can wait for the next one.
class AttemptLog {
public:
    // The lambda captures the raw this pointer, so the log must outlive every tracker that holds
    // it. Each attempt wakes all waiters, because waitFor and waitUntilDrained wait on different
    // conditions.
    std::function<void(const AnalyticsDeliveryAttempt&)> observer() {
        return [this](const AnalyticsDeliveryAttempt& attempt) {
            std::lock_guard lock(mutex_);
            attempts_.push_back(attempt);
            changed_.notify_all();
        };
    }
    // Waits (real time, bounded: the network is real) for attempt number `n` (from 1).
    std::optional<AnalyticsDeliveryAttempt> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The predicate form re-checks after spurious wakeups and returns false only when 15
        // seconds pass without the condition holding. For example, waitFor(2) after three attempts
        // returns at once.
        if (!changed_.wait_for(lock, std::chrono::seconds(15), [&] { return attempts_.size() >= n; })) {
            return std::nullopt;
        }
        // Returns a copy, so the caller can read it after the lock is released. n counts from 1,
        // so attempt 2 sits at index 1.
        return attempts_[n - 1];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return attempts_.size();
    }
    // Waits until an accepted attempt leaves nothing stored.
    bool waitUntilDrained() {
        std::unique_lock lock(mutex_);
        // Only the latest attempt counts: a drained attempt followed by one that still leaves
        // events stored is not drained, and an empty log never is.
        return changed_.wait_for(lock, std::chrono::seconds(15), [&] {
            return !attempts_.empty() && attempts_.back().accepted && attempts_.back().eventsStored == 0;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AnalyticsDeliveryAttempt> attempts_;
};

inline AnalyticsTrackerOptions trackerOptions(const std::filesystem::path& store, const StandinService& standin,
                                              AttemptLog& log) {
    // Every other option keeps the default of AnalyticsTrackerOptions.
    AnalyticsTrackerOptions options;
    options.storeFile = store;
    options.sessionConfiguration = standin.sessionConfiguration();
    options.attemptObserver = log.observer();
    // Each event goes as soon as nothing is on its way (the gathering of a
    // batch has tests of its own).
    options.gatherDelay = std::chrono::nanoseconds::zero();
    return options;
}

// The collector host the fixture aims the client at.
inline std::string collectorHost(const StandinService& standin) {
    // The port comes from the running fixture, so the host matches the server of each test run.
    return "collector.tolvane.localhost:" + std::to_string(standin.port());
}

// The data of the entities of `event` with the given schema.
inline std::vector<nlohmann::json> entitiesOf(const nlohmann::json& event, const std::string& schema) {
    std::vector<nlohmann::json> found;
    // Keeps matching entities in their order in the event, so a test can check both how many a
    // schema has and what they hold. If nothing matches, the result is empty.
    for (const auto& entity : event["contexts"]) {
        if (entity["schema"] == schema) found.push_back(entity["data"]);
    }
    return found;
}

}  // namespace tolvane::test

/*
 * Builds analytics events as JSON records, stores each one before any send, and sends the oldest
 * in batches to the collector. track and trackAll make records that carry the tracker's contexts
 * and cleaned entities, store them, and ask sendWhenGathered whether to send now or set a gather
 * alarm. sendIfIdle builds and posts a batch. delivered then runs on the executor and either
 * removes the accepted rows or schedules a retry with a doubling delay. sending_, stopped_ and the
 * two alarms together allow at most one batch in flight. Alarms and replies hold weak pointers and
 * hop to the executor, so a tracker destroyed meanwhile is skipped.
 */
#include "analytics/event_tracker.h"

#include <algorithm>

#include <sys/utsname.h>

#include "platform/uuid.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"
#include "platform/bundle_info.h"

namespace tolvane {
namespace {

const LoggingSystem kAnalyticsLog{"📈 Analytics"};

constexpr const char* kInstallSentKey = "install_event_sent";
constexpr const char* kSessionIndexKey = "session_index";
constexpr const char* kSessionIDKey = "session_id";
// Compared with the gap between consecutive events' wall-clock times in trackerEntities.
constexpr auto kSessionTimeout = std::chrono::minutes(30);

std::string trackerSchema(const char* name) {
    // For example, "platform" gives "tnschema:com.tolvane.tracker/platform/jsonschema/1-0-0".
    return std::string("tnschema:com.tolvane.tracker/") + name + "/jsonschema/1-0-0";
}

// No key that names a secret reaches the store or the collector, whatever
// an event brings.
bool namesASecret(const std::string& key) {
    // Lowercased, so "AccessToken" and "PASSWORD" both match. Because it is a substring test, a
    // key such as "tokenCount" is dropped too.
    const std::string lower = asciiLowercased(key);
    return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos ||
           lower.find("token") != std::string::npos;
}

// Levels of an entity's data that are kept; deeper ones are dropped whole
// (the walk below recurses once per level).
constexpr int kMaximumDataDepth = 32;

// `value` without any member, at any depth, whose key names a secret.
nlohmann::json withoutSecretMembers(const nlohmann::json& value, int depth = 0) {
    // Scalars come back unchanged; only objects and arrays are walked.
    if (!value.is_structured()) return value;
    // At the limit a structure becomes null, so its key is kept but none of its content.
    if (depth >= kMaximumDataDepth) return nullptr;
    if (value.is_array()) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& element : value) kept.push_back(withoutSecretMembers(element, depth + 1));
        return kept;
    }
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
        // A secret-named key is dropped together with its whole value, whatever lies under it.
        if (!namesASecret(key)) kept[key] = withoutSecretMembers(member, depth + 1);
    }
    return kept;
}

nlohmann::json withoutSecrets(const nlohmann::json& entities) {
    nlohmann::json kept = nlohmann::json::array();
    // Anything other than an array yields no entities.
    if (!entities.is_array()) return kept;
    for (const auto& entity : entities) {
        // Entities without a string schema are skipped; the rest keep only schema and data, and
        // any other members are dropped.
        if (!entity.is_object() || !entity.contains("schema") || !entity["schema"].is_string()) continue;
        nlohmann::json data = nlohmann::json::object();
        // Missing data, or data that is not an object, becomes an empty object.
        if (const auto found = entity.find("data"); found != entity.end() && found->is_object()) {
            data = withoutSecretMembers(*found);
        }
        kept.push_back({{"schema", entity["schema"]}, {"data", std::move(data)}});
    }
    return kept;
}

nlohmann::json platformData() {
    nlohmann::json data = {{"os_type", "linux"}};
    utsname name{};
    // If uname fails, only os_type is sent.
    if (::uname(&name) == 0) {
        data["os_version"] = name.release;
        data["architecture"] = name.machine;
    }
    return data;
}

// A stored event goes out as the text it was stored as: checked to be one
// JSON object (valid UTF-8 included), not parsed into a tree and written
// out again for every batch.
bool isOneObject(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // The first-character check turns away arrays, strings and numbers without a parse; accept
    // then turns away trailing text and malformed JSON.
    return first != std::string::npos && text[first] == '{' && nlohmann::json::accept(text);
}

// The collector's payload around events already written as JSON objects,
// separated by commas.
std::string batchBody(const std::string& events) {
    // Events "{a},{b}" become {"schema":<batchSchema>,"data":[{a},{b}]}; dumping the schema quotes
    // and escapes it.
    return "{\"schema\":" + nlohmann::json(EventTracker::batchSchema).dump() + ",\"data\":[" + events + "]}";
}

// Wall-clock time, cut to whole milliseconds, for created_ms.
std::int64_t millisecondsSinceEpoch(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<EventTracker> EventTracker::make(std::string trackerNamespace, AnalyticsNetworkSettings network,
                                                 AnalyticsSubjectSettings subject, AnalyticsTrackerSettings settings,
                                                 AnalyticsTrackerOptions options, std::shared_ptr<Executor> executor) {
    // Held by a shared_ptr from the start, because setAlarm and sendIfIdle call weak_from_this.
    return std::shared_ptr<EventTracker>(new EventTracker(std::move(trackerNamespace), std::move(network),
                                                          std::move(subject), std::move(settings), std::move(options),
                                                          std::move(executor)));
}

EventTracker::EventTracker(std::string trackerNamespace, AnalyticsNetworkSettings network,
                           AnalyticsSubjectSettings subject, AnalyticsTrackerSettings settings,
                           AnalyticsTrackerOptions options, std::shared_ptr<Executor> executor)
    : namespace_(std::move(trackerNamespace)), network_(std::move(network)), subject_(std::move(subject)),
      settings_(std::move(settings)), options_(std::move(options)), executor_(std::move(executor)) {}

EventTracker::~EventTracker() {
    // Each alarm is cancelled on the clock it was set on, so neither posts work after this.
    cancelAlarm(retryAlarm_);
    cancelAlarm(gatherAlarm_);
    // Destroying the session cancels a batch on its way; its reply finds
    // this tracker gone and the batch stays stored for the next run.
    session_.reset();
}

void EventTracker::start() {
    // If the file cannot be opened, an in-memory SQLite store is tried next, so events still batch
    // and retry within the run.
    store_ = AnalyticsEventStore::open(options_.storeFile);
    if (!store_) {
        TNLogger::shared().error(kAnalyticsLog, "Analytics store could not be opened; events are kept for this run only");
        store_ = AnalyticsEventStore::open(":memory:");
    }
    session_ = std::make_unique<TNSDKSessionManager>(
        options_.sessionConfiguration.value_or(URLSessionConfiguration::defaultConfiguration()), true);

    if (store_) {
        // The session ID stored by the last run becomes previous_session_id for this run's first
        // session, since trackerEntities only overwrites it when a session ends.
        previousSessionID_ = store_->value(kSessionIDKey);
        if (const auto index = store_->value(kSessionIndexKey)) {
            try {
                // stoll throws on text with no leading number and on values out of range; either
                // one restarts the counter.
                sessionIndex_ = std::stoll(*index);
            } catch (const std::exception&) {
                sessionIndex_ = 0;  // a damaged counter starts again
            }
        }
    }
    // Counted before the install event is stored, so only events from an earlier run lead to an
    // immediate send.
    const bool leftByAnEarlierRun = store_ && store_->count() > 0;
    if (settings_.installEvent && store_ && !store_->value(kInstallSentKey)) {
        storeAll({dumped(record("install", makeRandomUUIDString()))});
        // The key's presence, not its value, marks the install event as done.
        store_->setValue(kInstallSentKey, "1");
    }
    // Leftovers go out at once; otherwise a fresh install event waits for the gather delay or for
    // a full batch.
    if (leftByAnEarlierRun) sendIfIdle();
    else sendWhenGathered();
}

void EventTracker::stop() {
    // stopped_ blocks both send paths and retries; a batch already out still gets its delivered
    // call.
    stopped_ = true;
    cancelAlarm(retryAlarm_);
    cancelAlarm(gatherAlarm_);
}

EventTracker::Alarm EventTracker::setAlarm(std::chrono::nanoseconds delay, std::function<void(EventTracker&)> fire) {
    Clock& clock = currentClock();
    std::weak_ptr<EventTracker> weak = weak_from_this();
    std::weak_ptr<Executor> executor = executor_;
    // The clock's callback only posts to the executor; the tracker is touched there, and only if
    // both it and the executor still exist.
    const auto id = clock.callAt(clock.monotonicNow() + delay, [weak, executor, fire = std::move(fire)] {
        if (const auto target = executor.lock()) {
            target->async([weak, fire] {
                if (const auto tracker = weak.lock()) fire(*tracker);
            });
        }
    });
    // The clock is kept with the id, so cancelAlarm cancels on the clock that set the alarm.
    return {&clock, id};
}

void EventTracker::cancelAlarm(std::optional<Alarm>& alarm) {
    if (alarm) alarm->clock->cancel(alarm->id);
    // The empty optional is what the send paths read as no alarm pending.
    alarm.reset();
}

std::size_t EventTracker::storedEventCount() { return store_ ? store_->count() : 0; }

nlohmann::json EventTracker::trackerEntities(const std::string& eventID) {
    nlohmann::json entities = nlohmann::json::array();
    if (settings_.applicationContext) {
        entities.push_back({{"schema", trackerSchema("application")},
                            {"data", {{"version", mainBundle().shortVersion()}, {"build", mainBundle().build()}}}});
    }
    if (settings_.platformContext) entities.push_back({{"schema", trackerSchema("platform")}, {"data", platformData()}});
    if (settings_.sessionContext) {
        const WallTime now = currentClock().now();
        // A session starts with the first event, or when 30 minutes or more have passed since the
        // last event: events at 10:00 and 10:29 share one, and a third at 11:00 starts the next.
        if (sessionID_.empty() || !lastEventTime_ || now - *lastEventTime_ >= kSessionTimeout) {
            if (!sessionID_.empty()) previousSessionID_ = sessionID_;
            sessionID_ = makeRandomUUIDString();
            ++sessionIndex_;
            // The event that starts a session is named as its first_event_id.
            firstEventID_ = eventID;
            // Stored so the next run can name this session as its previous one and carry the index
            // on.
            if (store_) {
                store_->setValue(kSessionIDKey, sessionID_);
                store_->setValue(kSessionIndexKey, std::to_string(sessionIndex_));
            }
        }
        lastEventTime_ = now;
        nlohmann::json data = {{"session_id", sessionID_},
                               {"session_index", sessionIndex_},
                               {"first_event_id", firstEventID_.value_or(eventID)},
                               {"storage_mechanism", "SQLITE"}};
        // When there is no previous session, the value is JSON null.
        data["previous_session_id"] = previousSessionID_ ? nlohmann::json(*previousSessionID_) : nlohmann::json();
        entities.push_back({{"schema", trackerSchema("client_session")}, {"data", std::move(data)}});
    }
    return entities;
}

nlohmann::json EventTracker::record(const std::string& eventType, const std::string& eventID) {
    nlohmann::json record = {{"event_id", eventID},
                             {"event_type", eventType},
                             {"created_ms", millisecondsSinceEpoch(currentClock().now())},
                             {"namespace", namespace_},
                             {"app_id", settings_.appID},
                             {"platform", "pc"},
                             {"user_agent", subject_.userAgent}};
    // An empty user ID is left out, the same as none.
    if (userID_ && !userID_->empty()) record["user_id"] = *userID_;
    // Built with this event's ID, so a session this event starts names it as its first.
    record["contexts"] = trackerEntities(eventID);
    return record;
}

// trackAll returns one ID per event in order, so front() belongs to this event.
std::string EventTracker::track(const StructuredEvent& event) { return trackAll({event}).front(); }

std::vector<std::string> EventTracker::trackAll(const std::vector<StructuredEvent>& events) {
    std::vector<std::string> eventIDs;
    std::vector<std::string> payloads;
    for (const auto& event : events) {
        eventIDs.push_back(makeRandomUUIDString());
        // IDs and payloads grow in step: the i-th ID belongs to the i-th payload.
        payloads.push_back(dumped(structuredRecord(event, eventIDs.back())));
    }
    storeAll(payloads);
    // Storing comes before any send decision, so an event is kept even if no send follows.
    sendWhenGathered();
    return eventIDs;
}

std::string EventTracker::dumped(const nlohmann::json& record) {
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so any event
    // text can be written.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json EventTracker::structuredRecord(const StructuredEvent& event, const std::string& eventID) {
    nlohmann::json structured = record("structured", eventID);
    structured["category"] = event.category;
    structured["action"] = event.action;
    if (event.label) structured["label"] = *event.label;
    if (event.property) structured["property"] = *event.property;
    structured["value"] = event.value;
    // The caller's entities come first, cleaned of secrets; the tracker's own contexts from record
    // follow them.
    nlohmann::json contexts = withoutSecrets(event.entities);
    for (auto& entity : structured["contexts"]) contexts.push_back(std::move(entity));
    structured["contexts"] = std::move(contexts);
    return structured;
}

void EventTracker::storeAll(const std::vector<std::string>& payloads) {
    if (!store_ || payloads.empty()) return;
    if (!store_->addAll(payloads)) {
        TNLogger::shared().error(kAnalyticsLog, "{} analytics event(s) could not be stored", payloads.size());
        return;
    }
    const std::size_t stored = store_->count();
    // Past the cap, the oldest excess rows go: with a cap of 1000 and 1003 stored, the three
    // oldest are dropped.
    if (stored > options_.maximumStoredEvents) {
        std::vector<std::int64_t> rows;
        for (const auto& old : store_->oldest(stored - options_.maximumStoredEvents)) rows.push_back(old.row);
        store_->remove(rows);
        TNLogger::shared().error(kAnalyticsLog, "Dropped {} analytics events the collector has not accepted", rows.size());
    }
}

void EventTracker::sendWhenGathered() {
    // Nothing is scheduled while a batch is out or a retry is pending; delivered and the retry
    // alarm call back in later.
    if (stopped_ || sending_ || retryAlarm_ || !store_ || !session_) return;
    const std::size_t waiting = store_->count();
    // A full batch, or a gather delay of zero or less, sends now.
    if (waiting >= options_.batchSize || options_.gatherDelay <= std::chrono::nanoseconds::zero()) {
        sendIfIdle();
        return;
    }
    // An existing gather alarm is kept, not pushed back, so later events do not delay the first
    // event's send.
    if (waiting == 0 || gatherAlarm_) return;
    gatherAlarm_ = setAlarm(options_.gatherDelay, [](EventTracker& tracker) {
        tracker.gatherAlarm_.reset();
        tracker.sendIfIdle();
    });
}

void EventTracker::sendIfIdle() {
    if (stopped_ || sending_ || retryAlarm_ || !store_ || !session_) return;
    // This batch takes the oldest events, those the alarm waited for too.
    cancelAlarm(gatherAlarm_);
    const auto batch = store_->oldest(options_.batchSize);
    if (batch.empty()) return;

    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> unreadable;
    std::string events;
    for (const auto& event : batch) {
        if (!isOneObject(event.payload)) {
            unreadable.push_back(event.row);  // a damaged row would block the queue for ever
            continue;
        }
        // The payloads are joined with commas to form the data array of the batch body.
        events += events.empty() ? "" : ",";
        events += event.payload;
        rows.push_back(event.row);
    }
    if (!unreadable.empty()) store_->remove(unreadable);
    if (rows.empty()) {
        // Every row here was unreadable and has been removed, so the next oldest are tried; the
        // calls end when the store is empty or a readable row turns up.
        sendIfIdle();
        return;
    }

    URLRequest request;
    // The URL always uses https, with collectorPath after the configured endpoint.
    request.url = "https://" + network_.endpoint + collectorPath;
    request.httpMethod = network_.method;
    request.setValue("application/json; charset=utf-8", HeaderField::contentType);
    request.setValue(subject_.userAgent, "User-Agent");
    request.httpBody = batchBody(events);
    request.timeoutInterval = 30;

    // Set before the task starts, so every send call returns early until delivered clears it.
    sending_ = true;
    std::weak_ptr<EventTracker> weak = weak_from_this();
    std::weak_ptr<Executor> executor = executor_;
    session_->dataTask(request, "analytics batch", [weak, executor, rows](const SessionResponse& response) {
        // Only a 2xx status with no transport error counts as accepted; anything else, a 4xx
        // included, leads to a retry.
        const bool accepted = !response.error && response.urlResponse && response.urlResponse->statusCode >= 200 &&
                              response.urlResponse->statusCode < 300;
        if (const auto target = executor.lock()) {
            // The reply is moved to the executor, where the tracker's state is kept, and dropped
            // if the executor is gone.
            target->async([weak, rows, accepted] {
                // The rows travel with the reply, so only the events that were sent are removed,
                // even if newer ones were stored meanwhile.
                if (const auto tracker = weak.lock()) tracker->delivered(rows, accepted);
            });
        }
    });
}

void EventTracker::delivered(const std::vector<std::int64_t>& rows, bool accepted) {
    sending_ = false;
    // eventsStored and retryDelay are filled in below.
    AnalyticsDeliveryAttempt attempt{accepted, rows.size(), 0, std::nullopt};
    if (accepted) {
        // A success resets the backoff to its initial delay.
        failures_ = 0;
        store_->remove(rows);
    } else {
        ++failures_;
        TNLogger::shared().notice(kAnalyticsLog, "Analytics collector did not accept {} events (attempt {})",
                                  rows.size(), failures_);
        // A stopped tracker records the failure but schedules no retry; the rows stay stored for a
        // later run.
        if (!stopped_) {
            scheduleRetry();
            attempt.retryDelay = retryDelay();
        }
    }
    attempt.eventsStored = store_->count();
    if (options_.attemptObserver) options_.attemptObserver(attempt);
    // Only a success moves on to the next batch; after a failure the retry alarm does so.
    if (accepted) sendWhenGathered();
}

std::chrono::nanoseconds EventTracker::retryDelay() const {
    auto delay = options_.initialRetryDelay;
    // The delay doubles once for each failure after the first: with 1 s initial and 60 s maximum,
    // failures 1, 2 and 3 give 1, 2 and 4 s, and the seventh reaches 64 s, which is capped to 60.
    for (int i = 1; i < failures_ && delay < options_.maximumRetryDelay; ++i) delay *= 2;
    return std::min(delay, options_.maximumRetryDelay);
}

void EventTracker::scheduleRetry() {
    // delivered calls this and then retryDelay with the same failures_, so the delay it reports
    // matches the alarm's.
    retryAlarm_ = setAlarm(retryDelay(), [](EventTracker& tracker) {
        tracker.retryAlarm_.reset();
        // retryAlarm_ is cleared first, because sendIfIdle returns at once while it is set; the
        // gather alarm above works the same way.
        tracker.sendIfIdle();
    });
}

}  // namespace tolvane

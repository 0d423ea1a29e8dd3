/*
 * Builds the tracker on its own serial executor, queues events from any thread, and turns them on
 * that executor into structured events with user, app, node, image and screen contexts. track()
 * only pushes onto a list guarded by a mutex. The push that finds the list empty schedules
 * trackWaiting, which takes the whole list and stores it with one trackAll call. The installation
 * identifier is asked of its source on the executor, and asked again until the source gives one.
 */
#include "analytics/tn_analytics.h"

#include "analytics/analytics_session.h"
#include "platform/uuid.h"

namespace tolvane {

TNAnalytics::TNAnalytics(std::string endpoint, std::string installationID, AppConfig appConfig,
                         AnalyticsTrackerOptions trackerOptions)
    : TNAnalytics(std::move(endpoint),
                  [identifier = std::move(installationID)] { return std::optional<std::string>(identifier); },
                  std::move(appConfig), std::move(trackerOptions)) {}

TNAnalytics::TNAnalytics(std::string endpoint, InstallationIDSource installationID, AppConfig appConfig,
                         AnalyticsTrackerOptions trackerOptions)
    : dispatchQueue_(std::make_shared<SerialExecutor>("analytics_reporting")),
      launchID_(makeRandomUUIDString()),
      installationSource_(std::move(installationID)),
      appAPIKey_(appConfig.appAPIKey) {
    AnalyticsNetworkSettings network{std::move(endpoint), "POST"};
    AnalyticsSubjectSettings subject{appConfig.userAgent};
    AnalyticsTrackerSettings settings;
    settings.appID = appConfig.appID;
    tracker_ = EventTracker::make(appConfig.trackerNamespace, std::move(network), std::move(subject),
                                  std::move(settings), std::move(trackerOptions), dispatchQueue_);
    // start() is the first task queued on this executor, so it runs before any trackWaiting queued
    // later.
    dispatchQueue_->async([tracker = tracker_] { tracker->start(); });
}

TNAnalytics::~TNAnalytics() {
    // Stopping runs on the executor after every task queued before it, so events already handed
    // over are stored first.
    dispatchQueue_->sync([this] { tracker_->stop(); });
    // The tracker goes before its executor: replies still on their way find
    // it gone and leave their batch stored.
    tracker_.reset();
    // An empty synchronous task waits until any task still queued has run, before the members are
    // destroyed.
    dispatchQueue_->sync([] {});
}

std::optional<std::string> TNAnalytics::installationID() {
    std::optional<std::string> identifier;
    auto read = [this, &identifier] {
        if (!installationID_ && installationSource_) installationID_ = installationSource_();
        identifier = installationID_;
    };
    // installationID_ is only touched on the executor. When the caller is already on it, a sync
    // call would wait on itself, so the read runs inline.
    if (dispatchQueue_->isCurrent()) {
        read();
    } else {
        dispatchQueue_->sync(read);
    }
    return identifier;
}

std::shared_ptr<const TrackableUser> TNAnalytics::user() const {
    std::lock_guard lock(userMutex_);
    return user_;
}

void TNAnalytics::setUser(std::shared_ptr<const TrackableUser> user) {
    std::lock_guard lock(userMutex_);
    user_ = std::move(user);
}

void TNAnalytics::withTracker(const std::function<void(EventTracker&)>& body) {
    dispatchQueue_->sync([&] { body(*tracker_); });
}

void TNAnalytics::track(std::shared_ptr<const TrackableEvent> event) {
    if (!event) return;
    bool first = false;
    {
        std::lock_guard lock(waitingMutex_);
        first = waiting_.empty();
        waiting_.push_back(std::move(event));
    }
    // A task is on its way whenever events wait; it takes the later ones too.
    if (first) dispatchQueue_->async([this] { trackWaiting(); });
}

void TNAnalytics::trackWaiting() {
    std::vector<std::shared_ptr<const TrackableEvent>> events;
    {
        std::lock_guard lock(waitingMutex_);
        // The swap empties the list under the lock, so a track() after this point finds it empty
        // and queues a new task.
        events.swap(waiting_);
    }
    std::vector<StructuredEvent> structured;
    structured.reserve(events.size());
    for (const auto& event : events) structured.push_back(structuredEvent(*event));
    if (!structured.empty()) tracker_->trackAll(structured);
}

StructuredEvent TNAnalytics::structuredEvent(const TrackableEvent& event) {
    StructuredEvent structured;
    structured.category = event.category();
    structured.action = event.action();
    structured.label = event.label();
    structured.property = event.property();
    structured.value = event.value().value_or(0);
    std::shared_ptr<TNAnalyticContextHandler> handler = event.contexts();
    // An event without its own handler gets an empty one, so the tracker's contexts are added
    // either way.
    if (!handler) handler = std::make_shared<TNAnalyticContextHandler>();
    addContexts(event, *handler);
    structured.entities = handler->entities();
    return structured;
}

void TNAnalytics::addContexts(const TrackableEvent& event, TNAnalyticContextHandler& handler) {
    const auto node = event.node();
    if (node) {
        // Both node fields merge into a single node payload through addPayload.
        handler.addPayload({{"node_uri", node->uri()}}, TrackingContext::node);
        handler.addPayload({{"node_type", node->isGallery() ? "Gallery" : "Folder"}}, TrackingContext::node);
    }

    nlohmann::json userPayload = {
        {"action_source", rawValue(event.source())}, {"is_logged_in", false}, {"api_key", appAPIKey_}};
    if (const auto signedIn = user()) {
        userPayload["is_logged_in"] = true;
        if (signedIn->isParticipantAccount()) userPayload["is_participant_account"] = true;
        if (signedIn->isTrialAccount()) userPayload["is_trial_account"] = true;
        // is_owner compares owner identifiers and is set only when the event has a node.
        if (node) userPayload["is_owner"] = node->ownerIdentifier() == signedIn->ownerIdentifier();
        if (const auto identity = signedIn->identityID()) userPayload["identity_id"] = *identity;
        // The subject keeps a user id once it has a non-empty one.
        const auto current = tracker_->subjectUserID();
        if (!current || current->empty()) tracker_->setSubjectUserID(signedIn->userID());
    }
    handler.addPayload(userPayload, TrackingContext::user);

    if (const auto media = event.media()) {
        for (const auto& item : *media) {
            if (!item) continue;
            nlohmann::json image = {{"image_uri", item->imageURI()}, {"image_size_uri", item->imageSizeURI()}};
            if (const auto key = item->imageKey()) image["image_key"] = *key;
            // Each media item becomes its own image entity rather than being merged; null items
            // are skipped.
            handler.appendPayload(image, TrackingContext::image);
        }
    }

    if (const auto screen = event.screenName()) handler.addPayload({{"screen_name", *screen}}, TrackingContext::screen);

    nlohmann::json app = {{"launch_type", "App"}, {"launch_id", launchID_}, {"session_id", analyticsSessionID()}};
    // Same lazy ask as installationID(). An empty answer leaves it unset, so the source is asked
    // again on the next event and install_id is left out until then.
    if (!installationID_ && installationSource_) installationID_ = installationSource_();
    if (installationID_) app["install_id"] = *installationID_;
    handler.addPayload(app, TrackingContext::app);
}

}  // namespace tolvane

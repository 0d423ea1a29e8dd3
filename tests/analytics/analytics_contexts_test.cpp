// The context entities of events, the handler that collects them and the
// analytics session identifier.
#include <gtest/gtest.h>

#include "analytics/analytics_session.h"
#include "analytics/analytics_test_support.h"
#include "analytics/tracking_context.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using nlohmann::json;
using test::TestEvent;

// Each context's raw value is its whole schema reference, and the lookup has to work both ways for
// all eight. The same reference without its "tnschema:" prefix, or an empty string, maps to no
// context, so only the full reference is accepted.
TEST(TrackingContextTest, RawValuesAreFullSchemaReferences) {
    const std::vector<std::pair<TrackingContext, std::string>> cases{
        {TrackingContext::app, "tnschema:com.tolvane/app/jsonschema/1-0-0"},
        {TrackingContext::collection, "tnschema:com.tolvane/collection/jsonschema/1-0-0"},
        {TrackingContext::device, "tnschema:com.tolvane/device/jsonschema/1-0-0"},
        {TrackingContext::image, "tnschema:com.tolvane/image/jsonschema/1-0-1"},
        {TrackingContext::node, "tnschema:com.tolvane/node/jsonschema/1-0-3"},
        {TrackingContext::screen, "tnschema:com.tolvane/screen/jsonschema/1-0-0"},
        {TrackingContext::testing, "tnschema:com.tolvane/testing/jsonschema/1-0-0"},
        {TrackingContext::user, "tnschema:com.tolvane/user/jsonschema/1-0-0"},
    };
    for (const auto& [context, raw] : cases) {
        EXPECT_EQ(rawValue(context), raw);
        // The lookup result is optional. Comparing it with the context also fails when the lookup
        // finds nothing.
        EXPECT_EQ(trackingContextFromRawValue(raw), context);
    }
    EXPECT_FALSE(trackingContextFromRawValue("com.tolvane/app/jsonschema/1-0-0"));
    EXPECT_FALSE(trackingContextFromRawValue(""));
}

// addPayload merges every payload of one context into a single object, and a later key overwrites
// an earlier one, so "b" ends as "new". appendPayload keeps each payload as an entity of its own.
// entities() returns both kinds together: three here, one for device and two for testing.
TEST(TNAnalyticContextHandlerTest, AddMergesIntoOnePayloadAndAppendAddsEntities) {
    TNAnalyticContextHandler handler;
    handler.addPayload({{"a", "1"}, {"b", "old"}}, TrackingContext::device);
    handler.addPayload({{"b", "new"}}, TrackingContext::device);
    // addValue sets one key inside the same merged device object, so device still has one payload,
    // now with keys a, b and c.
    handler.addValue(true, "c", TrackingContext::device);
    handler.appendPayload({{"x", "1"}}, TrackingContext::testing);
    handler.appendPayload({{"x", "2"}}, TrackingContext::testing);

    ASSERT_EQ(handler.contexts().at(TrackingContext::device).size(), 1u);
    EXPECT_EQ(handler.contexts().at(TrackingContext::device)[0], (json{{"a", "1"}, {"b", "new"}, {"c", true}}));
    const json entities = handler.entities();
    ASSERT_EQ(entities.size(), 3u);
    std::vector<json> testing;
    // The order of entities across contexts is not checked. The testing ones are picked out by
    // schema, and only their order among themselves, "1" before "2", is checked.
    for (const auto& entity : entities) {
        if (entity["schema"] == rawValue(TrackingContext::testing)) testing.push_back(entity["data"]);
    }
    EXPECT_EQ(testing, (std::vector<json>{{{"x", "1"}}, {{"x", "2"}}}));
    // A handler that was given nothing yields an empty list, not entities with empty payloads.
    EXPECT_TRUE(TNAnalyticContextHandler().entities().empty());
}

// The clock is replaced by a manual one, so time moves only when the test advances it. The session
// is reset so that an identifier left by an earlier test is not reused.
TEST(AnalyticsSessionTest, TheIdentifierLastsWhileRequestsComeWithinThirtyMinutes) {
    ManualClock clock;
    setCurrentClock(&clock);
    resetAnalyticsSessionForTesting();
    const std::string first = analyticsSessionID();
    // The identifier is 30 characters long, and each character is an ASCII letter or digit.
    EXPECT_EQ(first.size(), 30u);
    EXPECT_EQ(first.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    // 1799 seconds is one second short of thirty minutes, so the identifier is kept.
    clock.advanceSeconds(1799);
    EXPECT_EQ(analyticsSessionID(), first);
    // Twelve steps of 1200 seconds add up to 14400 seconds, far past thirty minutes, yet the
    // identifier holds. No single gap reaches the limit, so the limit runs from the latest
    // request, not from the first.
    for (int i = 0; i < 12; ++i) {  // every 20 minutes for four hours
        clock.advanceSeconds(1200);
        EXPECT_EQ(analyticsSessionID(), first);
    }
    // A gap of exactly 1800 seconds ends the session. The limit is exclusive: 1799 keeps the
    // identifier, 1800 replaces it.
    clock.advanceSeconds(1800);
    const std::string second = analyticsSessionID();
    EXPECT_NE(second, first);
    // The new identifier holds for the very next call too.
    EXPECT_EQ(analyticsSessionID(), second);
    // The process clock is reset before the local ManualClock is destroyed, so later code does not
    // read a clock that no longer exists.
    setCurrentClock(nullptr);
}

// The structured events the tracker is given, checked on the analytics
// executor as the tracker sees them.
class AnalyticsEventTest : public test::StandinTest {
protected:
    // The event is built inside a synchronous call on the analytics dispatch queue. It sees the
    // same state the tracker would, and the test gets the result back before going on.
    StructuredEvent structured(const TrackableEvent& event) {
        StructuredEvent result;
        analytics.dispatchQueue().sync([&] { result = analytics.structuredEvent(event); });
        return result;
    }
    // Returns the data of every entity whose schema equals the context's raw value, in the event's
    // order.
    static std::vector<json> ofKind(const StructuredEvent& event, TrackingContext context) {
        std::vector<json> found;
        for (const auto& entity : event.entities) {
            if (entity["schema"] == rawValue(context)) found.push_back(entity["data"]);
        }
        return found;
    }

    // Members are built in declaration order, so dir and log exist before analytics, whose store
    // file and observer depend on them.
    test::TempDir dir;
    test::AttemptLog log;
    TNAnalytics analytics{test::collectorHost(standin), "install-7", test::testAppConfig(),
                          test::trackerOptions(dir / "events.sqlite", standin, log)};
};

// Only the label is set here; category "Uploads" and action "Queued" come from TestEvent itself.
// With no value given, the value is 0, and no screen, node or image is given, so only the user and
// app entities appear.
TEST_F(AnalyticsEventTest, APlainEventCarriesTheUserAndAppContextsAndValueZero) {
    TestEvent event;
    event.label_ = "label";
    const auto result = structured(event);
    EXPECT_EQ(result.category, "Uploads");
    EXPECT_EQ(result.action, "Queued");
    EXPECT_EQ(result.label, "label");
    EXPECT_FALSE(result.property);
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(result.entities.size(), 2u);

    // Without a signed-in user exactly these three keys.
    EXPECT_EQ(ofKind(result, TrackingContext::user),
              (std::vector<json>{{{"action_source", "User"}, {"is_logged_in", false}, {"api_key", "standin-consumer-key"}}}));
    // The app entity brings together the launch id of this TNAnalytics, the install id passed to
    // its constructor and the 30-character session identifier.
    const auto app = ofKind(result, TrackingContext::app);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0]["launch_type"], "App");
    EXPECT_EQ(app[0]["launch_id"], analytics.launchID());
    EXPECT_EQ(app[0]["install_id"], "install-7");
    EXPECT_EQ(app[0]["session_id"].get<std::string>().size(), 30u);

    // The same event is used again with more fields set. The value comes through as 2.5, a screen
    // entity appears, and the system source shows as "System" in the user entity.
    event.value_ = 2.5;
    event.screen_ = "Preferences";
    event.source_ = AnalyticsSource::system;
    const auto withScreen = structured(event);
    EXPECT_EQ(withScreen.value, 2.5);
    EXPECT_EQ(ofKind(withScreen, TrackingContext::screen), (std::vector<json>{{{"screen_name", "Preferences"}}}));
    EXPECT_EQ(ofKind(withScreen, TrackingContext::user)[0]["action_source"], "System");
}

// A node gives a single node entity; its type is "Gallery" when the TestNode's first argument is
// true and "Folder" when it is false. Each media gives its own image entity, in order. A media
// with no key has no image_key at all, not a null one.
TEST_F(AnalyticsEventTest, NodeAndMediaBecomeOneNodeEntityAndOneImageEntityEach) {
    TestEvent event;
    event.node_ = std::make_shared<test::TestNode>(true, "/api/v2/node/abc", "owner-1");
    event.media_ = std::vector<std::shared_ptr<const TrackableMedia>>{
        std::make_shared<test::TestMedia>("/image/1", "/image/1!sizes", "key-1"),
        std::make_shared<test::TestMedia>("/image/2", "/image/2!sizes", std::nullopt)};
    const auto result = structured(event);
    EXPECT_EQ(ofKind(result, TrackingContext::node),
              (std::vector<json>{{{"node_uri", "/api/v2/node/abc"}, {"node_type", "Gallery"}}}));
    EXPECT_EQ(ofKind(result, TrackingContext::image),
              (std::vector<json>{{{"image_uri", "/image/1"}, {"image_size_uri", "/image/1!sizes"}, {"image_key", "key-1"}},
                                 {{"image_uri", "/image/2"}, {"image_size_uri", "/image/2!sizes"}}}));

    event.node_ = std::make_shared<test::TestNode>(false, "/api/v2/node/f", "someone else");
    EXPECT_EQ(ofKind(structured(event), TrackingContext::node)[0]["node_type"], "Folder");
}

// An app payload supplied by the event is merged into the one app entity. Its own keys such as
// "from" survive, but launch_type is overwritten with "App". The appended collection payload comes
// through as one entity.
TEST_F(AnalyticsEventTest, TheEventsOwnAppPayloadKeepsItsKeysButLaunchTypeIsApp) {
    TestEvent event;
    event.contexts_ = std::make_shared<TNAnalyticContextHandler>();
    event.contexts_->addPayload({{"launch_type", "Web"}, {"from", "menu"}}, TrackingContext::app);
    event.contexts_->appendPayload({{"name", "n"}}, TrackingContext::collection);
    const auto result = structured(event);
    const auto app = ofKind(result, TrackingContext::app);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0]["launch_type"], "App");
    EXPECT_EQ(app[0]["from"], "menu");
    EXPECT_EQ(ofKind(result, TrackingContext::collection).size(), 1u);
}

// Once a user is set, is_logged_in is true and identity_id comes from the user. is_owner is true
// while the node's owner is "owner-1".
TEST_F(AnalyticsEventTest, ASignedInUserExtendsTheUserContext) {
    auto user = std::make_shared<test::TestUser>();
    user->identity = "identity-9";
    user->user = "user-9";
    analytics.setUser(user);
    TestEvent event;
    event.node_ = std::make_shared<test::TestNode>(true, "/n", "owner-1");
    auto payload = ofKind(structured(event), TrackingContext::user)[0];
    // Neither participant nor trial: the keys are absent, never false.
    EXPECT_EQ(payload, (json{{"action_source", "User"}, {"is_logged_in", true}, {"api_key", "standin-consumer-key"},
                             {"is_owner", true}, {"identity_id", "identity-9"}}));
    // Setting the first user also sets the tracker's subject user id to "user-9".
    analytics.withTracker([](EventTracker& tracker) { EXPECT_EQ(tracker.subjectUserID(), "user-9"); });

    // A subject that has a user id keeps it.
    auto other = std::make_shared<test::TestUser>();
    // For the second user, participant and trial show as keys set to true. is_owner turns false
    // once the user's owner is "owner-2". With no identity, identity_id is left out.
    other->participant = other->trial = true;
    other->user = "user-10";
    other->owner = "owner-2";
    analytics.setUser(other);
    payload = ofKind(structured(event), TrackingContext::user)[0];
    EXPECT_EQ(payload["is_participant_account"], true);
    EXPECT_EQ(payload["is_trial_account"], true);
    EXPECT_EQ(payload["is_owner"], false);
    EXPECT_FALSE(payload.contains("identity_id"));
    // The subject stays "user-9" rather than "user-10".
    analytics.withTracker([](EventTracker& tracker) { EXPECT_EQ(tracker.subjectUserID(), "user-9"); });
}

}  // namespace
}  // namespace tolvane

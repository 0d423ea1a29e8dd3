/*
 * A function-local static holds the session state, so it is made on first use and shared by every
 * caller and thread.
 */
#include "analytics/analytics_session.h"

#include <mutex>
#include <optional>

#include "core/string_helpers.h"
#include "platform/clock.h"

namespace tolvane {
namespace {

struct SessionState {
    std::mutex mutex;
    std::string identifier;
    std::optional<WallTime> lastRequest;
};

SessionState& state() {
    static SessionState session;
    return session;
}

}  // namespace

std::string analyticsSessionID() {
    auto& session = state();
    std::lock_guard lock(session.mutex);
    const WallTime now = currentClock().now();
    // The first request seeds lastRequest with now, so the deadline check below cannot fire on it.
    if (!session.lastRequest) {
        session.lastRequest = now;
        session.identifier = randomAlphanumericString(30);
    }
    // The deadline counts from the previous request, not from when the identifier was made:
    // requests 29 minutes apart keep one identifier for hours.
    const auto deadline =
        *session.lastRequest + std::chrono::duration_cast<WallTime::duration>(Seconds(kAnalyticsSessionTimeoutSeconds));
    session.lastRequest = now;
    // The pause is measured before lastRequest moves on, and the new identifier replaces the old
    // one under the same lock.
    if (now >= deadline) session.identifier = randomAlphanumericString(30);
    return session.identifier;
}

void resetAnalyticsSessionForTesting() {
    auto& session = state();
    std::lock_guard lock(session.mutex);
    session.lastRequest.reset();
    session.identifier.clear();
}

}  // namespace tolvane

#pragma once
// The context payloads of one analytics event, by kind. Lives for one event
// and is used on the analytics executor only, so it has no lock.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/tracking_context.h"

namespace tolvane {

class TNAnalyticContextHandler {
public:
    using Payload = nlohmann::json;  // an object of texts and booleans

    virtual ~TNAnalyticContextHandler() = default;

    // Merges into the kind's first payload (a new value replaces an old one
    // of the same key), or appends when the kind has none: a kind filled
    // only this way keeps one payload.
    void addPayload(const Payload& payload, TrackingContext context);
    // Adds the payload as one more entity of its kind.
    void appendPayload(const Payload& payload, TrackingContext context);
    void addValue(const nlohmann::json& value, const std::string& key, TrackingContext context);

    const std::map<TrackingContext, std::vector<Payload>>& contexts() const { return contexts_; }
    // One self-describing entity {"schema": raw value, "data": payload} per
    // payload; kinds in no promised order, payloads of a kind in order.
    nlohmann::json entities() const;

private:
    std::map<TrackingContext, std::vector<Payload>> contexts_;
};

}  // namespace tolvane

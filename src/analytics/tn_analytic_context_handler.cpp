/*
 * Keeps context payloads per kind in a map and turns them into self-describing entities.
 * addPayload and addValue merge into a kind's first payload, while appendPayload always adds one
 * more payload.
 */
#include "analytics/tn_analytic_context_handler.h"

namespace tolvane {

void TNAnalyticContextHandler::appendPayload(const Payload& payload, TrackingContext context) {
    // A payload that is not an object is stored as an empty object, so every entity's data is an
    // object.
    contexts_[context].push_back(payload.is_object() ? payload : Payload::object());
}

void TNAnalyticContextHandler::addPayload(const Payload& payload, TrackingContext context) {
    auto& payloads = contexts_[context];
    if (payloads.empty()) {
        appendPayload(payload, context);
        return;
    }
    // When the kind already has a payload, a non-object payload is ignored and the first payload
    // stays as it was.
    if (!payload.is_object()) return;
    for (const auto& [key, value] : payload.items()) payloads.front()[key] = value;
}

void TNAnalyticContextHandler::addValue(const nlohmann::json& value, const std::string& key, TrackingContext context) {
    addPayload(Payload{{key, value}}, context);
}

nlohmann::json TNAnalyticContextHandler::entities() const {
    nlohmann::json entities = nlohmann::json::array();
    for (const auto& [context, payloads] : contexts_) {
        for (const auto& payload : payloads) entities.push_back({{"schema", rawValue(context)}, {"data", payload}});
    }
    return entities;
}

}  // namespace tolvane

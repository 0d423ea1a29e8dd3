#pragma once
// The stand-in's analytics collector (any host of the stand-in domain, e.g.
// collector.tolvane.localhost):
//   POST /tn/v1/events  {"schema": <batch schema>, "data": [event, ...]}
//       records every event of an accepted batch and answers 200; a body
//       that is not such a batch gets 400 and nothing is recorded.
// A test makes the collector fail with setAvailable(false) (503, nothing
// recorded) or with a per-path fault of the server (resets, slow replies).

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin_server.h"

namespace tolvane::standin {

inline constexpr const char* kCollectorPath = "/tn/v1/events";

class CollectorArea {
public:
    virtual ~CollectorArea() = default;
    // Every event of every accepted batch, in the order received, each
    // identifier once: a repeat (a batch resent after its 2xx was lost) is
    // answered 2xx with the rest and dropped.
    virtual std::vector<nlohmann::json> events() const = 0;
    virtual std::size_t acceptedBatches() const = 0;
    virtual std::size_t droppedRepeats() const = 0;
    virtual void setAvailable(bool available) = 0;
    virtual void clear() = 0;
};

void registerCollectorRoutes(StandinServer& server);
// The area registered on `server`; null when it was not.
std::shared_ptr<CollectorArea> collectorArea(const StandinServer& server);

}  // namespace tolvane::standin

#include "standin/routes_collector.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tolvane::standin {
namespace {

using nlohmann::json;

constexpr const char* kBatchSchema = "tnschema:com.tolvane.tracker/payload_data/jsonschema/1-0-0";

class CollectorState final : public CollectorArea {
public:
    std::vector<json> events() const override {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t acceptedBatches() const override {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::size_t droppedRepeats() const override {
        std::lock_guard lock(mutex_);
        return repeats_;
    }
    void setAvailable(bool available) override {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    // Resets the recorded events, the identifiers and both counters, but leaves availability as it
    // was.
    void clear() override {
        std::lock_guard lock(mutex_);
        events_.clear();
        seen_.clear();
        repeats_ = 0;
        batches_ = 0;
    }

    Reply receive(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        // Availability is checked before the body is read, so an unavailable collector records
        // nothing and counts no batch.
        if (!available_) return Reply::json(503, {{"error", "collector unavailable"}});
        const json batch = json::parse(request.body, nullptr, false);
        if (!batch.is_object() || batch.value("schema", "") != kBatchSchema || !batch.contains("data") ||
            !batch["data"].is_array()) {
            return Reply::json(400, {{"error", "not an event batch"}});
        }
        // Every event is checked before any is recorded, so one bad event rejects the whole batch
        // and nothing from it is kept.
        for (const auto& event : batch["data"]) {
            if (!event.is_object() || !event.contains("event_id")) return Reply::json(400, {{"error", "bad event"}});
        }
        // Delivery is at least once: a batch resent after its 2xx was lost
        // brings events already recorded, known by their identifier.
        for (const auto& event : batch["data"]) {
            // Identifiers are compared as JSON text, so 7 and "7" count as different events.
            if (seen_.insert(event["event_id"].dump()).second) {
                events_.push_back(event);
            } else {
                ++repeats_;
            }
        }
        // A batch is counted even when every event in it was a repeat.
        ++batches_;
        return Reply::json(200, json::object());
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> events_;
    std::set<std::string> seen_;  // event identifiers, as JSON text
    std::size_t repeats_ = 0;
    std::size_t batches_ = 0;
    bool available_ = true;
};

std::mutex registryMutex;
// The entries are weak, so the state lives as long as the handler that captures it; registering
// again for the same server replaces the entry.
std::map<const StandinServer*, std::weak_ptr<CollectorState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<CollectorState>> areas;
    return areas;
}

}  // namespace

void registerCollectorRoutes(StandinServer& server) {
    auto state = std::make_shared<CollectorState>();
    {
        std::lock_guard lock(registryMutex);
        registry()[&server] = state;
    }
    server.addRoute("POST", kCollectorPath, Auth::none,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->receive(request); });
}

std::shared_ptr<CollectorArea> collectorArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    return found != registry().end() ? found->second.lock() : nullptr;
}

}  // namespace tolvane::standin

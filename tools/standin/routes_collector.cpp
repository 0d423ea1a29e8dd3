#include "standin/routes_collector.h"

#include <map>
#include <mutex>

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
    void setAvailable(bool available) override {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    void clear() override {
        std::lock_guard lock(mutex_);
        events_.clear();
        batches_ = 0;
    }

    Reply receive(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (!available_) return Reply::json(503, {{"error", "collector unavailable"}});
        const json batch = json::parse(request.body, nullptr, false);
        if (!batch.is_object() || batch.value("schema", "") != kBatchSchema || !batch.contains("data") ||
            !batch["data"].is_array()) {
            return Reply::json(400, {{"error", "not an event batch"}});
        }
        for (const auto& event : batch["data"]) {
            if (!event.is_object() || !event.contains("event_id")) return Reply::json(400, {{"error", "bad event"}});
        }
        for (const auto& event : batch["data"]) events_.push_back(event);
        ++batches_;
        return Reply::json(200, json::object());
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> events_;
    std::size_t batches_ = 0;
    bool available_ = true;
};

std::mutex registryMutex;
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

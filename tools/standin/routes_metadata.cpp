/*
 * Keeps, per server, the last metadata body stored for each image key, a count of every request
 * per key and a countdown of injected failures, all under one mutex. The storemetadata route goes
 * through store. Tests read the results and set failures through metadataArea, which finds the
 * state by the server's address and gives null once the state is gone.
 */
#include "standin/routes_metadata.h"

#include <map>
#include <mutex>

namespace tolvane::standin {
namespace {

using nlohmann::json;

class MetadataState final : public MetadataArea {
public:
    std::optional<std::string> storedMetadata(const std::string& imageKey) const override {
        std::lock_guard lock(mutex_);
        const auto found = stored_.find(imageKey);
        if (found == stored_.end()) return std::nullopt;
        return found->second;
    }
    std::size_t attempts(const std::string& imageKey) const override {
        std::lock_guard lock(mutex_);
        const auto found = attempts_.find(imageKey);
        return found == attempts_.end() ? 0 : found->second;
    }
    void failNext(std::size_t times, int code) override {
        std::lock_guard lock(mutex_);
        // Replaces any countdown left over rather than adding to it.
        failuresLeft_ = times;
        failureCode_ = code;
    }

    Reply store(const RecordedRequest& request, const std::string& imageKey) {
        std::lock_guard lock(mutex_);
        // Counted first, so injected failures and 400 replies also count as attempts.
        ++attempts_[imageKey];
        // With failNext(2, 503), the next two requests get 503 and the third is handled normally;
        // a failed request stores nothing.
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            return Reply::json(failureCode_, {{"Code", failureCode_}, {"Message", "Injected failure"}});
        }
        const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
        if (!body.is_object()) return Reply::json(400, {{"Code", 400}, {"Message", "Body is no JSON object"}});
        // The raw text is kept, not the parsed value, so tests see it exactly as it was sent.
        stored_[imageKey] = request.body;
        const std::string uri = "/api/v2/image/" + imageKey + "!storemetadata";
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"Uri", uri}}}});
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> stored_;
    std::map<std::string, std::size_t> attempts_;
    std::size_t failuresLeft_ = 0;
    int failureCode_ = 500;
};

std::mutex registryMutex;
std::map<const StandinServer*, std::weak_ptr<MetadataState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<MetadataState>> areas;
    return areas;
}

}  // namespace

void registerMetadataRoutes(StandinServer& server) {
    auto state = std::make_shared<MetadataState>();
    {
        std::lock_guard lock(registryMutex);
        registry()[&server] = state;
    }
    server.addRoute("POST", "/api/v2/image/([A-Za-z0-9_.-]+)!storemetadata", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch& match) {
                        return state->store(request, match[1]);
                    });
}

std::shared_ptr<MetadataArea> metadataArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin

/*
 * Keeps, per server, the upload-limits records that tests override by user name and the
 * feature-flags root, both under one mutex. The uploadlimits route answers an override when one is
 * set and otherwise builds standardUploadLimitsResponse afresh for the name. The featureflags
 * route copies the stored root and narrows its Flags by the prefix parameter. Tests reach the same
 * state through limitsFlagsArea, which finds it by the server's address.
 */
#include "standin/routes_limits_flags.h"

#include <map>
#include <mutex>

namespace tolvane::standin {
namespace {

using nlohmann::json;

// Every entry gets ByteOffset 0; types given without magic bytes send an empty MagicBytes array.
json fileType(const std::string& extension, const std::string& mime, json magicBytes = json::array()) {
    return {{"Extension", extension}, {"Mime", mime}, {"MagicBytes", std::move(magicBytes)}, {"ByteOffset", 0}};
}

class LimitsFlagsState final : public LimitsFlagsArea {
public:
    void setUploadLimitsResponse(const std::string& username, json response) override {
        std::lock_guard lock(mutex_);
        limits_[username] = std::move(response);
    }
    void setFeatureFlags(json flags, std::optional<double> date) override {
        json root = {{"Flags", std::move(flags)}};
        if (date) root["Date"] = *date;
        // Takes no lock itself; setFeatureFlagsRoot does, so the root is swapped under one lock.
        setFeatureFlagsRoot(std::move(root));
    }
    void setFeatureFlagsRoot(json root) override {
        std::lock_guard lock(mutex_);
        root_ = std::move(root);
    }

    Reply uploadLimits(const std::string& username) const {
        std::lock_guard lock(mutex_);
        const auto found = limits_.find(username);
        // A user with no override gets a fresh standard record, whose Uri carries that user's
        // name.
        const json response = found != limits_.end() ? found->second : standardUploadLimitsResponse(username);
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", response}});
    }

    Reply featureFlags(const RecordedRequest& request) const {
        // The query is read before the lock is taken; only root_ needs the lock.
        const auto query = request.queryParameters();
        const auto prefix = query.find("prefix");
        std::lock_guard lock(mutex_);
        // A copy, so prefix filtering never changes what later requests see.
        json root = root_;
        // A root without an object Flags member goes out as stored, prefix or not, and an empty
        // prefix keeps every flag. With "prefix=apps.mac." the default root keeps two of its three
        // flags.
        if (prefix != query.end() && root.is_object() && root.contains("Flags") && root["Flags"].is_object()) {
            json selected = json::object();
            for (const auto& [name, value] : root["Flags"].items()) {
                if (name.starts_with(prefix->second)) selected[name] = value;
            }
            root["Flags"] = std::move(selected);
        }
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"FeatureFlagsRoot", root}}}});
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, json> limits_;
    // The default root has no Date member.
    json root_ = {{"Flags",
                   {{"apps.mac.machine-learning.enable", true},
                    {"apps.mac.copy-logs-to-clipboard-on-exit", false},
                    {"apps.ios.test-int", 1}}}};
};

std::mutex registryMutex;
std::map<const StandinServer*, std::weak_ptr<LimitsFlagsState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<LimitsFlagsState>> areas;
    return areas;
}

}  // namespace

json standardUploadLimitsResponse(const std::string& username) {
    const json image = {{"Type", "Image"},
                        {"AcceptedFileTypes",
                         {fileType("JPG", "image/jpeg", {"FFD8FF"}), fileType("jpeg", "image/jpeg", {"FFD8FF"}),
                          fileType("png", "image/png", {"89504E47"}), fileType("GIF", "image/gif", {"474946"}),
                          fileType("heic", "image/heic")}},
                        {"AdditionalKnownFileTypes", {fileType("bmp", "image/bmp", {"424D"})}},
                        {"MaxPixels", 4000000000LL},
                        {"MaxSize", 524288000}};
    const json raw = {{"Type", "RAW"},
                      {"AcceptedFileTypes", {fileType("dng", "image/x-adobe-dng"), fileType("cr2", "image/x-canon-cr2")}},
                      {"AdditionalKnownFileTypes", json::array()},
                      {"MaxSize", 524288000}};
    const json sidecar = {{"Type", "Sidecar"},
                          {"AcceptedFileTypes", {fileType("xmp", "application/rdf+xml")}},
                          {"AdditionalKnownFileTypes", json::array()}};
    const json video = {{"Type", "Video"},
                        {"AcceptedFileTypes", {fileType("mov", "video/quicktime"), fileType("mp4", "video/mp4")}},
                        {"AdditionalKnownFileTypes", json::array()},
                        {"MaxDuration", 1320},
                        {"MaxSize", 3221225472LL},
                        {"MinHeight", 240},
                        {"MinWidth", 320}};
    // The user name goes into Uri as given.
    return {{"Uri", "/api/v2/user/" + username + "!uploadlimits"}, {"UserUploadLimits", {image, raw, sidecar, video}}};
}

void registerLimitsFlagsRoutes(StandinServer& server) {
    auto state = std::make_shared<LimitsFlagsState>();
    {
        std::lock_guard lock(registryMutex);
        // A second registration for the same server replaces the first entry, so lookups find the
        // newest state.
        registry()[&server] = state;
    }
    server.addRoute("GET", "/api/v2/user/([^/!]+)!uploadlimits", Auth::token,
                    [state](const RecordedRequest&, const RouteMatch& match) { return state->uploadLimits(match[1]); });
    server.addRoute("GET", "/api/v2/featureflags", Auth::none,
                    [state](const RecordedRequest& request, const RouteMatch&) { return state->featureFlags(request); });
}

std::shared_ptr<LimitsFlagsArea> limitsFlagsArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin

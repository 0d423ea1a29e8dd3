// The duplicate-check and album-template area of the stand-in: see
// routes_duplicates_presets.h.
#include "standin/routes_duplicates_presets.h"

#include "standin/image_signature_index.h"
#include "standin/routes_account.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace tolvane::standin {
namespace {

using nlohmann::json;

// Stripped from SearchScopeURI to get the node ID: "/api/v2/node/abc" gives "abc".
const std::string kNodePathPrefix = "/api/v2/node/";

Reply envelope(int status, const std::string& message) {
    return Reply::json(status, {{"Code", status}, {"Message", message}});
}

Reply okWith(const json& response) {
    return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", response}});
}

// Every member is guarded by mutex_. Tests call the setters through duplicatesPresetsArea, while
// the route handlers call imageSignature, albumTemplates and systemDefault.
class AreaState final : public DuplicatesPresetsArea {
public:
    void addAlbum(const std::string& nodeID) override {
        std::lock_guard lock(mutex_);
        images_.addAlbum(nodeID);
    }

    void addImage(const std::string& nodeID, StandinImage image) override {
        std::lock_guard lock(mutex_);
        images_.addImage(nodeID, std::move(image));
    }

    void setAccountTemplates(const std::string& username, json templates) override {
        std::lock_guard lock(mutex_);
        accountTemplates_[username] = std::move(templates);
    }

    void setSystemDefault(std::optional<json> templateObject) override {
        std::lock_guard lock(mutex_);
        systemDefault_ = std::move(templateObject);
    }

    void queueReplies(TemplateEndpoint endpoint, std::vector<Reply> replies) override {
        std::lock_guard lock(mutex_);
        // Appends, so replies queued by several calls are used in the order they were queued.
        auto& queue = scripted_[endpoint];
        for (auto& reply : replies) queue.push_back(std::move(reply));
    }

    void holdChecksOf(const std::string& fileName) override {
        std::lock_guard lock(mutex_);
        heldNames_.insert(fileName);
    }

    std::size_t heldChecks() const override {
        std::lock_guard lock(mutex_);
        return heldChecks_;
    }

    void releaseChecks() override {
        std::lock_guard lock(mutex_);
        // Clearing the names stops later checks from waiting; bumping the generation wakes every
        // check already waiting.
        heldNames_.clear();
        ++checkRelease_;
        released_.notify_all();
    }

    // `accountAlbum`: the account area holds the searched gallery (one the
    // client created), so it exists here too, without images yet.
    Reply imageSignature(const RecordedRequest& request, bool accountAlbum) {
        // A unique_lock, because waitWhileHeld hands it to the condition variable, which lets it
        // go while waiting.
        std::unique_lock lock(mutex_);
        waitWhileHeld(request, lock);
        // The hold comes first and a queued reply next, so a held check may still get a queued
        // reply after its release. A queued reply is used whatever the body holds.
        if (auto scripted = nextScripted(TemplateEndpoint::imageSignature)) return *scripted;

        // Parsing without exceptions yields a discarded value for bad JSON; that value is no
        // object, so the request gets 400.
        const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
        if (!body.is_object() || !body.contains("Metadata") || !body["Metadata"].is_object()) {
            return envelope(400, "Bad Request");
        }
        std::optional<std::string> scope;
        if (auto uri = body.find("SearchScopeURI"); uri != body.end()) {
            if (!uri->is_string()) return envelope(400, "Bad Request");
            const std::string text = uri->get<std::string>();
            // Known means the text starts with the prefix and the rest names an album here. An
            // unknown scope that the account area holds as an album is added empty, so later
            // checks find it known.
            const bool known = text.starts_with(kNodePathPrefix) && images_.hasAlbum(text.substr(kNodePathPrefix.size()));
            if (!known && !accountAlbum) return envelope(404, "Invalid SearchScopeURI");
            scope = text.substr(kNodePathPrefix.size());
            if (!known) images_.addAlbum(*scope);
        }

        json matches = json::object();
        // One malformed entry makes the whole request 400, even after earlier entries matched.
        for (const auto& [fileIdentifier, file] : body["Metadata"].items()) {
            if (!file.is_object() || !file.contains("MD5") || !file.contains("FileName")) {
                return envelope(400, "Bad Request");
            }
            json found = json::array();
            // Only texts match a stored image's MD5 and name.
            const json& md5 = file["MD5"];
            const json& fileName = file["FileName"];
            // An MD5 or FileName that is not text gives an empty match list, not 400.
            if (md5.is_string() && fileName.is_string()) {
                const auto stored = images_.matches(scope, md5.get<std::string>(), fileName.get<std::string>());
                for (const StandinImage* image : stored) {
                    json entry = {{"ImageURI", image->imageUri}, {"FileName", image->fileName}};
                    if (image->deleted) entry["Deleted"] = *image->deleted;
                    found.push_back(std::move(entry));
                }
            }
            const bool excludeNoMatches = body.value("ExcludeNoMatches", false);
            // Files without a match are left out only when ExcludeNoMatches is true; by default
            // they appear with an empty array.
            if (!found.empty() || !excludeNoMatches) matches[fileIdentifier] = std::move(found);
        }
        return okWith({{"ImageSignature", {{"Matches", matches}}}});
    }

    Reply albumTemplates(const std::string& username) {
        std::lock_guard lock(mutex_);
        if (auto scripted = nextScripted(TemplateEndpoint::albumTemplates)) return *scripted;
        auto templates = accountTemplates_.find(username);
        // A queued reply is used even for an unknown user; without one, an unknown user gets 404.
        if (templates == accountTemplates_.end()) return envelope(404, "Not Found");
        return okWith({{"AlbumTemplate", templates->second}});
    }

    Reply systemDefault() {
        std::lock_guard lock(mutex_);
        if (auto scripted = nextScripted(TemplateEndpoint::systemDefault)) return *scripted;
        // Without a default, Response is an empty object with no AlbumTemplateSystemDefault
        // member.
        if (!systemDefault_) return okWith(json::object());
        return okWith({{"AlbumTemplateSystemDefault", *systemDefault_}});
    }

private:
    // A check naming a held file waits for the release; the others go on
    // meanwhile (the wait lets go of the lock).
    void waitWhileHeld(const RecordedRequest& request, std::unique_lock<std::mutex>& lock) {
        // Checks that name no held file return at once and leave the counters alone.
        if (heldNames_.empty() || !namesHeldFile(request.body)) return;
        ++heldChecks_;
        const auto generation = checkRelease_;
        // Waiting ends when releaseChecks changes the generation seen on entry, which a spurious
        // wake-up cannot do, or after a minute. Either way, the check then goes on normally.
        released_.wait_for(lock, std::chrono::minutes(1), [&] { return checkRelease_ != generation; });
        --heldChecks_;
    }

    bool namesHeldFile(const std::string& text) const {
        // Parsed on its own, so a malformed body is never held and goes on to imageSignature's
        // 400.
        const json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!body.is_object() || !body.contains("Metadata") || !body["Metadata"].is_object()) return false;
        for (const auto& [identifier, file] : body["Metadata"].items()) {
            if (!file.is_object()) continue;
            const auto name = file.find("FileName");
            if (name != file.end() && name->is_string() && heldNames_.count(name->get<std::string>())) return true;
        }
        return false;
    }

    std::optional<Reply> nextScripted(TemplateEndpoint endpoint) {
        // operator[] makes an empty queue the first time an endpoint is used.
        auto& queue = scripted_[endpoint];
        if (queue.empty()) return std::nullopt;
        Reply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> heldNames_;
    std::size_t heldChecks_ = 0;
    std::uint64_t checkRelease_ = 0;
    ImageSignatureIndex images_;
    std::map<std::string, json> accountTemplates_;
    std::optional<json> systemDefault_;
    std::map<TemplateEndpoint, std::deque<Reply>> scripted_;
};

// Guards the registry map across servers and threads.
std::mutex registryMutex;
// Weak pointers: the handlers own the state, so a lookup after they are gone returns null instead
// of keeping the state alive.
std::map<const StandinServer*, std::weak_ptr<AreaState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<AreaState>> areas;
    return areas;
}

}  // namespace

namespace {

// Whether the request searches a gallery of the account area, or one removed
// from it. Asked before
// this area's lock is taken, so the two areas' locks never nest.
enum class AccountScope { none, album, removed };

AccountScope accountScope(const StandinServer& server, const RecordedRequest& request) {
    const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return AccountScope::none;
    auto uri = body.find("SearchScopeURI");
    if (uri == body.end() || !uri->is_string()) return AccountScope::none;
    auto account = accountArea(server);
    if (!account) return AccountScope::none;
    // A removed URI is checked before the node lookup, so removal wins over any node found for it.
    if (account->wasRemoved(uri->get<std::string>())) return AccountScope::removed;
    auto node = account->node(uri->get<std::string>());
    // Only a node of type "Album" counts; any other node, or none, gives none.
    return node && node->type == "Album" ? AccountScope::album : AccountScope::none;
}

}  // namespace

void registerDuplicatesPresetsRoutes(StandinServer& server) {
    auto state = std::make_shared<AreaState>();
    {
        std::lock_guard lock(registryMutex);
        // Registering the same server again replaces its entry.
        registry()[&server] = state;
    }
    // The handlers own the state; the server owns the handlers.
    server.addRoute("POST", "/api/v2/user/([^/!]+)!imagesignature", Auth::token,
                    [state, &server](const RecordedRequest& request, const RouteMatch&) {
                        // The server is captured by reference, which holds because it owns this
                        // handler. A removed scope answers 404 before any hold or queued reply, so
                        // it neither waits nor uses one.
                        const AccountScope scope = accountScope(server, request);
                        // A gallery deleted on the site is no scope any more.
                        if (scope == AccountScope::removed) return envelope(404, "Invalid SearchScopeURI");
                        return state->imageSignature(request, scope == AccountScope::album);
                    });
    server.addRoute("GET", "/api/v2/user/([^/!]+)!albumtemplates", Auth::token,
                    [state](const RecordedRequest&, const RouteMatch& match) { return state->albumTemplates(match[1]); });
    server.addRoute("GET", "/api/v2/albumtemplate!systemdefault", Auth::none,
                    [state](const RecordedRequest&, const RouteMatch&) { return state->systemDefault(); });
}

std::shared_ptr<DuplicatesPresetsArea> duplicatesPresetsArea(const StandinServer& server) {
    // lock() yields null once the state is gone, even while the entry remains.
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin

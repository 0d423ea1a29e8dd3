#include "standin/routes_api.h"

#include <map>
#include <mutex>

namespace tolvane::standin {
namespace {

using nlohmann::json;

// Prefix of every node's "Uri" and of its "ChildNodes" link; the id is appended directly, so node
// n3 is "/api/v2/node/n3".
const std::string kNodePath = "/api/v2/node/";

class NodeState final : public NodeArea {
public:
    // A node whose id already exists replaces the stored one. An empty id takes the next counter
    // value, which createChild shares, so the first two generated ids are "n1" and "n2".
    std::string addNode(StandinNode node) override {
        std::lock_guard lock(mutex_);
        if (node.id.empty()) node.id = "n" + std::to_string(++nextId_);
        const std::string id = node.id;
        nodes_[id] = std::move(node);
        return id;
    }
    std::optional<StandinNode> node(const std::string& id) const override {
        std::lock_guard lock(mutex_);
        const auto found = nodes_.find(id);
        if (found == nodes_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<StandinNode> children(const std::string& parentId) const override {
        std::lock_guard lock(mutex_);
        return childrenLocked(parentId);
    }
    void setImageCount(const std::string& id, int count) override {
        std::lock_guard lock(mutex_);
        if (auto found = nodes_.find(id); found != nodes_.end()) found->second.imageCount = count;
    }

    // Answers 404 for an unknown id, otherwise the node wrapped in the service's envelope at
    // "Response" -> "Node".
    Reply get(const std::string& id) const {
        std::lock_guard lock(mutex_);
        const auto found = nodes_.find(id);
        if (found == nodes_.end()) return notFound();
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"Node", nodeJSON(found->second)}}}});
    }

    // Lists every child at once, with no paging. Children come out in std::map key order, which is
    // text order, so "n10" is listed before "n2".
    Reply listChildren(const std::string& id) const {
        std::lock_guard lock(mutex_);
        if (!nodes_.contains(id)) return notFound();
        json list = json::array();
        for (const auto& child : childrenLocked(id)) list.push_back(nodeJSON(child));
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"Node", list}}}});
    }

    Reply createChild(const RecordedRequest& request, const std::string& parentId) {
        // Parsing without exceptions turns a body that is not JSON into a discarded value, which
        // fails is_object in the lambda, so such a body gets 400 instead of throwing.
        const json body = json::parse(request.body, nullptr, false);
        const auto text = [&](const char* key) -> std::optional<std::string> {
            if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
            return body[key].get<std::string>();
        };
        const auto name = text("Name");
        const auto type = text("Type");
        const auto urlName = text("UrlName");
        // A member that is present but not a string counts as missing. The body is checked before
        // the lock is taken, so a bad request never holds the mutex.
        if (!name || !type || !urlName) {
            return Reply::json(400, {{"Code", 400}, {"Message", "Name, Type and UrlName are required"}});
        }
        std::lock_guard lock(mutex_);
        if (!nodes_.contains(parentId)) return notFound();
        // URL names are compared exactly, so "trips" and "Trips" do not conflict; the first
        // matching child is the one reported.
        for (const auto& child : childrenLocked(parentId)) {
            if (child.urlName == *urlName) {
                return Reply::json(409, {{"Code", 409},
                                         {"Message", "Conflict"},
                                         {"Conflicts", {{request.path, {{"Node", nodeJSON(child)}}}}}});
            }
        }
        StandinNode node;
        // The counter is bumped only after every check has passed, so a rejected request uses up
        // no id.
        node.id = "n" + std::to_string(++nextId_);
        node.parentId = parentId;
        node.name = *name;
        node.urlName = *urlName;
        node.type = *type;
        // Optional members fall back to the same defaults as StandinNode, and a non-string value
        // falls back too.
        node.privacy = text("Privacy").value_or("Public");
        node.securityType = text("SecurityType").value_or("None");
        nodes_[node.id] = node;
        return Reply::json(201, {{"Code", 201}, {"Message", "Created"}, {"Response", {{"Node", nodeJSON(node)}}}});
    }

private:
    static Reply notFound() { return Reply::json(404, {{"Code", 404}, {"Message", "Not Found"}}); }

    // Scans the whole map and copies each match; callers must already hold mutex_.
    std::vector<StandinNode> childrenLocked(const std::string& parentId) const {
        std::vector<StandinNode> found;
        for (const auto& [id, node] : nodes_) {
            if (node.parentId == parentId) found.push_back(node);
        }
        return found;
    }

    // Walks up the parent chain, prepending each URL name except the root's. With root n1, child
    // "Trips" and grandchild "Summer", the grandchild yields "/Trips/Summer" and the root alone
    // yields "/". The walk stops at a parent id that is not in the map.
    std::string webPath(const StandinNode& node) const {
        std::string path;
        for (const StandinNode* at = &node; at;) {
            if (at->parentId) path = "/" + at->urlName + path;
            const auto parent = at->parentId ? nodes_.find(*at->parentId) : nodes_.end();
            at = parent == nodes_.end() ? nullptr : &parent->second;
        }
        return path.empty() ? "/" : path;
    }

    // Called with mutex_ held. "HasChildren" comes from scanning all nodes, and privacy and
    // security type are each reported twice, as set and as effective, with the same value.
    json nodeJSON(const StandinNode& node) const {
        bool hasChildren = false;
        for (const auto& [id, other] : nodes_) hasChildren = hasChildren || other.parentId == node.id;
        json object = {{"Uri", kNodePath + node.id},
                       {"NodeID", node.id},
                       {"Name", node.name},
                       {"UrlName", node.urlName},
                       {"Type", node.type},
                       {"Privacy", node.privacy},
                       {"EffectivePrivacy", node.privacy},
                       {"SecurityType", node.securityType},
                       {"EffectiveSecurityType", node.securityType},
                       {"HasChildren", hasChildren},
                       {"WebUri", "https://jo.tolvane.localhost" + webPath(node)}};
        json uris = {{"ChildNodes", {{"Uri", kNodePath + node.id + "!children"}}}};
        // Only an album carries its album inline, with the stored image count.
        if (node.type == "Album") {
            const std::string albumUri = "/api/v2/album/" + node.id;
            uris["Album"] = {{"Uri", albumUri}, {"Album", {{"Uri", albumUri}, {"ImageCount", node.imageCount}}}};
        }
        object["Uris"] = std::move(uris);
        return object;
    }

    mutable std::mutex mutex_;
    std::map<std::string, StandinNode> nodes_;
    int nextId_ = 0;
};

class QueueState {
public:
    // The count is per path, with the query left out, and starts at 1. The reply is built after
    // the lock is released, from the value read under it.
    Reply echo(const RecordedRequest& request) {
        int calls = 0;
        {
            std::lock_guard lock(mutex_);
            calls = ++calls_[request.path];
        }
        return Reply::json(200, {{"Code", 200},
                                 {"Method", request.method},
                                 {"Query", request.query},
                                 {"Body", request.body},
                                 {"Calls", calls}});
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> calls_;
};

std::mutex registryMutex;
// Maps a server's address to its node area. The entries are weak, so the state lives only as long
// as the route handlers that capture it. Registering again for the same server replaces the entry.
std::map<const StandinServer*, std::weak_ptr<NodeState>>& registry() {
    static std::map<const StandinServer*, std::weak_ptr<NodeState>> areas;
    return areas;
}

}  // namespace

void registerApiRoutes(StandinServer& server) {
    auto nodes = std::make_shared<NodeState>();
    auto queue = std::make_shared<QueueState>();
    {
        std::lock_guard lock(registryMutex);
        registry()[&server] = nodes;
    }
    // The handlers own the state; the server owns the handlers.
    server.addRoute("*", "/api/v2/standin/queue/[^/!]+", Auth::none,
                    [queue](const RecordedRequest& request, const RouteMatch&) { return queue->echo(request); });
    // Answers 402 to every method and request and keeps no state.
    server.addRoute("*", "/api/v2/standin/suspended", Auth::none, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::json(402, {{"Code", 402}, {"Message", "Account suspended"}});
    });
    // The id pattern excludes "/" and "!", so an id ends before "!children".
    server.addRoute("GET", "/api/v2/node/([^/!]+)!children", Auth::token,
                    [nodes](const RecordedRequest&, const RouteMatch& match) { return nodes->listChildren(match[1]); });
    server.addRoute("POST", "/api/v2/node/([^/!]+)!children", Auth::token,
                    [nodes](const RecordedRequest& request, const RouteMatch& match) {
                        return nodes->createChild(request, match[1]);
                    });
    server.addRoute("GET", "/api/v2/node/([^/!]+)", Auth::token,
                    [nodes](const RecordedRequest&, const RouteMatch& match) { return nodes->get(match[1]); });
}

std::shared_ptr<NodeArea> nodeArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    // Null when the server was never registered, or when its handlers, and with them the state,
    // are gone.
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin

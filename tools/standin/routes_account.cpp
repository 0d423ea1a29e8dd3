/*
 * Acts as the account side of the service for tests: users, their access tokens and a tree of
 * folder, album and page nodes. One AccountState per server answers the authuser, permissions,
 * node, child-list and child-creation routes with JSON envelopes of Code, Message and Response,
 * and tests reach the same state through accountArea(), which finds it in a registry keyed by
 * server. Tests add accounts and nodes, hide or remove nodes, cap the number of children and
 * script failures for coming requests. Every public method and route takes the one mutex, helpers
 * ending in Locked expect it held, and each route runs inside timed() so its duration adds to
 * busyTime().
 */
#include "standin/routes_account.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tolvane::standin {
namespace {

using nlohmann::json;

// Node URIs are this prefix plus an "acctN" id; nodeJSONLocked strips the prefix again to give
// NodeID.
const std::string kNodePrefix = "/api/v2/node/";
// listChildren clamps the requested count to 1..200, e.g. count=500 gives 200 and count=0 gives 1.
constexpr int kMaxPageSize = 200;

// What a request asked to have nested, read from its decoded "_config".
struct Expansions {
    // The empty object makes every expansion look-up return null when no _config was sent.
    json config = json::object();
    // Set only by _expandmethod=inline; without it top() returns null even for a valid _config.
    bool inlined = false;

    // Returns at["expand"][key], or null when `at` is not an object, has no "expand" object or
    // lacks the key; e.g. {"expand":{"Album":{}}} with "Album" gives the empty object.
    const json* expansion(const json& at, const std::string& key) const {
        if (!at.is_object()) return nullptr;
        const auto expand = at.find("expand");
        if (expand == at.end() || !expand->is_object()) return nullptr;
        const auto found = expand->find(key);
        return found == expand->end() ? nullptr : &*found;
    }
    // Reads the top-level expansion only for inline requests; the other route helpers go through
    // this.
    const json* top(const std::string& key) const { return inlined ? expansion(config, key) : nullptr; }
    // The small size of an image: "ImageSizes" -> "LargestImage" with the
    // argument group MaxSize = ImageSizeSmall.
    bool asksForSmallSize(const json& imageExpansion) const {
        const json* sizes = expansion(imageExpansion, "ImageSizes");
        const json* largest = sizes ? expansion(*sizes, "LargestImage") : nullptr;
        if (!largest) return false;
        const auto groups = largest->find("multiargs");
        if (groups == largest->end() || !groups->is_array()) return false;
        return std::any_of(groups->begin(), groups->end(), [](const json& group) {
            return group.is_object() && group.value("MaxSize", "") == "ImageSizeSmall";
        });
    }
};

// Builds an image object whose URIs all derive from `id`; the nested LargestImage, a fixed 400x300
// jpg, is added only when `expansionConfig` asks for the small size.
json imageJSON(const std::string& id, const json& expansionConfig, const Expansions& asked) {
    json image = {{"Uri", "/api/v2/highlight/" + id},
                  {"ImageKey", id + "-key"},
                  {"IsVideo", false},
                  {"WebUri", "https://photos.tolvane.localhost/i-" + id}};
    json uris = {{"Image", {{"Uri", "/api/v2/image/" + id + "-0"}}},
                 {"ImageSizes", {{"Uri", "/api/v2/image/" + id + "-0!sizes"}}}};
    if (asked.asksForSmallSize(expansionConfig)) {
        const std::string sizeUri = "/api/v2/image/" + id + "-0!largestimage?MaxSize=ImageSizeSmall";
        json size = {{"Uri", sizeUri},
                     {"Url", "https://photos.tolvane.localhost/S/" + id + ".jpg"},
                     {"Ext", "jpg"},
                     {"Height", 300},
                     {"Width", 400},
                     {"Size", 40000}};
        uris["ImageSizes"]["ImageSizes"] = {
            {"Uri", "/api/v2/image/" + id + "-0!sizes"},
            {"Uris", {{"LargestImage", {{"Uri", sizeUri}, {"LargestImage", std::move(size)}}}}}};
    }
    image["Uris"] = std::move(uris);
    return image;
}

class AccountState final : public AccountArea {
public:
    // ---- set-up (tests) ----
    std::string addAccount(const std::string& tokenKey, AccountUser user) override {
        std::lock_guard lock(mutex_);
        AccountNode root;
        root.uri = kNodePrefix + newId();
        root.name = user.nickName;
        root.urlName = "";
        const std::string rootUri = root.uri;
        nodes_[rootUri] = Entry{root, user.nickName};
        // An empty child list is made at once, so the root lists as having no children before any
        // is added.
        children_[rootUri];
        accounts_[user.nickName] = Account{user, rootUri};
        tokens_[tokenKey] = user.nickName;
        return rootUri;
    }
    // The token can point at a nick name with no account yet; accountLocked then refuses it until
    // addAccount adds that account.
    void signIn(const std::string& tokenKey, const std::string& nickName) override {
        std::lock_guard lock(mutex_);
        tokens_[tokenKey] = nickName;
    }
    void setAccountForOtherTokens(const std::string& nickName) override {
        std::lock_guard lock(mutex_);
        // An empty nick name turns this fallback off again.
        otherTokensAccount_ = nickName;
    }
    std::string addNode(const std::string& parentUri, const std::string& name, const std::string& type, int imageCount,
                        std::optional<std::string> urlName) override {
        std::lock_guard lock(mutex_);
        return addLocked(parentUri, name, type, imageCount, urlName);
    }
    std::vector<std::string> addNodes(const std::string& parentUri, const std::string& namePrefix,
                                      const std::string& type, int count) override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> uris;
        uris.reserve(static_cast<std::size_t>(count));
        // Names count from 1, e.g. prefix "F" and count 3 give F1, F2, F3; addLocked derives each
        // UrlName from the name.
        for (int i = 1; i <= count; ++i) uris.push_back(addLocked(parentUri, namePrefix + std::to_string(i), type, 0, std::nullopt));
        return uris;
    }
    void removeNode(const std::string& uri) override {
        std::lock_guard lock(mutex_);
        const auto found = nodes_.find(uri);
        if (found == nodes_.end()) return;
        // The uri leaves its parent's list first, then removeSubtree erases it and every
        // descendant, recording each in removed_.
        auto& siblings = children_[found->second.node.parentUri];
        siblings.erase(std::remove(siblings.begin(), siblings.end(), uri), siblings.end());
        removeSubtree(uri);
    }
    bool wasRemoved(const std::string& uri) const override {
        std::lock_guard lock(mutex_);
        // Ids are never reused, so a removed uri cannot come back through addLocked.
        return removed_.count(uri) > 0 && nodes_.count(uri) == 0;
    }
    void setHidden(const std::string& uri, bool hidden) override {
        // Hidden nodes drop out of child listings and their Total, yet getNode still serves them
        // and they still count for HasChildren, name conflicts and the child cap.
        std::lock_guard lock(mutex_);
        if (hidden) {
            hidden_.insert(uri);
        } else {
            hidden_.erase(uri);
        }
    }
    std::chrono::nanoseconds busyTime() const override {
        std::lock_guard lock(mutex_);
        return busy_;
    }
    // Adds the time of one handler call to busyTime().
    template <typename Handler>
    Reply timed(Handler&& handler) {
        // The clock starts before the handler takes the mutex, so busyTime includes time spent
        // waiting for it; the lock here is taken only after the handler has released its own.
        const auto started = std::chrono::steady_clock::now();
        Reply reply = handler();
        const auto spent = std::chrono::steady_clock::now() - started;
        std::lock_guard lock(mutex_);
        busy_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
        return reply;
    }
    std::optional<AccountNode> node(const std::string& uri) const override {
        std::lock_guard lock(mutex_);
        const auto found = nodes_.find(uri);
        if (found == nodes_.end()) return std::nullopt;
        return found->second.node;
    }
    std::vector<AccountNode> children(const std::string& parentUri) const override {
        std::lock_guard lock(mutex_);
        std::vector<AccountNode> list;
        if (const auto found = children_.find(parentUri); found != children_.end()) {
            // at() relies on every listed child having an entry, which removeNode keeps by erasing
            // from both maps.
            for (const auto& uri : found->second) list.push_back(nodes_.at(uri).node);
        }
        return list;
    }
    void setImageCount(const std::string& uri, int count) override {
        std::lock_guard lock(mutex_);
        // An unknown uri is ignored.
        if (auto found = nodes_.find(uri); found != nodes_.end()) found->second.node.imageCount = count;
    }
    void setMaxChildren(int count) override {
        std::lock_guard lock(mutex_);
        // The cap applies to every parent but only through createChild; addNode and addNodes
        // ignore it.
        maxChildren_ = count;
    }
    void failNext(const std::string& path, ScriptedFailure failure, std::optional<int> start, int times) override {
        std::lock_guard lock(mutex_);
        // A scripted failure matches by path and, when given, by start; it answers `times`
        // matching requests and is then dropped, earlier entries taking precedence.
        scripted_.push_back(Scripted{path, start, failure, times});
    }
    std::vector<std::string> badConfigs() const override {
        std::lock_guard lock(mutex_);
        // The raw _config strings that did not parse as a JSON object, in the order received.
        return badConfigs_;
    }

    // ---- routes ----
    Reply authUser(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        // Scripted failures are checked before the token, so they answer even a request with no
        // account.
        if (auto failure = scriptedLocked(request)) return *failure;
        const Account* account = accountLocked(request);
        if (!account) return unauthorized();
        const auto asked = expansionsLocked(request);
        if (!asked) return badConfig();
        const AccountUser& user = account->user;
        const std::string userUri = "/api/v2/user/" + user.nickName;
        json uris = {{"Node", {{"Uri", account->rootUri}}},
                     {"UnlockUser", {{"Uri", userUri + "!unlock"}}},
                     {"UserTrial", {{"Uri", userUri + "!trial"}}},
                     {"BioImage", {{"Uri", userUri + "!bioimage"}}}};
        // DaysLeft is 14 for a trial account and 0 otherwise; the content of the expansion itself
        // is not read.
        if (const json* trial = asked->top("UserTrial")) {
            (void)trial;
            uris["UserTrial"]["UserTrial"] = {{"Uri", userUri + "!trial"}, {"DaysLeft", user.isTrial ? 14 : 0}};
        }
        if (const json* bio = asked->top("BioImage")) uris["BioImage"]["BioImage"] = imageJSON(user.nickName + "-bio", *bio, *asked);
        // Legacy users get no CoverImage link at all, expanded or not.
        if (!user.legacy) {
            uris["CoverImage"] = {{"Uri", userUri + "!coverimage"}};
            if (const json* cover = asked->top("CoverImage")) {
                uris["CoverImage"]["CoverImage"] = imageJSON(user.nickName + "-cover", *cover, *asked);
            }
        }
        json object = {{"Uri", userUri},
                       {"NickName", user.nickName},
                       {"Name", user.name},
                       {"RefTag", "ref-" + user.nickName},
                       {"WebUri", "https://" + user.nickName + ".tolvane.localhost"},
                       {"IsTrial", user.isTrial},
                       {"Plan", "Basic"},
                       {"ViewPassHint", ""},
                       {"Uris", std::move(uris)}};
        if (user.accountStatus) object["AccountStatus"] = *user.accountStatus;
        return ok({{"User", std::move(object)}});
    }

    Reply permissions(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (auto failure = scriptedLocked(request)) return *failure;
        const Account* account = accountLocked(request);
        if (!account) return unauthorized();
        return ok({{"Permission", {{"Assistant", account->user.assistant}, {"IdentityID", account->user.identityID}}}});
    }

    Reply getNode(const RecordedRequest& request, const std::string& id) {
        std::lock_guard lock(mutex_);
        if (auto failure = scriptedLocked(request)) return *failure;
        // A node of another account answers 404, the same as a missing one.
        const Entry* entry = ownedLocked(request, kNodePrefix + id);
        if (!entry) return notFound();
        const auto asked = expansionsLocked(request);
        if (!asked) return badConfig();
        return ok({{"Node", nodeJSONLocked(entry->node, *asked)}});
    }

    Reply listChildren(const RecordedRequest& request, const std::string& id) {
        std::lock_guard lock(mutex_);
        if (auto failure = scriptedLocked(request)) return *failure;
        const std::string parentUri = kNodePrefix + id;
        if (!ownedLocked(request, parentUri)) return notFound();
        const auto asked = expansionsLocked(request);
        if (!asked) return badConfig();
        const auto query = request.queryParameters();
        // start is 1-based; a missing, non-numeric or smaller value becomes 1.
        const int start = std::max(1, number(query, "start").value_or(1));
        const int count = std::clamp(number(query, "count").value_or(10), 1, kMaxPageSize);
        std::vector<std::string> all;
        for (const auto& uri : children_[parentUri]) {
            if (!hidden_.contains(uri)) all.push_back(uri);
        }
        json list = json::array();
        // Example: 25 visible children with start=21 and count=10 give items 21 to 25, so Count is
        // 5, RequestedCount 10 and Total 25; a start past Total gives an empty list.
        for (int index = start; index < start + count && index <= static_cast<int>(all.size()); ++index) {
            list.push_back(nodeJSONLocked(nodes_.at(all[static_cast<std::size_t>(index - 1)]).node, *asked));
        }
        const auto returned = static_cast<int>(list.size());
        return ok({{"Uri", parentUri + "!children"},
                   {"Node", std::move(list)},
                   {"Pages", {{"Total", all.size()}, {"Start", start}, {"Count", returned}, {"RequestedCount", count}}}});
    }

    Reply createChild(const RecordedRequest& request, const std::string& id) {
        std::lock_guard lock(mutex_);
        if (auto failure = scriptedLocked(request)) return *failure;
        const std::string parentUri = kNodePrefix + id;
        if (!ownedLocked(request, parentUri)) return notFound();
        // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
        // object, so text() yields nothing and the request gets 400.
        const json body = json::parse(request.body, nullptr, false);
        const auto text = [&](const char* key) -> std::optional<std::string> {
            if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
            return body[key].get<std::string>();
        };
        const auto name = text("Name");
        const auto type = text("Type");
        if (!name || !type || (*type != "Folder" && *type != "Album" && *type != "Page")) {
            return Reply::json(400, {{"Code", 400}, {"Message", "Name and Type are required"}});
        }
        // Without "UrlName" the service makes one from the name.
        std::string urlName = text("UrlName").value_or(*name);
        // Spaces become hyphens only when the UrlName is derived from the name, e.g. "Summer Trip"
        // gives "Summer-Trip"; a given UrlName is used unchanged.
        if (!text("UrlName")) std::replace(urlName.begin(), urlName.end(), ' ', '-');
        const Expansions none;
        // UrlNames are compared among this parent's children only, hidden ones included, and the
        // first clash is returned under the request path.
        for (const auto& uri : children_[parentUri]) {
            const AccountNode& child = nodes_.at(uri).node;
            if (child.urlName == urlName) {
                return Reply::json(409, {{"Code", 409},
                                         {"Message", "Conflict"},
                                         {"Conflicts", {{request.path, {{"Node", nodeJSONLocked(child, none)}}}}}});
            }
        }
        // The conflict check runs first, so a duplicate name gets 409 even when the parent is
        // already full.
        if (maxChildren_ && static_cast<int>(children_[parentUri].size()) >= *maxChildren_) {
            return Reply::json(403, {{"Code", 403}, {"Message", "Folder cannot have more children."}});
        }
        // urlName is passed explicitly, so addLocked keeps it as it is.
        const std::string uri = addLocked(parentUri, *name, *type, 0, std::move(urlName));
        AccountNode& created = nodes_.at(uri).node;
        // Only nodes made through this route get a privacy from the body or "Public"; nodes from
        // addNode keep the value AccountNode starts with.
        created.privacy = text("Privacy").value_or("Public");
        return Reply::json(201, {{"Code", 201}, {"Message", "Created"}, {"Response", {{"Node", nodeJSONLocked(created, none)}}}});
    }

private:
    struct Entry {
        AccountNode node;
        // Copied from the parent when the node is made, so every node under an account's root
        // belongs to that account.
        std::string owner;  // the account's nick name
    };
    struct Account {
        AccountUser user;
        std::string rootUri;
    };
    struct Scripted {
        std::string path;
        std::optional<int> start;
        ScriptedFailure failure;
        // Counts down once per request answered; the entry is erased when it reaches zero.
        int remaining;
    };

    static Reply ok(json response) {
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", std::move(response)}});
    }
    static Reply notFound() { return Reply::json(404, {{"Code", 404}, {"Message", "Not Found"}}); }
    static Reply unauthorized() { return Reply::json(401, {{"Code", 401}, {"Message", "Unauthorized"}}); }
    static Reply badConfig() { return Reply::json(400, {{"Code", 400}, {"Message", "Invalid _config"}}); }
    // std::stoi reads leading digits, so "12abc" gives 12; text with no leading number or out of
    // int range gives nothing.
    static std::optional<int> number(const std::map<std::string, std::string>& query, const std::string& key) {
        const auto found = query.find(key);
        if (found == query.end()) return std::nullopt;
        try {
            return std::stoi(found->second);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Roots and children share one counter starting at 1, so ids are unique within the state and
    // never reused.
    std::string newId() { return "acct" + std::to_string(++nextId_); }

    std::string addLocked(const std::string& parentUri, const std::string& name, const std::string& type, int imageCount,
                          const std::optional<std::string>& urlName) {
        AccountNode node;
        node.uri = kNodePrefix + newId();
        node.parentUri = parentUri;
        node.name = name;
        node.urlName = urlName.value_or(name);
        if (!urlName) std::replace(node.urlName.begin(), node.urlName.end(), ' ', '-');
        node.type = type;
        node.imageCount = imageCount;
        const auto parent = nodes_.find(parentUri);
        // A parent that is not known leaves the owner empty.
        const std::string owner = parent == nodes_.end() ? std::string() : parent->second.owner;
        const std::string uri = node.uri;
        nodes_[uri] = Entry{std::move(node), owner};
        // Appending keeps child listings in creation order.
        children_[parentUri].push_back(uri);
        return uri;
    }

    void removeSubtree(const std::string& uri) {
        if (const auto kids = children_.find(uri); kids != children_.end()) {
            // The list is copied before the entry is erased because the recursion works on
            // children_ while it runs.
            const auto list = kids->second;
            children_.erase(kids);
            for (const auto& child : list) removeSubtree(child);
        }
        // Only uris that had a node entry are recorded as removed.
        if (nodes_.erase(uri) > 0) removed_.insert(uri);
    }

    const Account* accountLocked(const RecordedRequest& request) const {
        const auto token = tokens_.find(request.oauthToken);
        std::string nickName;
        if (token != tokens_.end()) {
            nickName = token->second;
        } else if (!request.oauthToken.empty() && !otherTokensAccount_.empty()) {
            nickName = otherTokensAccount_;
        } else {
            return nullptr;
        }
        const auto account = accounts_.find(nickName);
        return account == accounts_.end() ? nullptr : &account->second;
    }

    // The node, when it belongs to the request's account.
    const Entry* ownedLocked(const RecordedRequest& request, const std::string& uri) const {
        const Account* account = accountLocked(request);
        const auto found = nodes_.find(uri);
        if (!account || found == nodes_.end() || found->second.owner != account->user.nickName) return nullptr;
        return &found->second;
    }

    std::optional<Expansions> expansionsLocked(const RecordedRequest& request) {
        Expansions asked;
        const auto query = request.queryParameters();
        if (const auto config = query.find("_config"); config != query.end()) {
            asked.config = json::parse(config->second, nullptr, false);
            // A bad _config is recorded and makes the route answer 400; an absent one is accepted.
            if (asked.config.is_discarded() || !asked.config.is_object()) {
                badConfigs_.push_back(config->second);
                return std::nullopt;
            }
        }
        const auto method = query.find("_expandmethod");
        asked.inlined = method != query.end() && method->second == "inline";
        return asked;
    }

    std::optional<Reply> scriptedLocked(const RecordedRequest& request) {
        // A request without start is matched as start 1.
        const auto start = number(request.queryParameters(), "start");
        for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
            if (it->path != request.path || (it->start && it->start != start.value_or(1))) continue;
            // The failure is copied before the erase below invalidates the iterator, and the loop
            // returns right after, so the iterator is not used again.
            const ScriptedFailure failure = it->failure;
            if (--it->remaining <= 0) scripted_.erase(it);
            switch (failure.kind) {
                case ScriptedFailure::Kind::status:
                    return Reply::json(failure.code, {{"Code", failure.code}, {"Message", "Injected failure"}});
                case ScriptedFailure::Kind::codeInBody:
                    return Reply::json(200, {{"Code", failure.code}, {"Message", "Injected code"}, {"Response", json::object()}});
                case ScriptedFailure::Kind::malformedJSON:
                    // A truncated JSON body with status 200, for exercising the client's parse
                    // error handling.
                    return Reply::text(200, R"({"Code": 200, "Response": {"Node": [)", "application/json");
                case ScriptedFailure::Kind::reset:
                    return Reply::reset();
            }
        }
        return std::nullopt;
    }

    std::string webPathLocked(const AccountNode& node) const {
        std::string path;
        // Prepends each node's UrlName up to the root, whose own UrlName is left out; e.g. root >
        // "Trips" > "Summer Trip" gives "/Trips/Summer-Trip". An unknown parent ends the walk.
        for (const AccountNode* at = &node; at && !at->parentUri.empty();) {
            path = "/" + at->urlName + path;
            const auto parent = nodes_.find(at->parentUri);
            at = parent == nodes_.end() ? nullptr : &parent->second.node;
        }
        return path.empty() ? "/" : path;
    }

    json nodeJSONLocked(const AccountNode& node, const Expansions& asked) const {
        const auto kids = children_.find(node.uri);
        // Hidden children count here too.
        const bool hasChildren = kids != children_.end() && !kids->second.empty();
        const std::string id = node.uri.substr(kNodePrefix.size());
        json object = {{"Uri", node.uri},
                       {"NodeID", id},
                       {"Name", node.name},
                       {"UrlName", node.urlName},
                       {"Type", node.type},
                       {"Privacy", node.privacy},
                       {"EffectivePrivacy", node.privacy},
                       {"SecurityType", "None"},
                       {"EffectiveSecurityType", "None"},
                       {"HasChildren", hasChildren},
                       {"WebUri", "https://site.tolvane.localhost" + webPathLocked(node)}};
        json uris = json::object();
        // Only folders link their children; an album's ImageCount appears only when Album is
        // expanded inline.
        if (node.type == "Folder") uris["ChildNodes"] = {{"Uri", node.uri + "!children"}};
        if (node.type == "Album") {
            const std::string albumUri = "/api/v2/album/" + id;
            uris["Album"] = {{"Uri", albumUri}};
            if (asked.top("Album")) uris["Album"]["Album"] = {{"Uri", albumUri}, {"ImageCount", node.imageCount}};
        }
        // The highlight link depends on imageCount, not on the node type, and the expanded image
        // uses the node's own id.
        if (node.imageCount > 0) {
            uris["HighlightImage"] = {{"Uri", node.uri + "!highlightimage"}};
            if (const json* highlight = asked.top("HighlightImage")) {
                uris["HighlightImage"]["Image"] = imageJSON(id, *highlight, asked);
            }
        }
        object["Uris"] = std::move(uris);
        return object;
    }

    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Entry> nodes_;
    std::map<std::string, std::vector<std::string>> children_;
    std::map<std::string, Account> accounts_;
    // Access token key to nick name.
    std::map<std::string, std::string> tokens_;
    std::string otherTokensAccount_;
    std::vector<Scripted> scripted_;
    std::vector<std::string> badConfigs_;
    // Empty means no cap.
    std::optional<int> maxChildren_;
    std::set<std::string> hidden_;
    std::set<std::string> removed_;
    std::chrono::nanoseconds busy_{0};
    int nextId_ = 0;
};

// A separate lock, since registration and accountArea() can run on different threads from the
// area's own mutex.
std::mutex registryMutex;
std::map<const StandinServer*, std::weak_ptr<AccountState>>& registry() {
    // weak_ptr entries do not keep a state alive; it lives as long as the route handlers hold
    // their shared_ptr copies.
    static std::map<const StandinServer*, std::weak_ptr<AccountState>> areas;
    return areas;
}

}  // namespace

void registerAccountRoutes(StandinServer& server) {
    auto state = std::make_shared<AccountState>();
    {
        std::lock_guard lock(registryMutex);
        // Registering again for the same server replaces the entry, while routes added earlier
        // keep their own state.
        registry()[&server] = state;
    }
    server.addRoute("GET", "/api/v2!authuser", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch&) {
                        return state->timed([&] { return state->authUser(request); });
                    });
    server.addRoute("GET", "/api/v2/permissions", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch&) {
                        return state->timed([&] { return state->permissions(request); });
                    });
    server.addRoute("GET", "/api/v2/node/(acct[0-9]+)", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch& match) {
                        // match[1] is the bare "acctN" id, which getNode prefixes again with
                        // kNodePrefix.
                        return state->timed([&] { return state->getNode(request, match[1]); });
                    });
    server.addRoute("GET", "/api/v2/node/(acct[0-9]+)!children", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch& match) {
                        return state->timed([&] { return state->listChildren(request, match[1]); });
                    });
    server.addRoute("POST", "/api/v2/node/(acct[0-9]+)!children", Auth::token,
                    [state](const RecordedRequest& request, const RouteMatch& match) {
                        return state->timed([&] { return state->createChild(request, match[1]); });
                    });
}

std::shared_ptr<AccountArea> accountArea(const StandinServer& server) {
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(&server);
    // Null when this server never registered accounts or its state no longer exists, since lock()
    // on an expired weak_ptr gives null.
    return found == registry().end() ? nullptr : found->second.lock();
}

}  // namespace tolvane::standin

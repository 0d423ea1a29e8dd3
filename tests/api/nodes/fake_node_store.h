/*
 * Test double for NodeStore that keeps every node in one map keyed by URI, each entry recording
 * its parent URI, with all maps guarded by one mutex. The callback methods call their waiting
 * counterparts and invoke the completion on the caller's thread before returning, so an operation
 * driven by this store finishes inside start(). Fetches wrap the stored node in a FakeFolder or
 * FakeAlbumNode whose count comes from setCount or, if none was set, from the number of direct
 * children. Creation attempts are logged in call order before any scripted failure, limit or
 * sibling match is applied, so tests can count attempts that did not produce a new node.
 */
#pragma once
// An in-memory node store that answers as the service does: creating a node
// whose URL name a sibling already has gives that sibling back. Counts of
// children or images can be set per node; failures can be scripted.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/model/node_basic.h"
#include "api/nodes/node_store.h"

namespace tolvane::test {

// Forwards every Node accessor to the wrapped node and adds only the child count, which is fixed
// when the fetch builds the object.
class FakeFolder final : public FolderNode {
public:
    FakeFolder(std::shared_ptr<const Node> node, std::optional<int> count) : node_(std::move(node)), count_(count) {}
    std::string uri() const override { return node_->uri(); }
    std::optional<NodePrivacyLevel> effectivePrivacyLevel() const override { return node_->effectivePrivacyLevel(); }
    NodeSecurityType effectiveSecurityType() const override { return node_->effectiveSecurityType(); }
    std::optional<bool> hasChildren() const override { return node_->hasChildren(); }
    std::string name() const override { return node_->name(); }
    std::string nodeID() const override { return node_->nodeID(); }
    NodeType nodeType() const override { return node_->nodeType(); }
    std::optional<NodePrivacyLevel> privacyLevel() const override { return node_->privacyLevel(); }
    NodeSecurityType securityType() const override { return node_->securityType(); }
    std::string urlName() const override { return node_->urlName(); }
    std::string webUri() const override { return node_->webUri(); }
    // A snapshot taken at fetch time: a later setCount does not change a FakeFolder that has
    // already been returned.
    std::optional<int> childCount() const override { return count_; }

private:
    std::shared_ptr<const Node> node_;
    std::optional<int> count_;
};

class FakeAlbum final : public Album {
public:
    // Holds only a URI and an image count, which is all the album side of a fetched gallery
    // exposes here.
    FakeAlbum(std::string uri, std::optional<int> count) : uri_(std::move(uri)), count_(count) {}
    std::string uri() const override { return uri_; }
    std::optional<int> imageCount() const override { return count_; }

private:
    std::string uri_;
    std::optional<int> count_;
};

class FakeAlbumNode final : public AlbumNode {
public:
    FakeAlbumNode(std::shared_ptr<const Node> node, std::optional<int> count)
        : node_(std::move(node)), album_(node_->uri() + "/album", count) {}
    std::string uri() const override { return node_->uri(); }
    std::optional<NodePrivacyLevel> effectivePrivacyLevel() const override { return node_->effectivePrivacyLevel(); }
    NodeSecurityType effectiveSecurityType() const override { return node_->effectiveSecurityType(); }
    std::optional<bool> hasChildren() const override { return node_->hasChildren(); }
    std::string name() const override { return node_->name(); }
    std::string nodeID() const override { return node_->nodeID(); }
    NodeType nodeType() const override { return node_->nodeType(); }
    std::optional<NodePrivacyLevel> privacyLevel() const override { return node_->privacyLevel(); }
    NodeSecurityType securityType() const override { return node_->securityType(); }
    std::string urlName() const override { return node_->urlName(); }
    std::string webUri() const override { return node_->webUri(); }
    const Album& album() const override { return album_; }

private:
    std::shared_ptr<const Node> node_;
    FakeAlbum album_;
};

class FakeNodeStore final : public NodeStore {
public:
    // One record per createNodeWaiting call, including failed calls and calls answered with an
    // existing sibling; urlName is "" when none was passed.
    struct Created {
        NodeType type;
        std::string name;
        std::string urlName;
        std::string parentURI;
    };

    // Adds a node as if it existed on the service; returns its URI.
    std::string add(NodeType type, const std::string& name, const std::string& urlName, const std::string& parentURI) {
        std::lock_guard guard(mutex_);
        return addLocked(type, name, urlName, parentURI);
    }
    // An explicit nullopt is stored as an entry and overrides the child count, so countLocked
    // reports no count; this differs from never calling setCount, where children are counted.
    void setCount(const std::string& uri, std::optional<int> count) {
        std::lock_guard guard(mutex_);
        counts_[uri] = count;
    }
    // The next creation of a node of this name fails with `error`.
    void failCreation(const std::string& name, NodeStoreError error) {
        std::lock_guard guard(mutex_);
        creationFailures_.emplace(name, std::move(error));
    }
    // Fetch failures are never removed, so every later fetch of that URI fails with the same
    // error.
    void failFetch(const std::string& uri, NodeStoreError error) {
        std::lock_guard guard(mutex_);
        fetchFailures_.emplace(uri, std::move(error));
    }
    // Every creation answers with a node of this kind instead.
    void answerWithType(NodeType type) { forcedType_ = type; }
    // Creation calls beyond this count fail (a guard against endless loops).
    void limitCreations(int count) { creationLimit_ = count; }

    std::vector<Created> creations() const {
        std::lock_guard guard(mutex_);
        return creations_;
    }
    // Atomic and incremented before the lock is taken; failed fetches are counted too.
    int fetchCount() const { return fetches_.load(); }
    // Results follow the map's string order of URIs, not creation order, e.g. "/api/v2/node/n10"
    // sorts before "/api/v2/node/n2".
    std::vector<std::shared_ptr<const Node>> children(const std::string& parentURI) const {
        std::lock_guard guard(mutex_);
        std::vector<std::shared_ptr<const Node>> found;
        for (const auto& [uri, entry] : nodes_) {
            if (entry.parent == parentURI) found.push_back(entry.node);
        }
        return found;
    }

    // The completion runs synchronously before createNode returns, so callers see the result on
    // their own thread.
    void createNode(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                    const std::optional<std::string>& urlName, const std::string& parentURI,
                    Completion completion) override {
        auto result = createNodeWaiting(type, privacy, name, urlName, parentURI);
        if (completion) completion(result);
    }

    NodeStoreResult<Node> createNodeWaiting(NodeType type, NodePrivacyLevel, const std::string& name,
                                            const std::optional<std::string>& urlName,
                                            const std::string& parentURI) override {
        std::lock_guard guard(mutex_);
        creations_.push_back({type, name, urlName.value_or(""), parentURI});
        if (creationLimit_ && static_cast<int>(creations_.size()) > *creationLimit_) {
            return NodeStoreResult<Node>::failure(NodeStoreFailure{NodeStoreFailure::Kind::unexpectedResponseCode, 508});
        }
        // Scripted failures take precedence over the sibling lookup, so a name fails even when a
        // matching node already exists.
        if (auto failure = creationFailures_.find(name); failure != creationFailures_.end()) {
            auto error = failure->second;
            creationFailures_.erase(failure);
            return NodeStoreResult<Node>::failure(error);
        }
        // Matches on parent and URL name; an absent urlName never equals a stored string, so such
        // a creation always adds a new node.
        for (const auto& [uri, entry] : nodes_) {
            if (entry.parent == parentURI && entry.node->urlName() == urlName) {
                // The existing node comes back whatever type was requested, as the service answers
                // a URL-name clash.
                return NodeStoreResult<Node>::success(entry.node);
            }
        }
        // When no URL name is given the display name is also used as the URL name.
        const std::string uri = addLocked(forcedType_.value_or(type), name, urlName.value_or(name), parentURI);
        return NodeStoreResult<Node>::success(nodes_.at(uri).node);
    }

    void fetchAlbum(const std::string& uri, AlbumCompletion completion) override { completion(fetchAlbumWaiting(uri)); }
    NodeStoreResult<AlbumNode> fetchAlbumWaiting(const std::string& uri) override {
        ++fetches_;
        std::lock_guard guard(mutex_);
        if (auto failure = fetchFailures_.find(uri); failure != fetchFailures_.end()) {
            return NodeStoreResult<AlbumNode>::failure(failure->second);
        }
        // nodes_.at throws std::out_of_range for a URI this store never added.
        return NodeStoreResult<AlbumNode>::success(std::make_shared<FakeAlbumNode>(nodes_.at(uri).node, countLocked(uri)));
    }
    void fetchFolder(const std::string& uri, FolderCompletion completion) override { completion(fetchFolderWaiting(uri)); }
    NodeStoreResult<FolderNode> fetchFolderWaiting(const std::string& uri) override {
        ++fetches_;
        std::lock_guard guard(mutex_);
        if (auto failure = fetchFailures_.find(uri); failure != fetchFailures_.end()) {
            return NodeStoreResult<FolderNode>::failure(failure->second);
        }
        return NodeStoreResult<FolderNode>::success(std::make_shared<FakeFolder>(nodes_.at(uri).node, countLocked(uri)));
    }

private:
    struct Entry {
        std::shared_ptr<const Node> node;
        std::string parent;
    };

    // Caller must hold mutex_; ids run n1, n2, … in order of addition, and the web URI is built
    // from the URL name.
    std::string addLocked(NodeType type, const std::string& name, const std::string& urlName, const std::string& parentURI) {
        const std::string id = "n" + std::to_string(++nextId_);
        const std::string uri = "/api/v2/node/" + id;
        nodes_[uri] = Entry{std::make_shared<BasicNode>(NodePrivacyLevel::unlisted, NodeSecurityType::none, false, name,
                                                        id, type, NodePrivacyLevel::unlisted, NodeSecurityType::none,
                                                        urlName, "https://web/" + urlName, uri),
                            parentURI};
        return uri;
    }
    // An entry from setCount wins; otherwise the count is the number of nodes whose parent is this
    // URI, which is usually 0 for an album.
    std::optional<int> countLocked(const std::string& uri) const {
        if (auto found = counts_.find(uri); found != counts_.end()) return found->second;
        int children = 0;
        for (const auto& [other, entry] : nodes_) children += entry.parent == uri ? 1 : 0;
        return children;
    }

    // Mutable so the const readers such as creations() and children() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Entry> nodes_;
    std::map<std::string, std::optional<int>> counts_;
    std::multimap<std::string, NodeStoreError> creationFailures_;
    std::map<std::string, NodeStoreError> fetchFailures_;
    std::vector<Created> creations_;
    std::optional<NodeType> forcedType_;
    std::optional<int> creationLimit_;
    std::atomic<int> fetches_{0};
    int nextId_ = 0;
};

}  // namespace tolvane::test

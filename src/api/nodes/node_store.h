#pragma once
// What node creation needs of whoever talks to the service about nodes: a
// creator that makes a folder, gallery or page under a parent (answering
// with the existing child when one of the same URL name is in the way), and
// a fetcher that reads one gallery or folder with its number of images or
// children. Each call exists with a completion and as a waiting form that
// blocks its caller for a bounded time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/model/node_protocols.h"
#include "api/tq_error.h"
#include "core/perishable.h"

namespace tolvane {

// The store's own failures, beside the request queue's TQError.
struct NodeStoreFailure {
    enum class Kind {
        unexpectedResponseCode,  // the reply's "Code" is none the call handles
        notAuthorized,           // a creation answered 401
        invalidNodeParameter,    // never produced
        invalidResponseJSON,     // the reply's node makes no valid record
        missingResponseJSON,     // the reply has no node where one belongs
        timedoutWaiting,         // a waiting form gave up
    };
    Kind kind;
    std::optional<long long> responseCode;  // unexpectedResponseCode only

    friend bool operator==(const NodeStoreFailure&, const NodeStoreFailure&) = default;
};

using NodeStoreError = std::variant<TQError, NodeStoreFailure>;
// A short English text for log lines ("unexpected response code 200").
std::string describe(const NodeStoreError& error);
bool isTimeout(const NodeStoreError& error);

template <typename T>
using NodeStoreResult = Result<std::shared_ptr<const T>, NodeStoreError>;

class NodeCreator {
public:
    using Completion = std::function<void(const NodeStoreResult<Node>&)>;
    virtual ~NodeCreator() = default;
    // Without a URL name the store derives one from the name.
    virtual void createNode(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                            const std::optional<std::string>& urlName, const std::string& parentURI,
                            Completion completion) = 0;
    virtual NodeStoreResult<Node> createNodeWaiting(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                                    const std::optional<std::string>& urlName,
                                                    const std::string& parentURI) = 0;
};

class NodeFetcher {
public:
    using AlbumCompletion = std::function<void(const NodeStoreResult<AlbumNode>&)>;
    using FolderCompletion = std::function<void(const NodeStoreResult<FolderNode>&)>;
    virtual ~NodeFetcher() = default;
    virtual void fetchAlbum(const std::string& uri, AlbumCompletion completion) = 0;
    virtual NodeStoreResult<AlbumNode> fetchAlbumWaiting(const std::string& uri) = 0;
    virtual void fetchFolder(const std::string& uri, FolderCompletion completion) = 0;
    virtual NodeStoreResult<FolderNode> fetchFolderWaiting(const std::string& uri) = 0;
};

// Both, as node creation holds them.
class NodeStore : public NodeCreator, public NodeFetcher {};

}  // namespace tolvane

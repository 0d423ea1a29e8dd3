#pragma once
// Node creation and node reads over the shared request queue: the node store
// that the node-path creation of automatic uploads talks to.
//
// Creation POSTs {"Name", "Type", "Privacy", "SecurityType": "None",
// "AutoRename": false, "UrlName"} to the parent's "!children". 201 gives the
// new node; 409 gives the child already in the way (read from "Conflicts",
// keyed by the request path as one key); 401 and every other code, 200
// included, are failures. A gallery read returns it with its image count; a
// folder read also asks for one child of the folder to learn its real number
// of children ("Response.Pages.Total"), so full folders are recognised.
//
// Completions run on the queue's response executor. The waiting forms block
// their caller for at most 10 seconds (on the process clock). Called on that
// executor, where they could never be answered, they refuse at once: a fault
// is logged and they answer as a wait that ran out (timedoutWaiting).
// A request that outlives its wait is still handled and logged; nobody reads
// its result.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/limits/response_executor_guard.h"
#include "api/nodes/node_store.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_response_code.h"

namespace tolvane {

class TQAPINodeStore final : public NodeStore {
public:
    static constexpr std::chrono::seconds kWaitLimit{10};

    explicit TQAPINodeStore(std::shared_ptr<TQAPIManager> manager = nullptr);

    void createNode(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                    const std::optional<std::string>& urlName, const std::string& parentURI,
                    Completion completion) override;
    NodeStoreResult<Node> createNodeWaiting(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                            const std::optional<std::string>& urlName,
                                            const std::string& parentURI) override;

    void fetchAlbum(const std::string& uri, AlbumCompletion completion) override;
    NodeStoreResult<AlbumNode> fetchAlbumWaiting(const std::string& uri) override;
    void fetchFolder(const std::string& uri, FolderCompletion completion) override;
    NodeStoreResult<FolderNode> fetchFolderWaiting(const std::string& uri) override;

    // The POST a creation sends (exposed for tests); nothing when the
    // parent is not a service path or no request can be made.
    static TQAPIRequestPtr makeCreateRequest(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                             const std::optional<std::string>& urlName, const std::string& parentURI);

private:
    template <typename T>
    NodeStoreResult<T> wait(const std::function<void(std::function<void(const NodeStoreResult<T>&)>)>& start,
                            const std::function<void()>& logTimeout);

    std::shared_ptr<TQAPIManager> manager_;
    ResponseExecutorGuard guard_;
};

}  // namespace tolvane

#pragma once
// The stand-in's area for the shared request queue and the account's node
// tree.
//
// Queue routes (no signature needed; one that is present must be valid):
//   any method /api/v2/standin/queue/<name>  echoes the call: "Method",
//       "Query", "Body" and "Calls" (how often this path was called so far).
//       Tests make a path slow or hold it with StandinServer::setFault.
//   any method /api/v2/standin/suspended     402 in the service's envelope.
//
// Node routes (signed with a token the stand-in knows), shaped as the
// service answers them:
//   GET  /api/v2/node/<id>            {"Response": {"Node": node}}; an album
//        node carries its album inline at "Uris" -> "Album" -> "Album".
//   GET  /api/v2/node/<id>!children   {"Response": {"Node": [node, ...]}}
//   POST /api/v2/node/<id>!children   creates a child from the JSON body
//        ("Name", "Type", "UrlName" required; "Privacy" defaults to
//        "Public"): 201 with "Response" -> "Node"; 409 when the parent
//        already has a child of that URL name, with the child at
//        "Conflicts" -> <request path> -> "Node"; 404 for an unknown parent;
//        400 for a body that lacks a required member.
//
// Tests reach the tree of a running stand-in through nodeArea(server).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_server.h"

namespace tolvane::standin {

struct StandinNode {
    std::string id;
    std::optional<std::string> parentId;  // none for a root
    std::string name;
    std::string urlName;
    std::string type = "Folder";          // "Folder", "Album" or "Page"
    std::string privacy = "Public";
    std::string securityType = "None";
    int imageCount = 0;                   // albums only
};

class NodeArea {
public:
    virtual ~NodeArea() = default;
    // Adds a node (a new id when `node.id` is empty) and returns its id.
    virtual std::string addNode(StandinNode node) = 0;
    virtual std::optional<StandinNode> node(const std::string& id) const = 0;
    virtual std::vector<StandinNode> children(const std::string& parentId) const = 0;
    virtual void setImageCount(const std::string& id, int count) = 0;
};

void registerApiRoutes(StandinServer& server);
// The area registered on `server`; null when registerApiRoutes was not
// called for it.
std::shared_ptr<NodeArea> nodeArea(const StandinServer& server);

}  // namespace tolvane::standin

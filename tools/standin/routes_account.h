#pragma once
// The stand-in's account area: signed-in users and their folder and gallery
// trees, served from data the tests set up.
//
// Every route needs a signature with a token the stand-in knows; the token
// names the account (addAccount). Replies are shaped as the service sends
// them, and the expansions a request asks for in "_config" (decoded, not
// matched as text) decide what is nested: a node's "Uris.HighlightImage.Image"
// with its small size, a gallery's inline "Uris.Album.Album", the user's
// "BioImage" and "CoverImage". A "_config" that is not JSON gets 400.
//
//   GET  /api/v2!authuser                the token's user at "Response.User"
//   GET  /api/v2/permissions             "Response.Permission" (Assistant, IdentityID)
//   GET  /api/v2/node/<id>               "Response.Node"
//   GET  /api/v2/node/<id>!children      "count" (at most 200) children from
//                                        "start" (1-based): "Response.Node" and
//                                        "Response.Pages" ("Total", "Start", "Count")
//   POST /api/v2/node/<id>!children      JSON body "Name" and "Type" (else 400),
//                                        "UrlName" optional (else made from the
//                                        name): 201 "Response.Node"; 409 when
//                                        a child has the URL name, with it at
//                                        "Conflicts" -> <request path> -> "Node"; 403
//                                        "... cannot have more children." once
//                                        the parent holds the maximum.
// Node ids of this area start with "acct", so the older node area of
// routes_api keeps its own paths. A node of another account answers 404.
//
// Scripted failures: failNext() answers the next matching requests of a
// path (optionally only those with a given "start") with the failure
// instead; afterwards the path answers normally again.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_server.h"

namespace tolvane::standin {

struct AccountUser {
    std::string nickName;
    std::string name = "Test User";
    // "Active", "PastDue", "Suspended", "Closed", "NotAvailable", "Unknown" or
    // any other text; nothing leaves the member out.
    std::optional<std::string> accountStatus = "Active";
    bool isTrial = false;
    // A legacy account has no cover image link at all.
    bool legacy = false;
    bool assistant = false;
    std::string identityID = "identity-1";
};

struct AccountNode {
    std::string uri;
    std::string parentUri;  // empty for a root
    std::string name;
    std::string urlName;
    std::string type = "Folder";  // "Folder", "Album" or "Page"
    std::string privacy = "Public";
    int imageCount = 0;           // albums
};

struct ScriptedFailure {
    enum class Kind { status, codeInBody, malformedJSON, reset };
    Kind kind = Kind::status;
    int code = 500;

    static ScriptedFailure status(int code) { return {Kind::status, code}; }
    // HTTP 200 whose JSON says another "Code".
    static ScriptedFailure codeInBody(int code) { return {Kind::codeInBody, code}; }
    static ScriptedFailure malformedJSON() { return {Kind::malformedJSON, 200}; }
    static ScriptedFailure reset() { return {Kind::reset, 0}; }
};

class AccountArea {
public:
    virtual ~AccountArea() = default;

    // An account reached with the token `tokenKey`; returns its root node's URI.
    virtual std::string addAccount(const std::string& tokenKey, AccountUser user) = 0;
    // The token now names this account (another sign-in).
    virtual void signIn(const std::string& tokenKey, const std::string& nickName) = 0;
    // Tokens no account was given (such as those the sign-in area hands out)
    // name this account; an empty name ends that.
    virtual void setAccountForOtherTokens(const std::string& nickName) = 0;
    // A node under `parentUri`; returns its URI. The URL name is the name
    // with spaces made "-" unless given.
    virtual std::string addNode(const std::string& parentUri, const std::string& name, const std::string& type,
                                int imageCount = 0, std::optional<std::string> urlName = std::nullopt) = 0;
    // `count` nodes named prefix + number under one parent.
    virtual std::vector<std::string> addNodes(const std::string& parentUri, const std::string& namePrefix,
                                              const std::string& type, int count) = 0;
    virtual void removeNode(const std::string& uri) = 0;  // with its subtree
    // A node removed (with removeNode) and not there now: the duplicate
    // check of a removed gallery answers 404 "Invalid SearchScopeURI", an
    // upload into it code 68 ("unknown upload target"), as the service does.
    virtual bool wasRemoved(const std::string& uri) const = 0;
    // A hidden node is left out of its parent's children (as if deleted on
    // the site) until shown again, keeping its URI.
    virtual void setHidden(const std::string& uri, bool hidden) = 0;
    virtual std::optional<AccountNode> node(const std::string& uri) const = 0;
    virtual std::vector<AccountNode> children(const std::string& parentUri) const = 0;
    virtual void setImageCount(const std::string& uri, int count) = 0;
    // Creation under a parent holding this many children answers 403.
    virtual void setMaxChildren(int count) = 0;

    virtual void failNext(const std::string& path, ScriptedFailure failure, std::optional<int> start = std::nullopt,
                          int times = 1) = 0;
    // "_config" texts that did not decode, for assertions.
    virtual std::vector<std::string> badConfigs() const = 0;
    // Time spent inside this area's handlers so far (benchmarks).
    virtual std::chrono::nanoseconds busyTime() const = 0;
};

void registerAccountRoutes(StandinServer& server);
std::shared_ptr<AccountArea> accountArea(const StandinServer& server);

}  // namespace tolvane::standin

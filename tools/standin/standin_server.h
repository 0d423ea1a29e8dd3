#pragma once
// A stand-in of the photo service for tests and development: a real HTTPS
// server on 127.0.0.1 (ephemeral port) with a certificate from a test
// authority. It checks every OAuth 1.0a signature (HMAC-SHA1, parameters
// sorted as whole "name=value" texts) with its own code, refuses a bad one
// with 401, records every request, and can be told per path to answer
// slowly, hold the request until released, fail with a status, drop the
// connection or send malformed JSON.
//
// Adding endpoints: create tools/standin/routes_<area>.cpp with
//
//   void registerAreaRoutes(StandinServer& server) {
//       server.addRoute("GET", "/api/v2/thing/([^/!]+)", Auth::token,
//                       [](const RecordedRequest& request, const RouteMatch& match) {
//                           return Reply::json(200, {{"Code", 200}, {"Id", match[1]}});
//                       });
//   }
//
// and add one line calling it to registerAllRoutes() in routes.cpp. Shared
// state of an area (issued tokens, stored nodes) lives in its file, captured
// by its handlers; the server's credential book serves every area.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/test_certificates.h"

namespace tolvane::standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, escapes kept
    std::string query;  // the raw text after "?", or empty
    Headers headers;
    std::string body;
    bool signed_ = false;          // carried an OAuth Authorization header
    bool signatureValid = false;   // ... whose signature checked out
    std::string oauthToken;        // oauth_token of a valid signature

    std::optional<std::string> header(const std::string& name) const;  // any letter case
    // Decoded query / form-body pairs (a later name wins).
    std::map<std::string, std::string> queryParameters() const;
    std::map<std::string, std::string> formParameters() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Headers headers;
    // Promise a body, then drop the connection: the client sees a transport
    // error, as when the network fails mid-reply.
    bool dropConnection = false;

    static Reply json(int status, const nlohmann::json& body);
    static Reply text(int status, std::string body, std::string contentType = "text/plain");
    static Reply redirect(int status, std::string location);
    static Reply reset();
};

// Path captures of a route's pattern: [0] the whole path, then the groups.
using RouteMatch = std::vector<std::string>;
using RouteHandler = std::function<Reply(const RecordedRequest&, const RouteMatch&)>;

// What a route demands of the Authorization header.
enum class Auth {
    none,       // no signature needed (one that is present must still be valid)
    signature,  // a valid signature, with a known token or the empty one
    token,      // a valid signature with a token the stand-in knows
};

struct Fault {
    enum class Kind { delay, hold, status, reset, malformedJSON };
    Kind kind = Kind::status;
    std::chrono::milliseconds delay{0};  // delay
    int status = 500;                    // status

    static Fault slow(std::chrono::milliseconds by) { return {Kind::delay, by, 0}; }
    static Fault holdUntilReleased() { return {Kind::hold, {}, 0}; }
    static Fault failWith(int status) { return {Kind::status, {}, status}; }
    static Fault resetConnection() { return {Kind::reset, {}, 0}; }
    static Fault malformedJSON() { return {Kind::malformedJSON, {}, 0}; }
};

class StandinServer {
public:
    explicit StandinServer(TLSFiles tls);
    ~StandinServer();  // stops
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Listens on 127.0.0.1 and an ephemeral port; returns the port (0 on failure).
    int start();
    void stop();
    int port() const;
    const TLSFiles& tls() const;

    // The route added last that matches wins (a test overrides an area's
    // default by adding its own); the pattern is a regular expression for
    // the whole path ("*" as method matches any).
    void addRoute(std::string method, std::string pathPattern, Auth auth, RouteHandler handler);

    // The credential book for signature checks.
    void addConsumer(const std::string& key, const std::string& secret);
    void addToken(const std::string& token, const std::string& secret);
    void removeToken(const std::string& token);
    // A new random token and secret, known from now on.
    std::pair<std::string, std::string> issueToken();
    bool knowsToken(const std::string& token) const;

    // Faults by exact path; they apply to every method.
    void setFault(const std::string& path, Fault fault);
    void clearFaults();
    void releaseHeld();  // lets every held request go on
    std::size_t heldCount() const;
    // Waits (real time, bounded) until `count` requests are held.
    bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Registers every area's routes (routes.cpp).
void registerAllRoutes(StandinServer& server);

}  // namespace tolvane::standin

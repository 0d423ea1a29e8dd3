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
    enum class Kind { delay, hold, status, reset, malformedJSON, deeplyNested, huge, trickle, body };
    Kind kind = Kind::status;
    std::chrono::milliseconds delay{0};  // delay; trickle: the pause between pieces
    int status = 500;                    // status; body: the reply's status
    std::size_t size = 0;                // deeplyNested: levels; huge: body bytes; trickle: bytes per piece
    std::string body;                    // body

    static Fault slow(std::chrono::milliseconds by) { return make(Kind::delay, by); }
    static Fault holdUntilReleased() { return make(Kind::hold); }
    static Fault failWith(int status) { return make(Kind::status, {}, status); }
    static Fault resetConnection() { return make(Kind::reset); }
    static Fault malformedJSON() { return make(Kind::malformedJSON); }
    // A 200 reply {"Code": 200, "Response": [[[...]]]} with `levels` nested
    // arrays (a small reply that a recursive copy or dump cannot survive).
    static Fault deeplyNested(std::size_t levels) { return make(Kind::deeplyNested, {}, 200, levels); }
    // A 200 JSON reply of `bytes` bytes, streamed in chunks without a length
    // (never held in memory whole); it stops when the client hangs up.
    static Fault huge(std::size_t bytes) { return make(Kind::huge, {}, 200, bytes); }
    // A 200 reply that sends `bytes` bytes every `every` and never ends
    // (until the client hangs up or the server stops).
    static Fault trickle(std::size_t bytes, std::chrono::milliseconds every) {
        return make(Kind::trickle, every, 200, bytes);
    }
    // This exact body (JSON) with this status, in place of the route's reply:
    // numbers out of every range, odd shapes.
    static Fault reply(int status, std::string body) {
        Fault fault = make(Kind::body, {}, status);
        fault.body = std::move(body);
        return fault;
    }

private:
    static Fault make(Kind kind, std::chrono::milliseconds delay = {}, int status = 0, std::size_t size = 0) {
        Fault fault;
        fault.kind = kind;
        fault.delay = delay;
        fault.status = status;
        fault.size = size;
        return fault;
    }
};

class StandinServer {
public:
    explicit StandinServer(TLSFiles tls);
    ~StandinServer();  // stops
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Listens on 127.0.0.1 and an ephemeral port; returns the port (0 on failure).
    int start();
    // Listens on `port` again after a stop(), so a client that already knows
    // the address finds the service back; returns it (0 when taken).
    int start(int port);
    void stop();
    int port() const;
    // How many connections may wait to be accepted (-1 when not listening).
    int listenBacklog() const;
    static constexpr int kListenBacklog = 128;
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

    // The most requests of one user (by OAuth token) under way at once, from
    // a request's arrival to its route's reply, since the start or the last
    // reset; a user never seen has 0.
    std::size_t mostRequestsAtOnce(const std::string& token) const;
    void resetRequestsAtOnce();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Registers every area's routes (routes.cpp).
void registerAllRoutes(StandinServer& server);

}  // namespace tolvane::standin

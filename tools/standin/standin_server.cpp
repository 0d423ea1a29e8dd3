#include "standin/standin_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "standin/oauth_check.h"
#include "standin/streaming_routes.h"

namespace tolvane::standin {

namespace {
// Compares two header names letter by letter through tolower; different lengths never match, so
// "Host" equals "host" but not "Host ".
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because tolower is undefined for negative
               // char values other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns twice `bytes` lowercase hex digits, e.g. randomHex(16) gives 32 characters, each pair
// taken from the low 8 bits of one 64-bit draw.
std::string randomHex(std::size_t bytes) {
    // The generator is shared by every caller and thread and seeded once on first use, so the
    // mutex serialises the draws.
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        char pair[3];
        // "%02x" pads to two digits, so byte 0x0a becomes "0a"; three chars hold the two digits
        // and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(generator() & 0xFF));
        text += pair;
    }
    return text;
}
}  // namespace

// Returns the first header whose name matches in any case, so a later duplicate is never seen; no
// match gives nullopt.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

// Each assignment overwrites, so for "a=1&a=2" the map holds a → 2.
std::map<std::string, std::string> RecordedRequest::queryParameters() const {
    std::map<std::string, std::string> map;
    for (auto& [name, value] : decodePairs(query)) map[name] = value;
    return map;
}

// Decodes the body as name=value pairs whatever its Content-Type.
std::map<std::string, std::string> RecordedRequest::formParameters() const {
    std::map<std::string, std::string> map;
    for (auto& [name, value] : decodePairs(body)) map[name] = value;
    return map;
}

// Serialises with dump() and adds no extra headers.
Reply Reply::json(int status, const nlohmann::json& body) { return Reply{status, body.dump(), "application/json", {}}; }
// Only dropConnection matters here; applyReply ignores the status and body of such a reply.
Reply Reply::reset() {
    Reply reply;
    reply.dropConnection = true;
    return reply;
}

Reply Reply::text(int status, std::string body, std::string contentType) {
    return Reply{status, std::move(body), std::move(contentType), {}};
}
Reply Reply::redirect(int status, std::string location) {
    // The body is empty, so applyReply sends only the status and the Location header.
    return Reply{status, "", "text/plain", {{"Location", std::move(location)}}};
}
// Asks for a cut connection through the kResetMarker header, which applyReply honours only when no
// pattern, pace or reset-after marker is also present.
Reply resetReply() {
    Reply reply;
    reply.headers.emplace_back(kResetMarker, "1");
    return reply;
}

// The pattern must match the whole path; the adders shown set either handler or streamingHandler,
// never both.
struct Route {
    std::string method;
    std::regex pattern;
    Auth auth;
    RouteHandler handler;
    StreamingRouteHandler streamingHandler;  // set for streaming routes (PUT only)
};

struct StandinServer::Impl {
    TLSFiles tls;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<int> port{0};
    // Written by the socket-options callback during bind and read by listenBacklog from the test's
    // thread, hence atomic.
    std::atomic<int> listeningSocket{-1};

    // Guards every field below; waiters always wait with a predicate, so one notify_all serves
    // records, holds, releases and stop alike.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::map<std::string, std::string> consumers;
    std::map<std::string, std::string> tokens;
    // Keyed by the exact path without its query string.
    std::map<std::string, Fault> faults;
    std::vector<RecordedRequest> recorded;
    // Per token: requests under way now, and the most at once.
    std::map<std::string, std::size_t> underWay;
    std::map<std::string, std::size_t> mostUnderWay;
    // held counts requests waiting in a hold fault. releaseGeneration grows on each releaseHeld,
    // so only requests already waiting at that moment go on.
    std::size_t held = 0;
    std::uint64_t releaseGeneration = 0;
    // Set by stop and cleared by start; streaming providers and timed waits check it to end early.
    bool stopping = false;

    // `reader` is set for a PUT whose body has not been read yet.
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    RecordedRequest record(const httplib::Request& request);
    void applyReply(const Reply& reply, httplib::Response& response);
};

// Splits at the first '?': "/a/b?x=1" gives path "/a/b" and query "x=1"; with no '?', substr(0,
// npos) keeps the whole target and query stays empty.
RecordedRequest StandinServer::Impl::record(const httplib::Request& request) {
    RecordedRequest seen;
    seen.method = request.method;
    const std::string& target = request.target;
    auto question = target.find('?');
    seen.path = target.substr(0, question);
    if (question != std::string::npos) seen.query = target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        // These names carry connection addresses rather than client headers, so they are left out
        // of the record.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        seen.headers.emplace_back(name, value);
    }
    seen.body = request.body;

    // Only a header starting with "OAuth " (exact case) is checked; any other Authorization leaves
    // signed_ false.
    if (auto authorization = seen.header("Authorization"); authorization && authorization->starts_with("OAuth ")) {
        seen.signed_ = true;
        SignedRequest signedRequest;
        signedRequest.method = seen.method;
        signedRequest.baseURL = "https://" + seen.header("Host").value_or("") + seen.path;
        signedRequest.queryAndBody = decodePairs(seen.query);
        // Form-body pairs join the signed parameters only when Content-Type is exactly that
        // string, with no parameters after it.
        if (seen.header("Content-Type") == std::optional<std::string>("application/x-www-form-urlencoded")) {
            for (auto& pair : decodePairs(seen.body)) signedRequest.queryAndBody.push_back(std::move(pair));
        }
        signedRequest.authorization = *authorization;
        // The lookups read consumers and tokens, so the lock covers the check; it ends with this
        // block, before the second lock below takes the same mutex.
        std::lock_guard lock(mutex);
        auto result = checkSignature(
            signedRequest,
            [this](const std::string& key) -> std::optional<std::string> {
                auto it = consumers.find(key);
                return it == consumers.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [this](const std::string& key) -> std::optional<std::string> {
                auto it = tokens.find(key);
                return it == tokens.end() ? std::nullopt : std::optional<std::string>(it->second);
            });
        // For an unsigned request these stay false and empty.
        seen.signatureValid = result.valid;
        seen.oauthToken = result.token;
    }
    // The stored copy is what requests() returns; the notify wakes anyone waiting on the
    // condition.
    std::lock_guard lock(mutex);
    recorded.push_back(seen);
    changed.notify_all();
    return seen;
}

// Picks one way to send the reply, in this order: dropped connection, generated pattern body,
// paced or cut-short body, reset marker, plain body. Marker headers are consumed and never sent.
void StandinServer::Impl::applyReply(const Reply& reply, httplib::Response& response) {
    if (reply.dropConnection) {
        // Promises 1024 bytes, then the provider fails before writing any, so the client sees
        // headers and then a connection ended short.
        response.set_content_provider(1024, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    response.status = reply.status;
    std::optional<std::size_t> resetAfter;
    std::optional<std::pair<std::size_t, long>> pace;
    std::optional<std::size_t> patternLength;
    for (const auto& [name, value] : reply.headers) {
        if (name == kResetAfterMarker) {
            // A value that is not a number parses as 0.
            resetAfter = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
        } else if (name == kPatternLengthMarker) {
            patternLength = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
        } else if (name == kPaceMarker) {
            std::size_t bytes = 1;
            long milliseconds = 0;
            // Reads "bytes milliseconds", e.g. "100 50"; missing fields keep 1 and 0, and 0 bytes
            // is raised to 1.
            std::sscanf(value.c_str(), "%zu %ld", &bytes, &milliseconds);
            pace = std::make_pair(std::max<std::size_t>(bytes, 1), milliseconds);
        } else {
            response.set_header(name, value);
        }
    }
    // The body is produced piece by piece, at most 64 KiB per call, and never held whole; the
    // provider ends once stop begins.
    if (patternLength) {
        const std::size_t total = *patternLength;
        response.set_content_provider(
            total, reply.contentType.c_str(), [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(mutex);
                    if (stopping) return false;
                }
                char piece[64 * 1024];
                const std::size_t count = std::min(length, sizeof piece);
                // patternBytes gets the absolute offset, so each piece is made for its place in
                // the body.
                patternBytes(offset, piece, count);
                return sink.write(piece, count);
            });
        return;
    }
    if (resetAfter || pace) {
        // Shared so the text outlives this call: the provider runs later, while the response is
        // being written.
        auto body = std::make_shared<const std::string>(reply.body);
        // Example: a 1000-byte body with reset-after 300 gives limit 300, so 300 bytes go out and
        // the other 700 promised bytes never do; without the marker the limit is the full size.
        const std::size_t limit = std::min(resetAfter.value_or(body->size()), body->size());
        // Without pacing the whole body goes in one write.
        const std::size_t piece = pace ? pace->first : std::max<std::size_t>(body->size(), 1);
        const auto every = std::chrono::milliseconds(pace ? pace->second : 0);
        response.set_content_provider(
            body->size(), reply.contentType.c_str(),
            [this, body, limit, piece, every](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= limit) return false;  // the rest was promised, never sent
                // Every piece but the first waits `every`; a stop during the wait ends the reply
                // at once.
                if (offset > 0 && every.count() > 0) {
                    std::unique_lock lock(mutex);
                    if (changed.wait_for(lock, every, [this] { return stopping; })) return false;
                }
                // Example: piece 100, length 1000, limit 300, offset 200 gives count 100, the last
                // bytes before the cut.
                const std::size_t count = std::min({piece, length, limit - offset});
                return sink.write(body->data() + offset, count);
            });
        return;
    }
    bool reset = std::any_of(reply.headers.begin(), reply.headers.end(),
                             [](const auto& header) { return header.first == kResetMarker; });
    if (reset) {
        response.set_content_provider(1024, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    // An empty body sets no content, so only the status and headers are sent.
    if (!reply.body.empty()) response.set_content(reply.body, reply.contentType.c_str());
}

void StandinServer::Impl::handle(const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader* reader) {
    // Faults and route patterns are matched on the path alone, without its query.
    const std::string path = request.target.substr(0, request.target.find('?'));

    std::optional<Fault> fault;
    // Copies, not a pointer into the table: a test may add routes while this
    // request is held, and the table may move its elements when it grows.
    std::optional<Auth> routeAuth;
    RouteHandler routeHandler;
    StreamingRouteHandler streamingHandler;
    RouteMatch match;
    {
        std::lock_guard lock(mutex);
        if (auto it = faults.find(path); it != faults.end()) fault = it->second;
        // The route added last wins, so a test can override an area's default.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            const auto& candidate = *it;
            std::smatch found;
            if ((candidate.method == "*" || candidate.method == request.method) &&
                std::regex_match(path, found, candidate.pattern)) {
                routeAuth = candidate.auth;
                routeHandler = candidate.handler;
                streamingHandler = candidate.streamingHandler;
                // found[0] is the whole path; a group that did not take part yields an empty
                // string.
                for (const auto& group : found) match.push_back(group.str());
                break;
            }
        }
    }

    // Every other route sees the whole body, as before.
    RecordedRequest seen;
    // Only a PUT carries an unread reader; for a non-streaming route its body is drained here so
    // record and the handler see it whole.
    if (reader && !streamingHandler) {
        httplib::Request whole = request;
        (*reader)([&](const char* data, std::size_t length) {
            whole.body.append(data, length);
            return true;
        });
        seen = record(whole);
    } else {
        seen = record(request);
    }

    // Counted from here to the reply, whatever way the handler returns.
    struct UnderWay {
        Impl& impl;
        std::string token;
        UnderWay(Impl& owner, std::string user) : impl(owner), token(std::move(user)) {
            if (token.empty()) return;
            std::lock_guard lock(impl.mutex);
            // operator[] creates a missing entry at 0 before the increment.
            auto& count = ++impl.underWay[token];
            auto& most = impl.mostUnderWay[token];
            most = std::max(most, count);
        }
        ~UnderWay() {
            if (token.empty()) return;
            std::lock_guard lock(impl.mutex);
            --impl.underWay[token];
        }
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;
    } underWay(*this, seen.oauthToken);

    // A signature that is present must be right, whatever the route asks.
    Auth auth = routeAuth.value_or(Auth::none);
    // A present but invalid signature is always refused. Auth::signature and Auth::token also need
    // a valid one, and Auth::token needs a non-empty token too. An unsigned request to an
    // Auth::none route passes.
    bool refused = (seen.signed_ && !seen.signatureValid) || (auth != Auth::none && !seen.signatureValid) ||
                   (auth == Auth::token && seen.oauthToken.empty());
    if (refused) {
        applyReply(Reply::json(401, {{"Code", 401}, {"Message", "Unauthorized"}}), response);
        return;
    }

    // Faults apply only after recording and the auth check, so a refused request never meets one.
    // Delay and hold go on to the route afterwards; every other kind replaces the route's reply.
    if (fault) {
        std::unique_lock lock(mutex);
        switch (fault->kind) {
            case Fault::Kind::delay:
                // A stop cuts the wait short, but the request still goes on to its route.
                changed.wait_for(lock, fault->delay, [this] { return stopping; });
                break;
            case Fault::Kind::hold: {
                ++held;
                changed.notify_all();
                // Waiting for the generation to change, rather than for a wakeup, ignores spurious
                // wakeups and releases that happened before this request arrived.
                auto generation = releaseGeneration;
                changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
                // Runs whether the request was released or the server is stopping.
                --held;
                break;
            }
            case Fault::Kind::status:
                lock.unlock();
                applyReply(Reply::json(fault->status, {{"Code", fault->status}, {"Message", "Injected failure"}}), response);
                return;
            case Fault::Kind::reset:
                lock.unlock();
                applyReply(resetReply(), response);
                return;
            case Fault::Kind::malformedJSON:
                lock.unlock();
                applyReply(Reply::text(200, "{\"Code\": 200, \"Response\": {\"Uri\": ", "application/json"), response);
                return;
            case Fault::Kind::deeplyNested: {
                lock.unlock();
                // Example: size 3 gives {"Code": 200, "Response": [[[]]]}.
                std::string body = "{\"Code\": 200, \"Response\": ";
                body.append(fault->size, '[');
                body.append(fault->size, ']');
                body += "}";
                applyReply(Reply::text(200, std::move(body), "application/json"), response);
                return;
            }
            case Fault::Kind::body:
                lock.unlock();
                applyReply(Reply::text(fault->status, fault->body, "application/json"), response);
                return;
            case Fault::Kind::huge: {
                lock.unlock();
                // {"Code": 200, "Response": {"Pad": "xxxx...."}} of exactly `size` bytes (or the head alone).
                const std::string head = "{\"Code\": 200, \"Response\": {\"Pad\": \"";
                const std::string tail = "\"}}";
                // head is 35 bytes and tail 3, so a size below 38 still sends both; size 100 sends
                // 62 bytes of x between them.
                const std::size_t total = std::max(fault->size, head.size() + tail.size());
                response.status = 200;
                response.set_chunked_content_provider(
                    "application/json", [this, head, tail, total, sent = std::size_t{0}](
                                            std::size_t, httplib::DataSink& sink) mutable {
                        // One 64 KiB block of x, shared by every huge reply and written in slices.
                        static const std::string pad(64 * 1024, 'x');
                        {
                            std::lock_guard stopLock(mutex);
                            if (stopping) return false;
                        }
                        if (sent == 0) {
                            if (!sink.write(head.data(), head.size())) return false;
                            sent = head.size();
                        }
                        // Bytes of x still owed, clamped at zero: with total 100 and sent 35 it is
                        // 62, and after that piece it is 0 and the tail follows.
                        const std::size_t padLeft = total - tail.size() - std::min(sent, total - tail.size());
                        if (padLeft > 0) {
                            const std::size_t piece = std::min(padLeft, pad.size());
                            if (!sink.write(pad.data(), piece)) return false;
                            sent += piece;
                            return true;
                        }
                        // The tail closes the JSON and done() ends the chunked stream.
                        sink.write(tail.data(), tail.size());
                        sink.done();
                        return true;
                    });
                return;
            }
            case Fault::Kind::trickle: {
                lock.unlock();
                response.status = 200;
                response.set_chunked_content_provider(
                    "application/json", [this, bytes = std::max<std::size_t>(fault->size, 1), every = fault->delay,
                                         first = true](std::size_t, httplib::DataSink& sink) mutable {
                        std::unique_lock waitLock(mutex);
                        // wait_for with a predicate returns true only when stopping became true,
                        // which ends the stream.
                        if (!first && changed.wait_for(waitLock, every, [this] { return stopping; })) return false;
                        if (stopping) return false;
                        waitLock.unlock();
                        const std::string piece = first ? std::string("{\"Code\": 200, \"Response\": \"")
                                                        : std::string(bytes, 'x');
                        first = false;
                        return sink.write(piece.data(), piece.size());
                    });
                return;
            }
        }
    }

    if (streamingHandler && reader) {
        // Forwards each chunk from httplib's reader to the route's sink; the sink's false stops
        // the read.
        BodyReader body = [reader](const BodySink& sink) {
            return (*reader)([&sink](const char* data, std::size_t length) { return sink(data, length); });
        };
        applyReply(streamingHandler(seen, match, body), response);
        return;
    }
    // Also reached by a non-PUT request to a path whose only match is a streaming route, since
    // that route has no plain handler.
    if (!routeHandler) {
        applyReply(Reply::json(404, {{"Code", 404}, {"Message", "Not Found"}}), response);
        return;
    }
    applyReply(routeHandler(seen, match), response);
}

namespace {
// Lets the streaming-route registration reach a server's route table.
std::mutex serversMutex;
// Maps each live server to a function that adds a route to its table; the function-local static is
// built on first use.
std::map<const StandinServer*, std::function<void(Route)>>& servers() {
    static std::map<const StandinServer*, std::function<void(Route)>> table;
    return table;
}
}  // namespace

// The adder holds the raw Impl pointer and takes Impl's mutex, so routes added this way are
// serialised with request lookups.
StandinServer::StandinServer(TLSFiles tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = std::move(tls);
    std::lock_guard lock(serversMutex);
    servers()[this] = [impl = impl_.get()](Route route) {
        std::lock_guard routesLock(impl->mutex);
        impl->routes.push_back(std::move(route));
    };
}

// Stops first so no handler runs on this server, then removes it from the table.
StandinServer::~StandinServer() {
    stop();
    std::lock_guard lock(serversMutex);
    servers().erase(this);
}

int StandinServer::start() { return start(0); }

// Returns 0 when the certificate or key cannot be loaded or the port cannot be bound.
int StandinServer::start(int wantedPort) {
    auto& impl = *impl_;
    impl.server = std::make_unique<httplib::SSLServer>(impl.tls.serverCertificate.c_str(), impl.tls.serverKey.c_str());
    if (!impl.server->is_valid()) return 0;
    // Held requests occupy a worker each; leave room for many.
    impl.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Nagle's algorithm would hold each small reply back for the client's
    // delayed acknowledgement; connections stay open for the next request,
    // as a real front end keeps them.
    impl.server->set_tcp_nodelay(true);
    impl.server->set_keep_alive_max_count(1000);
    impl.server->set_keep_alive_timeout(2);  // an idle connection holds a worker until then
    // Captures impl by reference; Impl lives as long as the StandinServer and outlives the server,
    // which stop resets.
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.handle(request, response, nullptr);
    };
    impl.server->Get(".*", handler);
    impl.server->Post(".*", handler);
    // PUT bodies reach the route unread, so an upload streams to disk.
    impl.server->Put(".*", [&impl](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) { impl.handle(request, response, &reader); });
    impl.server->Delete(".*", handler);
    impl.server->Patch(".*", handler);
    impl.server->Options(".*", handler);
    // Called for the socket httplib creates while binding; keeping it lets the code below call
    // listen on it again and lets listenBacklog query it.
    impl.server->set_socket_options([&impl](socket_t socket) {
        httplib::default_socket_options(socket);
        impl.listeningSocket = socket;
    });
    int port = wantedPort;
    // Port 0 asks the system for a free port and returns it; an explicit port either binds or
    // yields 0.
    if (wantedPort == 0) {
        port = impl.server->bind_to_any_port("127.0.0.1");
    } else if (!impl.server->bind_to_port("127.0.0.1", wantedPort)) {
        port = 0;
    }
    if (port <= 0) return 0;
    // The system's library listens with a backlog of 5 whatever its header
    // is told: ten clients connecting at once overflow it, and each refused
    // one waits a second to send its SYN again. Listening again on the bound
    // socket only raises the backlog.
    if (impl.listeningSocket >= 0) ::listen(impl.listeningSocket, kListenBacklog);
    impl.port = port;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = false;
    }
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // A stop() before the listener runs would be ignored and leave it in
    // accept() for good: return only once it runs (bounded).
    for (int i = 0; i < 5000 && !impl.server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

// Does nothing when not started or already stopped, since server is reset at the end. Setting
// stopping and notifying first ends waits and streaming providers, so server->stop and join do not
// wait on them.
void StandinServer::stop() {
    auto& impl = *impl_;
    if (!impl.server) return;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        impl.changed.notify_all();
    }
    // Cleared first so listenBacklog returns -1 rather than querying a descriptor the stop closes.
    impl.listeningSocket = -1;  // closed by the server's stop
    impl.server->stop();
    if (impl.thread.joinable()) impl.thread.join();
    impl.server.reset();
}

int StandinServer::port() const { return impl_->port; }

int StandinServer::listenBacklog() const {
    // For a listening socket the kernel reports its backlog in tcpi_sacked.
    tcp_info info{};
    socklen_t length = sizeof info;
    const int socket = impl_->listeningSocket;
    // Returns -1 when not listening or when getsockopt fails.
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    return static_cast<int>(info.tcpi_sacked);
}
const TLSFiles& StandinServer::tls() const { return impl_->tls; }

// The pattern is compiled here, so an invalid one throws std::regex_error from this call rather
// than during a request.
void StandinServer::addRoute(std::string method, std::string pathPattern, Auth auth, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back(Route{std::move(method), std::regex(pathPattern), auth, std::move(handler), {}});
}

void StandinServer::addConsumer(const std::string& key, const std::string& secret) {
    std::lock_guard lock(impl_->mutex);
    // A second call with the same key replaces the secret.
    impl_->consumers[key] = secret;
}

void StandinServer::addToken(const std::string& token, const std::string& secret) {
    std::lock_guard lock(impl_->mutex);
    impl_->tokens[token] = secret;
}

void StandinServer::removeToken(const std::string& token) {
    std::lock_guard lock(impl_->mutex);
    // After this, the token lookup during the signature check finds nothing for it.
    impl_->tokens.erase(token);
}

std::pair<std::string, std::string> StandinServer::issueToken() {
    // 16 random bytes give a 32-character token and 24 give a 48-character secret.
    std::pair<std::string, std::string> token{randomHex(16), randomHex(24)};
    addToken(token.first, token.second);
    return token;
}

bool StandinServer::knowsToken(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens.count(token) > 0;
}

void StandinServer::setFault(const std::string& path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier fault for the same exact path.
    impl_->faults[path] = fault;
}

void StandinServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void StandinServer::releaseHeld() {
    std::lock_guard lock(impl_->mutex);
    // Requests that start holding after this call wait for the next release.
    ++impl_->releaseGeneration;
    impl_->changed.notify_all();
}

std::size_t StandinServer::heldCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held;
}

bool StandinServer::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // True once held reaches `count`, false on timeout; handle notifies each time held grows, so
    // the wait wakes promptly.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->held >= count; });
}

std::vector<RecordedRequest> StandinServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while new requests arrive.
    return impl_->recorded;
}

std::vector<RecordedRequest> StandinServer::requests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : impl_->recorded) {
        // Compares the recorded path without its query.
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void StandinServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

std::size_t StandinServer::mostRequestsAtOnce(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->mostUnderWay.find(token);
    return it == impl_->mostUnderWay.end() ? 0 : it->second;
}

void StandinServer::resetRequestsAtOnce() {
    std::lock_guard lock(impl_->mutex);
    impl_->mostUnderWay.clear();
    // Peaks restart from the counts under way now, so requests still running count toward the new
    // peak.
    for (const auto& [token, count] : impl_->underWay) impl_->mostUnderWay[token] = count;
}

// at() throws std::out_of_range for a server not in the table. The adder is copied out so
// serversMutex is not held while the adder takes the server's own mutex.
void addStreamingRoute(StandinServer& server, const std::string& pathPattern, Auth auth,
                       StreamingRouteHandler handler) {
    std::function<void(Route)> add;
    {
        std::lock_guard lock(serversMutex);
        add = servers().at(&server);
    }
    // The method is always PUT and the plain handler is null, so only the streaming handler serves
    // the route.
    add(Route{"PUT", std::regex(pathPattern), auth, nullptr, std::move(handler)});
}

}  // namespace tolvane::standin

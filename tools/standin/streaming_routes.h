#pragma once
// Routes whose PUT body the handler reads itself, piece by piece as it
// arrives, so a large upload never sits in memory; and a reply that ends the
// connection mid-reply. Every other route still sees the whole body.
//
//   addStreamingRoute(server, "/([^/]+)", Auth::token,
//                     [](const RecordedRequest& request, const RouteMatch&, const BodyReader& body) {
//                         body([](const char* data, std::size_t length) { ...; return true; });
//                         return Reply::json(200, {...});
//                     });

#include <cstddef>
#include <functional>
#include <string>

#include "standin/standin_server.h"

namespace tolvane::standin {

// Called with each piece until the body ends or the sink answers false.
using BodySink = std::function<bool(const char* data, std::size_t length)>;
// False when the body did not arrive whole (the client went away).
using BodyReader = std::function<bool(const BodySink&)>;
// The recorded request of a streaming route has an empty body.
using StreamingRouteHandler = std::function<Reply(const RecordedRequest&, const RouteMatch&, const BodyReader&)>;

// Like StandinServer::addRoute for PUT; the signature check and the faults
// of the path apply before the handler runs.
void addStreamingRoute(StandinServer& server, const std::string& pathPattern, Auth auth,
                       StreamingRouteHandler handler);

// Marks a reply as "promise a body, send none": the connection ends mid-reply.
inline constexpr const char* kResetMarker = "X-Standin-Reset-Connection";
Reply resetReply();

// Reply headers that shape how the body goes out (they are not sent):
// "X-Standin-Reset-After: N" sends the first N bytes of the promised body,
// then drops the connection; "X-Standin-Pace: N M" sends the body in pieces
// of N bytes with a pause of M milliseconds between them.
inline constexpr const char* kResetAfterMarker = "X-Standin-Reset-After";
inline constexpr const char* kPaceMarker = "X-Standin-Pace";
// "X-Standin-Pattern-Length: N" sends N bytes of patternBytes() in place of
// the reply's body, made piece by piece as they go out (never held whole).
inline constexpr const char* kPatternLengthMarker = "X-Standin-Pattern-Length";

// The bytes [offset, offset + length) of one fixed pattern, computed at any
// offset, so a reader checks a body of any size piece by piece.
void patternBytes(std::size_t offset, char* out, std::size_t length);

}  // namespace tolvane::standin

/*
 * Serves the download test routes. The file, reset and slow routes share fileReply, which checks
 * the captured size through sizeOf and builds the whole body with downloadBody; reset and slow
 * then add a marker header, but only to a 200 reply. The large route builds no body: it passes its
 * digit text on in a kPatternLengthMarker header. patternBytes gives the byte for any absolute
 * offset by itself.
 */
#include "standin/routes_download.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "standin/standin_server.h"
#include "standin/streaming_routes.h"

namespace tolvane::standin {

namespace {
constexpr std::size_t kLargestBody = 64u * 1024 * 1024;

std::optional<std::size_t> sizeOf(const std::string& text) {
    // At most nine digits keeps strtoull far from overflow, and the route pattern admits only
    // digits. For example, "67108864" (exactly 64 MiB) passes, while "67108865" gets nullopt.
    if (text.empty() || text.size() > 9) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
    if (size > kLargestBody) return std::nullopt;
    return size;
}

Reply fileReply(const RouteMatch& match) {
    auto size = sizeOf(match[1]);
    if (!size) return Reply::text(400, "size out of range");
    return Reply::text(200, downloadBody(*size), "application/octet-stream");
}
}  // namespace

std::string downloadBody(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t state = 2166136261u;
    // Each byte comes from a state that depends only on the earlier indices, so downloadBody(n) is
    // always the first n bytes of downloadBody(m) for any m > n.
    for (std::size_t i = 0; i < size; ++i) {
        state = (state ^ static_cast<std::uint32_t>(i)) * 16777619u;
        body[i] = static_cast<char>(state >> 24);
    }
    return body;
}

void patternBytes(std::size_t offset, char* out, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte is a function of its absolute offset alone, so any slice can be produced
        // without producing the bytes before it.
        const std::uint64_t at = offset + i;
        out[i] = static_cast<char>((static_cast<std::uint32_t>(at * 2654435761u) >> 24) ^ (at >> 20));
    }
}

void registerDownloadRoutes(StandinServer& server) {
    server.addRoute("GET", "/standin/download/large/([0-9]+)", Auth::none,
                    [](const RecordedRequest&, const RouteMatch& match) {
                        const std::string& text = match[1];
                        // Only the digit count is checked here (at most 12); the value is never
                        // parsed or bounded.
                        if (text.empty() || text.size() > 12) return Reply::text(400, "size out of range");
                        Reply reply = Reply::text(200, "", "application/octet-stream");
                        reply.headers.emplace_back(kPatternLengthMarker, text);
                        return reply;
                    });
    server.addRoute("GET", "/standin/download/file/([0-9]+)", Auth::none,
                    [](const RecordedRequest&, const RouteMatch& match) { return fileReply(match); });
    server.addRoute("GET", "/standin/download/missing", Auth::none, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::text(404, "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>",
                           "text/html");
    });
    server.addRoute("GET", "/standin/download/reset/([0-9]+)", Auth::none,
                    [](const RecordedRequest&, const RouteMatch& match) {
                        Reply reply = fileReply(match);
                        if (reply.status == 200) {
                            // Integer halving: a 1001-byte body gets the marker value 500.
                            reply.headers.emplace_back(kResetAfterMarker, std::to_string(reply.body.size() / 2));
                        }
                        return reply;
                    });
    server.addRoute("GET", "/standin/download/slow/([0-9]+)", Auth::none,
                    [](const RecordedRequest&, const RouteMatch& match) {
                        Reply reply = fileReply(match);
                        if (reply.status == 200) reply.headers.emplace_back(kPaceMarker, "1024 50");
                        return reply;
                    });
}

}  // namespace tolvane::standin

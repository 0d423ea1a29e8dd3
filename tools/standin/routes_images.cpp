/*
 * Serves the picture routes: one fixed PNG, kept as a static byte array and turned into a string
 * once, and two routes that send an HTML page, one as a 404 and one as a 200 under a .png path.
 * The general name pattern also matches missing.png and page.png.
 */
#include "standin/routes_images.h"

#include "standin/standin_server.h"

namespace tolvane::standin {

const std::string& standinPNG() {
    // A 1x1 opaque white PNG.
    static constexpr unsigned char kBytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
        0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xff, 0x3f,
        0x00, 0x05, 0xfe, 0x02, 0xfe, 0x0d, 0xef, 0x46, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
        0x44, 0xae, 0x42, 0x60, 0x82};
    // The length comes from sizeof because the bytes contain zeros; building from the pointer
    // alone would stop at the first one.
    static const std::string bytes(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
    return bytes;
}

void registerImageRoutes(StandinServer& server) {
    // A pointer to a string literal, which lives for the whole program, so the handlers may
    // capture it by value.
    const char* page = "<html><head><title>Not Found</title></head><body>Not Found</body></html>";
    server.addRoute("GET", "/standin/image/[A-Za-z0-9_-]+\\.png", Auth::none,
                    [](const RecordedRequest&, const RouteMatch&) {
                        return Reply::text(200, standinPNG(), "image/png");
                    });
    server.addRoute("GET", "/standin/image/missing\\.png", Auth::none,
                    [page](const RecordedRequest&, const RouteMatch&) { return Reply::text(404, page, "text/html"); });
    server.addRoute("GET", "/standin/image/page\\.png", Auth::none,
                    [page](const RecordedRequest&, const RouteMatch&) { return Reply::text(200, page, "text/html"); });
}

}  // namespace tolvane::standin

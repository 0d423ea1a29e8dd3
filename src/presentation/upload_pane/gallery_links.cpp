/*
 * Checks a gallery's addresses before they are handed out. Only text that parses as https with a
 * host passes; the statistics link is built from the site base and the encoded node id and then
 * goes through the same check.
 */
#include "presentation/upload_pane/gallery_links.h"

#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"
#include "client/url_text.h"

namespace tolvane {
namespace {

constexpr std::size_t maxLinkLength = 2048;

bool isHttpsLink(const std::string& text) {
    if (text.empty() || text.size() > maxLinkLength) return false;
    for (unsigned char c : text) {
        // Spaces, tabs, newlines and other control bytes are rejected anywhere in the text, before
        // the text is parsed.
        if (c <= 0x20 || c == 0x7f) return false;
    }
    const auto parts = urlParts(text);
    return parts && parts->scheme == "https" && !parts->host.empty();
}

}  // namespace

std::optional<std::string> galleryWebLink(const std::optional<std::string>& webUri) {
    if (!webUri || !isHttpsLink(*webUri)) return std::nullopt;
    return *webUri;
}

std::optional<std::string> galleryStatsLink(std::string_view siteBase, std::string_view nodeID) {
    if (nodeID.empty()) return std::nullopt;
    std::string base(siteBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string link = base + "/app/stats/galleries/" + oauthPercentEncode(nodeID);
    // A site base that is not https yields no link at all.
    if (!isHttpsLink(link)) return std::nullopt;
    return link;
}

std::string publicSiteBase() { return "https://www." + TolvaneURLs::domain(); }

}  // namespace tolvane

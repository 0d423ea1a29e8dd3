#pragma once
// The two web addresses of a gallery: its page on the service and its
// statistics page. The page address comes from the service's reply and is
// hostile: only an https address with a host is ever opened or shared, so
// a stored "file:", "javascript:" or custom-scheme address never reaches
// whatever application claims that scheme.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The gallery's `webUri` when it is a well-formed https address with a
// host, at most 2048 bytes and free of white space and control characters;
// otherwise nothing.
std::optional<std::string> galleryWebLink(const std::optional<std::string>& webUri);

// `siteBase` + "/app/stats/galleries/" + the node id percent-encoded as one
// path component ("a/b?c" stays one component, never a path or a query).
// Nothing when the node id is empty or the result is not an https address.
std::optional<std::string> galleryStatsLink(std::string_view siteBase, std::string_view nodeID);

// The service's public web site, "https://www." + the service's domain.
std::string publicSiteBase();

}  // namespace tolvane

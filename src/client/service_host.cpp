/*
 * Checks that a URL is https and that its host and port match the configured service domain, which
 * may end in ":port". Hosts below the domain match only at a dot boundary.
 */
#include "client/service_host.h"

#include <charconv>

#include "client/tolvane_urls.h"
#include "client/url_text.h"
#include "core/string_helpers.h"

namespace tolvane {

bool isServiceURL(const std::string& url) {
    const auto parts = urlParts(url);
    if (!parts || parts->scheme != "https") return false;
    // domain() carries ":port" when the deployment names one.
    std::string domain = asciiLowercased(TolvaneURLs::domain());
    // Without ":port" in the domain, the URL must be on 443.
    long port = 443;
    if (const auto colon = domain.rfind(':'); colon != std::string::npos) {
        const auto* first = domain.data() + colon + 1;
        const auto* last = domain.data() + domain.size();
        // The whole text after the last colon must be a number; any leftover character rejects the
        // URL.
        if (std::from_chars(first, last, port).ptr != last) return false;
        domain.resize(colon);
    }
    if (domain.empty() || parts->port != port) return false;
    const std::string& host = parts->host;
    // The character before the suffix must be a dot. With domain "example.com", "api.example.com"
    // matches but "myexample.com" does not.
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

}  // namespace tolvane

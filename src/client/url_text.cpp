/*
 * Wraps libcurl's CURLU parser. parse returns a handle owned by a unique_ptr that calls
 * curl_url_cleanup, or a null handle when libcurl rejects the text. part copies one component into
 * a std::string and frees libcurl's buffer with curl_free. CURLU_NON_SUPPORT_SCHEME lets URLs
 * whose scheme libcurl does not support still parse.
 */
#include "client/url_text.h"
#include "core/string_helpers.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace tolvane {

namespace {
using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

URLHandle parse(const std::string& text) {
    URLHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return URLHandle(nullptr, &curl_url_cleanup);
    }
    return handle;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

bool isParsableURL(const std::string& text) {
    auto handle = parse(text);
    // A successful parse is not enough: text without a host part is reported as not parsable.
    return handle && part(handle.get(), CURLUPART_HOST).has_value();
}

std::optional<URLParts> urlParts(const std::string& text) {
    auto handle = parse(text);
    if (!handle) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    URLParts parts{asciiLowercased(*scheme), asciiLowercased(*host), 0};
    if (port) parts.port = std::strtol(port->c_str(), nullptr, 10);
    return parts;
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& location) {
    auto handle = parse(base);
    if (!handle) return std::nullopt;
    // Setting a URL on a handle that holds one resolves it as relative.
    if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return part(handle.get(), CURLUPART_URL);
}

}  // namespace tolvane

/*
 * Works out the service's hosts once per process and builds every URL from them. readValues uses
 * the fixed production hosts unless the bundle marks the inside environment. In that case each
 * information key overrides its default, and one optional port is appended to the domain, the
 * upload host and the collector host alike. values() caches the result as a shared pointer to
 * const under a mutex, so all later lookups share one immutable copy. The other URLs are plain
 * concatenations over domain() and the cached upload and collector values.
 */
#include "client/tolvane_urls.h"

#include <memory>
#include <mutex>

#include "client/percent_encoding.h"
#include "platform/bundle_info.h"

namespace tolvane {

namespace {
// The public deployment.
constexpr const char* kProductionDomain = "tolvane.com";
constexpr const char* kProductionUploadHost = "upload.tolvane.com";
constexpr const char* kProductionCollectorHost = "collector.tolvane.com";
// The internal deployment when the information keys do not name one.
constexpr const char* kInsideDefaultDomain = "inside.tolvane.com";
constexpr const char* kInsideDefaultUploadHost = "upload.inside.tolvane.com";
constexpr const char* kInsideDefaultCollectorHost = "collector.inside.tolvane.com";

struct Values {
    TolvaneURLs::Environment environment;
    std::string domain;
    std::string uploadBase;
    std::string collectorHost;
};

Values readValues() {
    const BundleInfo& bundle = mainBundle();
    if (!bundle.isInsideEnvironment()) {
        return {TolvaneURLs::Environment::production, kProductionDomain, std::string("https://") + kProductionUploadHost,
                kProductionCollectorHost};
    }
    // The port may be given as text or as an integer key, and the text form wins; an integer such
    // as 8443 becomes "8443". A key of any other type leaves no port.
    auto port = bundle.string("TOLVANE_INSIDE_PORT");
    if (!port) {
        auto it = bundle.keys().find("TOLVANE_INSIDE_PORT");
        if (it != bundle.keys().end() && it->is_number_integer()) port = std::to_string(it->get<long long>());
    }
    const std::string portSuffix = port && !port->empty() ? ":" + *port : std::string();
    return {TolvaneURLs::Environment::inside,
            bundle.string("TOLVANE_INSIDE_DOMAIN").value_or(kInsideDefaultDomain) + portSuffix,
            "https://" + bundle.string("TOLVANE_INSIDE_UPLOAD_HOST").value_or(kInsideDefaultUploadHost) + portSuffix,
            bundle.string("TOLVANE_INSIDE_COLLECTOR_HOST").value_or(kInsideDefaultCollectorHost) + portSuffix};
}

std::mutex valuesMutex;
std::shared_ptr<const Values> cachedValues;

std::shared_ptr<const Values> values() {
    std::lock_guard lock(valuesMutex);
    // The first caller reads the bundle; later calls get the same pointer until reloadForTesting
    // resets it.
    if (!cachedValues) cachedValues = std::make_shared<const Values>(readValues());
    return cachedValues;
}
}  // namespace

TolvaneURLs::Environment TolvaneURLs::environment() { return values()->environment; }
std::string TolvaneURLs::domain() { return values()->domain; }
std::string TolvaneURLs::apiBase() { return "https://api." + domain(); }
std::string TolvaneURLs::apiV2Base() { return apiBase() + "/api/v2"; }
std::string TolvaneURLs::oauthBase() { return apiBase() + "/services/oauth/1.0a"; }
std::string TolvaneURLs::requestTokenURL() { return oauthBase() + "/getRequestToken"; }
std::string TolvaneURLs::authorizeWithPasswordURL() { return oauthBase() + "/authorizeWithPassword"; }
std::string TolvaneURLs::accessTokenURL() { return oauthBase() + "/getAccessToken"; }
std::string TolvaneURLs::secureBase() { return "https://secure." + domain(); }
std::string TolvaneURLs::passwordResetURL() { return secureBase() + "/passwordreset/request"; }
std::string TolvaneURLs::uploadBase() { return values()->uploadBase; }
std::string TolvaneURLs::analyticsCollectorHost() { return values()->collectorHost; }

std::string TolvaneURLs::apiV2URL(const std::optional<std::string>& endpoint, const std::optional<std::string>& identifier,
                                  const std::optional<std::string>& action) {
    std::string url = apiV2Base();
    // The identifier is appended only under an endpoint that isUsableName accepts, while the
    // action is appended even without one. For example, endpoint "album", identifier "12" and
    // action "edit" give apiV2Base + "/album/12!edit", and with no endpoint only "!edit" is added.
    if (endpoint && isUsableName(*endpoint)) {
        url += "/" + *endpoint;
        if (identifier && isUsableName(*identifier)) url += "/" + *identifier;
    }
    if (action && isUsableName(*action)) url += "!" + *action;
    return url;
}

std::string TolvaneURLs::apiURL(const std::string& path) {
    // A path "user" becomes apiBase + "/user"; a path that already starts with "/" is appended
    // unchanged.
    return apiBase() + (path.starts_with("/") ? path : "/" + path);
}

void TolvaneURLs::reloadForTesting() {
    std::lock_guard lock(valuesMutex);
    // Callers that still hold the old pointer keep its values; only the next values() call rereads
    // the bundle.
    cachedValues.reset();
}

}  // namespace tolvane

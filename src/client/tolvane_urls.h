#pragma once
// Where the service lives. Production is fixed; the internal environment
// ("RUNTIME_ENVIRONMENT" = "inside") is configured by information keys so a
// developer or a test can aim the application at another deployment, such
// as the local stand-in:
//   "TOLVANE_INSIDE_DOMAIN"         domain (api./secure. are put in front)
//   "TOLVANE_INSIDE_UPLOAD_HOST"    upload host name
//   "TOLVANE_INSIDE_COLLECTOR_HOST" analytics collector host name
//   "TOLVANE_INSIDE_PORT"           optional port of all three
// Values are read once, on first use, and fixed for the process.

#include <optional>
#include <string>

namespace tolvane {

class TolvaneURLs {
public:
    enum class Environment { inside, production };

    TolvaneURLs() = delete;

    static Environment environment();
    static std::string domain();     // with ":port" when a port is configured
    static std::string apiBase();    // "https://api." + domain
    static std::string apiV2Base();  // apiBase + "/api/v2"
    static std::string oauthBase();  // apiBase + "/services/oauth/1.0a"
    static std::string requestTokenURL();
    static std::string authorizeWithPasswordURL();
    static std::string accessTokenURL();
    static std::string secureBase();  // "https://secure." + domain
    static std::string passwordResetURL();
    static std::string uploadBase();              // "https://" + upload host, no trailing "/"
    static std::string analyticsCollectorHost();  // host (and port), no scheme

    // apiV2Base + "/" endpoint [+ "/" identifier] [+ "!" action]; parts that
    // are empty or hold white space are left out (no endpoint: no identifier).
    static std::string apiV2URL(const std::optional<std::string>& endpoint,
                                const std::optional<std::string>& identifier,
                                const std::optional<std::string>& action);
    // apiBase + path, with a "/" put in front when the path lacks one.
    static std::string apiURL(const std::string& path);

    // Reads the bundle again (tests and tools that replace the bundle with
    // setMainBundle; the application never changes it while running).
    static void reloadForTesting();
};

}  // namespace tolvane

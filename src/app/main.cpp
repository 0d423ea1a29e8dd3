// Entry point. Until the window exists, it brings up the services built so
// far, reports what it found, and exits.

#include <cstdio>

#include "client/client_configuration.h"
#include "client/tolvane_urls.h"
#include "core/identity/tq_networking.h"
#include "core/logging/tn_logger.h"
#include "core/user_agent.h"
#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"

namespace {

// "<executable>/<short version>-<build>", or nothing when a key is missing.
std::optional<std::string> productToken(const tolvane::BundleInfo& bundle) {
    if (bundle.executableName().empty() || bundle.shortVersion().empty() || bundle.build().empty()) {
        return std::nullopt;
    }
    return bundle.executableName() + "/" + bundle.shortVersion() + "-" + bundle.build();
}

}  // namespace

int main() {
    using namespace tolvane;
    mainQueue().adoptCurrentThread();

    const auto& bundle = mainBundle();
    if (auto token = productToken(bundle)) TQNetworking::setProductToken(*token);
    std::printf("%s %s (%s)\n", bundle.executableName().c_str(), bundle.shortVersion().c_str(), bundle.build().c_str());
    std::printf("User agent: %s\n", TQNetworking::userAgent().c_str());
    std::printf("Data folder: %s\n", appDataDir().c_str());
    std::printf("Service: %s\n", TolvaneURLs::apiBase().c_str());

    if (installClientCredentialFromConfiguration()) {
        std::printf("Consumer credential: configured\n");
    } else {
        std::printf("Consumer credential: missing (set TN_API_CONSUMER_KEY and TN_API_CONSUMER_SECRET)\n");
    }

    const auto token = TQNetworking::readToken();
    if (!token.ok()) {
        std::printf("Secret store: %s\n", token.error().description().c_str());
    } else {
        std::printf("Signed in: %s\n", token.value() ? "yes" : "no");
    }

    TNLogger::shared().debug(DefaultLogs::global, "Core services started.");
    std::printf("Core services are ready; the window is not built yet.\n");
    return 0;
}

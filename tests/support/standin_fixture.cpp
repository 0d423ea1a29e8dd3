#include "support/standin_fixture.h"

#include <mutex>

#include "client/refused_tokens.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "support/temp_dir.h"

namespace tolvane::test {

namespace {
// One authority per test process: key generation is cheap but not free.
const standin::TLSFiles& processTLS() {
    static std::once_flag once;
    static std::unique_ptr<TempDir> directory;
    static standin::TLSFiles files;
    std::call_once(once, [] {
        directory = std::make_unique<TempDir>();
        files = standin::makeTLSFiles(directory->path(), "tolvane test authority", standin::standinDNSNames(),
                                      {"127.0.0.1"});
    });
    return files;
}
}  // namespace

StandinService::StandinService()
    : server_(std::make_unique<standin::StandinServer>(processTLS())), previousBundle_(mainBundle()),
      previousCredential_(TolvaneSDK::clientCredential()) {
    // A token an earlier test's service refused is a new service's to judge.
    forgetRefusedTokensForTesting();
    server_->addConsumer(kStandinConsumer.key, kStandinConsumer.secret);
    standin::registerAllRoutes(*server_);
    port_ = server_->start();
    if (port_ == 0) ADD_FAILURE() << "the stand-in did not start";

    const std::string domain = standin::kStandinDomain;
    nlohmann::json keys = previousBundle_.keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = domain;
    keys["TOLVANE_INSIDE_UPLOAD_HOST"] = "upload." + domain;
    keys["TOLVANE_INSIDE_COLLECTOR_HOST"] = "collector." + domain;
    keys["TOLVANE_INSIDE_PORT"] = std::to_string(port_);
    keys["TOLVANE_CA_FILE"] = caFile().string();
    keys["TN_API_CONSUMER_KEY_INSIDE"] = kStandinConsumer.key;
    keys["TN_API_CONSUMER_SECRET_INSIDE"] = kStandinConsumer.secret;
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(kStandinConsumer);
}

StandinService::~StandinService() {
    server_->stop();
    setMainBundle(previousBundle_);
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(previousCredential_);
}

std::string StandinService::apiURL(const std::string& path) const { return hostURL("api", path); }

std::string StandinService::hostURL(const std::string& host, const std::string& path) const {
    return "https://" + host + "." + standin::kStandinDomain + ":" + std::to_string(port_) + path;
}

const std::filesystem::path& StandinService::caFile() const { return server_->tls().caCertificate; }

URLSessionConfiguration StandinService::sessionConfiguration() const {
    URLSessionConfiguration configuration;
    configuration.caFile = caFile();
    return configuration;
}

OAuthCredential StandinService::issueToken() {
    auto [token, secret] = server_->issueToken();
    return OAuthCredential{token, secret};
}

}  // namespace tolvane::test

// ThreadSanitizer cannot see the locking inside the prebuilt (uninstrumented)
// HTTP server library of the stand-in and reports its own memcpy/memcmp
// calls between its worker threads. Silence only calls made from that
// library; races in our code, including the stand-in's handlers, still show.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}

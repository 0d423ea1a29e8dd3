// The client side of the transport benchmarks, against a running stand-in
// (tolvane-standin) whose port and CA file are given. The consumer
// credential comes from TN_API_CONSUMER_KEY/_SECRET, the access token from
// TN_STANDIN_TOKEN/_SECRET, as the stand-in was started with.
//
//   transport_bench upload PORT CA FILE NAME   one FileUploadOperation; prints
//                                             seconds, peak_rss_kib, md5 of the reply check
//   transport_bench put-headers PORT NAME      the URL and signed headers of that PUT,
//                                             one curl "-H" argument per line after the URL
//   transport_bench requests PORT CA COUNT     COUNT signed GETs through the shared queue;
//                                             prints seconds and cpu_seconds
//   transport_bench curl-config PORT COUNT CA  the same GETs as a curl config file
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "api/tq_api_manager.h"
#include "api/tq_api_request.h"
#include "api/tq_api_stored_token.h"
#include "client/oauth_signing.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/files/file_providers.h"
#include "platform/bundle_info.h"
#include "transport/upload/file_upload_operation.h"
#include "platform/allocator_tuning.h"

using namespace tolvane;

namespace {

constexpr const char* kDomain = "tolvane.localhost";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return value;
}

void configure(const std::string& port, const std::string& ca) {
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = kDomain;
    keys["TOLVANE_INSIDE_UPLOAD_HOST"] = std::string("upload.") + kDomain;
    keys["TOLVANE_INSIDE_COLLECTOR_HOST"] = std::string("collector.") + kDomain;
    keys["TOLVANE_INSIDE_PORT"] = port;
    if (!ca.empty()) keys["TOLVANE_CA_FILE"] = ca;
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(OAuthCredential{env("TN_API_CONSUMER_KEY"), env("TN_API_CONSUMER_SECRET")});
    OAuthCredential token{env("TN_STANDIN_TOKEN"), env("TN_STANDIN_TOKEN_SECRET")};
    TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRSS() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int upload(const std::string& port, const std::string& ca, const std::string& file, const std::string& name) {
    configure(port, ca);
    URLSessionConfiguration configuration;
    configuration.caFile = ca;
    auto session = std::make_shared<TNSDKSessionManager>(configuration, true);
    auto operation = FileUploadOperation::make(
        std::make_shared<PlainFileURLProvider>(file),
        std::make_shared<FixedUploadDestination>(UploadDestination::node("/api/v2/node/bench")), name, session, {},
        RunnableConditions(), TQAPI::UploadType::manual);
    std::promise<void> done;
    operation->setCompletionBlock([&] { done.set_value(); });
    auto start = std::chrono::steady_clock::now();
    operation->start();
    done.get_future().wait();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    auto result = operation->result();
    if (!result || !result->isSuccess()) {
        std::fprintf(stderr, "upload failed: %s\n", result ? result->error().description().c_str() : "cancelled");
        return 1;
    }
    std::printf("seconds %.3f\npeak_rss_kib %ld\n", elapsed.count(), peakRSS());
    return 0;
}

int putHeaders(const std::string& port, const std::string& name) {
    configure(port, "");
    auto built = TQAPI::makeUploadRequest(UploadDestination::node("/api/v2/node/bench"), name, TQAPI::UploadType::manual);
    if (!std::holds_alternative<URLRequest>(built)) return 1;
    const auto& request = std::get<URLRequest>(built);
    std::printf("%s\n", request.url.c_str());
    for (const auto& [header, value] : request.headers) std::printf("%s: %s\n", header.c_str(), value.c_str());
    return 0;
}

std::string requestURL(const std::string& port, int index) {
    return "https://api." + std::string(kDomain) + ":" + port + "/api/v2/standin/queue/bench-" + std::to_string(index);
}

int requests(const std::string& port, const std::string& ca, int count) {
    configure(port, ca);
    URLSessionConfiguration configuration;
    configuration.caFile = ca;
    auto queue = TQAPIManager::create(configuration);
    std::vector<TQAPIRequestPtr> all;
    for (int i = 0; i < count; ++i) {
        auto request = TQAPIRequest::create(requestURL(port, i), HTTPMethod::Get, TQAPI::storedToken());
        if (!request) return 1;
        all.push_back(request);
    }
    std::atomic<int> remaining{count};
    std::atomic<int> failures{0};
    std::promise<void> done;
    double cpuBefore = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    // Handed over, not kept: as with any caller, a request lives until its
    // reply has been delivered, so memory is reused rather than grown.
    for (auto& request : all) {
        queue->send(std::move(request), false, [&](const TQAPIResponsePtr& response) {
            if (!response || response->error()) ++failures;
            if (--remaining == 0) done.set_value();
        });
    }
    done.get_future().wait();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("seconds %.3f\ncpu_seconds %.3f\nfailures %d\n", elapsed.count(), cpuSeconds() - cpuBefore,
                failures.load());
    return failures.load() == 0 ? 0 : 1;
}

// A curl config file takes a quoted value with backslash escapes; the
// Authorization header is full of double quotes.
std::string configQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// One block per request, parted by "next": curl's header and transfer
// options hold for every later URL of the same block, so one shared block
// would send all earlier Authorization headers with each request.
int curlConfig(const std::string& port, int count, const std::string& ca) {
    configure(port, "");
    for (int i = 0; i < count; ++i) {
        URLRequest request;
        request.url = requestURL(port, i);
        request.httpMethod = "GET";
        if (!signRequest(request, TQAPI::storedToken())) return 1;
        if (i > 0) std::printf("next\n");
        std::printf("url = %s\noutput = \"/dev/null\"\ncacert = %s\nfail\nsilent\nshow-error\nheader = %s\n",
                    configQuoted(request.url).c_str(), configQuoted(ca).c_str(),
                    configQuoted("Authorization: " + *request.value("Authorization")).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the programs do, before any thread starts
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "upload" && argc == 6) return upload(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "put-headers" && argc == 4) return putHeaders(argv[2], argv[3]);
    if (mode == "requests" && argc == 5) return requests(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "curl-config" && argc == 5) return curlConfig(argv[2], std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: see the top of transport_bench.cpp\n");
    return 2;
}

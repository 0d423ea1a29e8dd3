// tolvane-standin: serves the stand-in service until killed. Prints the
// port and the CA file to trust. The consumer credential it accepts comes
// from TN_API_CONSUMER_KEY / TN_API_CONSUMER_SECRET in the environment.
//
//   tolvane-standin [directory-for-certificates]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "standin/routes_upload.h"
#include "standin/standin_server.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane::standin;
    std::filesystem::path directory = argc > 1 ? std::filesystem::path(argv[1])
                                               : std::filesystem::temp_directory_path() / "tolvane-standin";
    TLSFiles tls = makeTLSFiles(directory, "tolvane stand-in authority", standinDNSNames(), {"127.0.0.1"});
    StandinServer server(tls);
    const char* key = std::getenv("TN_API_CONSUMER_KEY");
    const char* secret = std::getenv("TN_API_CONSUMER_SECRET");
    if (key && secret) server.addConsumer(key, secret);
    // An access token known from the start, for clients outside the process.
    const char* token = std::getenv("TN_STANDIN_TOKEN");
    const char* tokenSecret = std::getenv("TN_STANDIN_TOKEN_SECRET");
    if (token && tokenSecret) server.addToken(token, tokenSecret);
    registerAllRoutes(server);
    // Benchmarks send gigabytes: hash and count them, keep nothing.
    if (std::getenv("TN_STANDIN_DISCARD_UPLOADS")) {
        if (auto uploads = uploadArea(server)) uploads->setKeepsFiles(false);
    }
    int port = server.start();
    if (port == 0) {
        std::cerr << "tolvane-standin: cannot listen\n";
        return 1;
    }
    std::cout << "port " << port << "\nca " << tls.caCertificate.string() << "\n" << std::flush;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    return 0;
}

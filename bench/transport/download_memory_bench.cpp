// Peak memory of one file download, against a running stand-in (port and
// CA file given): the body streams to its file, so a 1 GiB download should
// peak where a small one does. Run by bench/download_memory.sh.
//
//   download_memory_bench PORT CA BYTES DESTINATION
//       one FileDownloadOperation of BYTES bytes (the stand-in's
//       /standin/download/large/BYTES); prints ok, seconds and peak_rss_kib
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "client/tolvane_urls.h"
#include "platform/allocator_tuning.h"
#include "platform/bundle_info.h"
#include "transport/network/file_download_operation.h"

using namespace tolvane;

namespace {

long peakRSS() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the programs do, before any thread starts
    if (argc != 5) {
        std::fprintf(stderr, "usage: download_memory_bench PORT CA BYTES DESTINATION\n");
        return 2;
    }
    const std::string port = argv[1];
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_CA_FILE"] = argv[2];
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();

    const std::string url = "https://api.tolvane.localhost:" + port + "/standin/download/large/" + argv[3];
    auto operation = FileDownloadOperation::make(url, argv[4], "bench");
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    operation->setCompletionBlock([done] { done->set_value(); });
    const auto start = std::chrono::steady_clock::now();
    operation->start();
    finished.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const auto error = operation->error()) {
        std::fprintf(stderr, "download failed: %s\n", error->description().c_str());
        return 1;
    }
    std::printf("ok\nseconds %.3f\npeak_rss_kib %ld\n", seconds, peakRSS());
    return 0;
}

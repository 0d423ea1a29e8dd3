// The client side of bench/upload_queue_vs_curl.sh: uploads COUNT files
// (DIR/f0.bin ...) through the upload queue (three at a time, over the
// in-process background session) to a running stand-in, and prints the
// seconds it took. The consumer credential comes from
// TN_API_CONSUMER_KEY/_SECRET, the access token from TN_STANDIN_TOKEN/_SECRET.
//
//   upload_queue_bench PORT CA DIR COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "api/tq_api_stored_token.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "transport/network/application_power_manager.h"
#include "transport/queue/tq_uploading.h"
#include "platform/allocator_tuning.h"

using namespace tolvane;

namespace {

// Reads a required environment variable. A missing one is named on stderr and ends the whole
// process with exit status 2, so the bench never runs without its credentials.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return value;
}

// One upload for the queue: a fixed file whose size is read once, when the item is built, all
// going to the same destination.
class FileItem final : public TQUploadingItem {
public:
    FileItem(std::string identifier, std::filesystem::path file)
        : identifier_(std::move(identifier)), file_(std::move(file)),
          size_(static_cast<std::int64_t>(std::filesystem::file_size(file_))) {}
    std::string filename() const override { return identifier_ + ".bin"; }
    std::string destinationUri() const override { return "/api/v2/album/bench"; }
    std::string uploadIdentifier() const override { return identifier_; }
    std::optional<std::string> filePath() const override { return file_.string(); }
    std::int64_t fileSize() const override { return size_; }
    // The main loop reads the status while update writes it, so both take the same mutex.
    TQUploadingItemStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Only the status is kept; the second argument is ignored.
    void update(TQUploadingItemStatus status, std::optional<std::string>) override {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Reports success at once with no error, so each item needs no preparation before uploading.
    void prepare(PrepareCompletion completion) override { completion(true, std::nullopt); }

private:
    const std::string identifier_;
    const std::filesystem::path file_;
    const std::int64_t size_;
    mutable std::mutex mutex_;
    TQUploadingItemStatus status_ = TQUploadingItemStatus::queued;
};

// Lets the queue look items up by upload identifier; an unknown identifier gives null.
class Items final : public TQUploadingItemProvider {
public:
    std::shared_ptr<TQUploadingItem> item(const std::string& identifier) override {
        auto found = items.find(identifier);
        return found == items.end() ? nullptr : found->second;
    }
    std::map<std::string, std::shared_ptr<FileItem>> items;  // filled before the queue runs
};

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();  // as the programs do, before any thread starts
    if (argc != 5) {
        std::fprintf(stderr, "usage: upload_queue_bench PORT CA DIR COUNT\n");
        return 2;
    }
    const std::string port = argv[1];
    nlohmann::json keys = mainBundle().keys();
    keys["RUNTIME_ENVIRONMENT"] = "inside";
    keys["TOLVANE_INSIDE_DOMAIN"] = "tolvane.localhost";
    keys["TOLVANE_INSIDE_UPLOAD_HOST"] = "upload.tolvane.localhost";
    keys["TOLVANE_INSIDE_PORT"] = port;
    keys["TOLVANE_CA_FILE"] = argv[2];
    setMainBundle(BundleInfo(keys));
    TolvaneURLs::reloadForTesting();
    TolvaneSDK::setClientCredential(OAuthCredential{env("TN_API_CONSUMER_KEY"), env("TN_API_CONSUMER_SECRET")});
    OAuthCredential token{env("TN_STANDIN_TOKEN"), env("TN_STANDIN_TOKEN_SECRET")};
    TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
    // Adopting this thread is what lets runPending below run the main queue's work here.
    mainQueue().adoptCurrentThread();

    auto provider = std::make_shared<Items>();
    std::vector<std::shared_ptr<TQUploadingItem>> all;
    // atoi gives 0 for text that is not a number. With COUNT 0, no items are made and the loop
    // below breaks on its first pass, since 0 finished equals 0.
    const int count = std::atoi(argv[4]);
    // Identifiers match the files: for i = 2 the identifier is "f2", the file is DIR/f2.bin and
    // the upload's filename is "f2.bin".
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<FileItem>("f" + std::to_string(i),
                                               std::filesystem::path(argv[3]) / ("f" + std::to_string(i) + ".bin"));
        provider->items[item->uploadIdentifier()] = item;
        all.push_back(item);
    }
    // Reachability is set by hand to wifi instead of being observed.
    auto network = std::make_shared<NetworkManager>(
        std::make_shared<ManualNetworkReachability>(ReachabilityConnection::wifi),
        std::make_shared<ApplicationPowerManager>());
    auto queue = TQUploading::make();
    // The provider and network are handed over before any item is added.
    queue->configure(provider, network);

    // The clock starts only after the items and queue are built, so their setup is not timed.
    const auto start = std::chrono::steady_clock::now();
    queue->add(all);
    bool failed = false;
    // Each pass runs pending main-queue work, then counts finished items. An item in error makes
    // the exit status 1, but the loop still waits until every item has finished.
    while (true) {
        mainQueue().runPending();
        int finished = 0;
        for (const auto& item : all) {
            if (isFinished(item->status())) ++finished;
            if (item->status() == TQUploadingItemStatus::error) failed = true;
        }
        if (finished == count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.3f\n", seconds);
    // Queue and network are released before a last runPending, so any main-queue work their
    // release leaves still runs.
    queue.reset();
    network.reset();
    mainQueue().runPending();
    return failed ? 1 : 0;
}

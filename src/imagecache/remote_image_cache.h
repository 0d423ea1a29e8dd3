#pragma once
// Pictures from the service's addresses (the account's avatar) for display.
// Simultaneous requests for one URL make one download; every caller's
// completion runs on the main thread, once, in the order of the calls.
// Pictures from successful replies are kept in memory (12 MiB) and in a
// folder of their own under the user's cache directory (100 MiB), and later
// requests are answered from there without the network.
//
// Requests carry the user agent; only those to the service's own hosts are
// signed with the signed-in account's token (an address on another host
// never sees it). An error page or a failed reply is never kept, so the next
// request tries again.
//
//   TNRemoteImageCache::shared().getImage(url, [](auto image, auto error) { ... });

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/client_error.h"
#include "client/session_manager.h"
#include "core/cache/disk_data_cache.h"
#include "core/oauth_credential.h"
#include "imagecache/memory_image_store.h"
#include "imagecache/remote_image.h"
#include "platform/executor.h"

namespace tolvane {

class TNRemoteImageCache {
public:
    using Completion = std::function<void(std::optional<RemoteImage>, std::optional<ClientError>)>;
    using TokenSource = std::function<std::optional<OAuthCredential>()>;

    static constexpr std::uint64_t kMemoryCapacity = 12'582'912;   // 12 MiB
    static constexpr std::uint64_t kDiskCapacity = 104'857'600;    // 100 MiB
    static constexpr const char* kFolderName = "TNRemoteImageCache";
    static constexpr double kRequestTimeoutSeconds = 30;
    // A picture larger than this is refused mid-transfer (avatars are small).
    static constexpr std::int64_t kMaximumImageBytes = 16LL * 1024 * 1024;

    struct Options {
        std::filesystem::path folder;  // the disk cache's folder (made when missing)
        URLSessionConfiguration session = URLSessionConfiguration::defaultConfiguration();
        std::uint64_t memoryCapacity = kMemoryCapacity;
        std::uint64_t diskCapacity = kDiskCapacity;
        TokenSource token;  // none: TQNetworking::token()
    };

    // The process's instance, in appCacheDir()/TNRemoteImageCache; never destroyed.
    static TNRemoteImageCache& shared();

    explicit TNRemoteImageCache(Options options);
    // Cancels downloads in flight (their callers get the cancellation).
    ~TNRemoteImageCache();
    TNRemoteImageCache(const TNRemoteImageCache&) = delete;
    TNRemoteImageCache& operator=(const TNRemoteImageCache&) = delete;

    // Any thread; returns at once. A URL that is not https gets a badURL
    // error without a request.
    void getImage(std::string url, Completion completion);

    // Tests: waits until the cache's queue and the disk writes are idle.
    void flushForTesting();

private:
    void loadImage(const std::string& url, Completion completion);  // on queue_
    void finishDownload(const std::string& url, SessionResponse& response);  // on queue_
    std::shared_ptr<const std::string> cachedData(const std::string& url);   // on queue_
    static void deliver(std::optional<RemoteImage> image, std::optional<ClientError> error,
                        std::vector<Completion> completions);

    TokenSource token_;
    SerialExecutor queue_{"TNRemoteImageCache"};
    // Touched only on queue_.
    MemoryImageStore memory_;
    std::unique_ptr<DiskDataCache> disk_;  // null when the folder cannot be made
    std::unordered_map<std::string, std::vector<Completion>> downloadQueue_;
    // Last, so it goes first: its handlers still reach queue_ and the stores.
    std::unique_ptr<TNSDKSessionManager> session_;
};

}  // namespace tolvane

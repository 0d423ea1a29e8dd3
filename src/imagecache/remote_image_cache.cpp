#include "imagecache/remote_image_cache.h"

#include <fstream>
#include <system_error>

#include "client/oauth_signing.h"
#include "client/service_host.h"
#include "client/url_text.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "core/user_agent.h"
#include "platform/app_paths.h"
#include "platform/main_queue.h"

namespace tolvane {

namespace {

// The body of a file the disk cache holds, or null when it cannot be read
// whole or is larger than any picture the cache takes in.
std::shared_ptr<const std::string> readCacheFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > static_cast<std::uintmax_t>(TNRemoteImageCache::kMaximumImageBytes))
        return nullptr;
    std::ifstream stream(file, std::ios::binary);
    auto data = std::make_shared<std::string>(size, '\0');
    if (!stream.read(data->data(), static_cast<std::streamsize>(size))) return nullptr;
    return data;
}

bool isAcceptableURL(const std::string& url) {
    if (url.size() > 8192 || !isSafeHeaderText(url)) return false;
    const auto parts = urlParts(url);
    return parts && parts->scheme == "https" && !parts->host.empty();
}

}  // namespace

TNRemoteImageCache& TNRemoteImageCache::shared() {
    // Threads of the session may still run while the process exits.
    static auto* instance = [] {
        Options options;
        options.folder = appCacheDir() / kFolderName;
        return new TNRemoteImageCache(std::move(options));
    }();
    return *instance;
}

TNRemoteImageCache::TNRemoteImageCache(Options options)
    : token_(options.token ? std::move(options.token) : TokenSource(&TQNetworking::token)),
      memory_(options.memoryCapacity) {
    if (const auto error = createPrivateDirectories(options.folder)) {
        TNLogger::shared().error(LogSystem::network, "remote image cache has no disk folder: {}", error.message());
    } else {
        disk_ = std::make_unique<DiskDataCache>(options.folder, options.diskCapacity);
    }
    options.session.maximumResponseBodyBytes = kMaximumImageBytes;
    session_ = std::make_unique<TNSDKSessionManager>(std::move(options.session), true);
}

TNRemoteImageCache::~TNRemoteImageCache() {
    session_.reset();      // cancelled downloads post their endings to queue_
    queue_.sync([] {});    // ... which run before the stores go
    if (disk_) disk_->flushAll();
}

void TNRemoteImageCache::getImage(std::string url, Completion completion) {
    queue_.async([this, url = std::move(url), completion = std::move(completion)]() mutable {
        loadImage(url, std::move(completion));
    });
}

void TNRemoteImageCache::flushForTesting() {
    queue_.sync([] {});
    if (disk_) disk_->flushAll();
}

std::shared_ptr<const std::string> TNRemoteImageCache::cachedData(const std::string& url) {
    if (auto data = memory_.find(url)) return data;
    if (!disk_ || !disk_->contains(url)) return nullptr;
    disk_->flush(url);
    const auto file = disk_->url(url);
    auto data = file ? readCacheFile(*file) : nullptr;
    if (data) memory_.store(url, data);
    return data;
}

void TNRemoteImageCache::loadImage(const std::string& url, Completion completion) {
    if (!isAcceptableURL(url)) {
        TNLogger::shared().error(LogSystem::network, "remote image cache refused a URL that is not https");
        deliver(std::nullopt, ClientError::url(URLErrorCode::badURL, "The image address is not an https URL."),
                {std::move(completion)});
        return;
    }
    // Only pictures are kept, so whatever is cached is answered at once,
    // whatever its age.
    if (auto data = cachedData(url)) {
        deliver(imageFromData(std::move(data)), std::nullopt, {std::move(completion)});
        return;
    }
    if (auto waiting = downloadQueue_.find(url); waiting != downloadQueue_.end()) {
        waiting->second.push_back(std::move(completion));
        return;
    }
    downloadQueue_[url].push_back(std::move(completion));

    URLRequest request;
    request.url = url;
    request.timeoutInterval = kRequestTimeoutSeconds;
    if (auto userAgent = TQNetworking::userAgent(); !userAgent.empty()) request.setValue(userAgent, "User-Agent");
    if (isServiceURL(url)) {
        if (auto token = token_()) signRequest(request, token);
    }
    auto task = session_->dataTask(std::move(request), "TNRemoteImageCache", [this, url](SessionResponse& response) {
        auto shared = std::make_shared<SessionResponse>(std::move(response));
        queue_.async([this, url, shared] { finishDownload(url, *shared); });
    });
    if (task) task->resume();
}

void TNRemoteImageCache::finishDownload(const std::string& url, SessionResponse& response) {
    auto waiting = downloadQueue_.extract(url);
    if (waiting.empty()) return;
    std::vector<Completion> completions = std::move(waiting.mapped());

    if (response.error) {
        deliver(std::nullopt, response.error, std::move(completions));
        return;
    }
    const long status = response.urlResponse ? response.urlResponse->statusCode : 0;
    auto data = std::make_shared<const std::string>(response.responseData.value_or(std::string()));
    auto image = imageFromData(data);
    // Only a picture from a successful reply is kept: an error page stored
    // under the URL would answer every later request with no image.
    if (image && status >= 200 && status < 300) {
        memory_.store(url, data);
        if (disk_) disk_->store(*data, url);
    } else {
        TNLogger::shared().info(LogSystem::network, "remote image reply not kept (status {}, {} bytes)", status,
                                data->size());
        if (status < 200 || status >= 300) image.reset();
    }
    deliver(std::move(image), std::nullopt, std::move(completions));
}

void TNRemoteImageCache::deliver(std::optional<RemoteImage> image, std::optional<ClientError> error,
                                 std::vector<Completion> completions) {
    // One main-thread task runs the completions in the order of the calls;
    // the cache's queue never waits for the main thread.
    mainQueue().async([image = std::move(image), error = std::move(error), completions = std::move(completions)] {
        for (const auto& completion : completions)
            if (completion) completion(image, error);
    });
}

}  // namespace tolvane

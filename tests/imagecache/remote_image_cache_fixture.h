#pragma once
// A remote image cache of its own (temporary folder, the stand-in's
// authority, a token the stand-in knows) and helpers that wait on the main
// queue for its answers.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/user_agent.h"
#include "imagecache/remote_image_cache.h"
#include "platform/main_queue.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::test {

// caller lets a test match an answer to its request, since every request appends to the same
// vector.
struct ImageAnswer {
    int caller = 0;
    std::optional<RemoteImage> image;
    std::optional<ClientError> error;
    bool onMainThread = false;
};

class RemoteImageCacheTest : public StandinTest {
protected:
    void SetUp() override {
        // Main-queue work is run by this thread when runUntil pumps the queue, so the answers
        // arrive here.
        mainQueue().adoptCurrentThread();
        // The previous token is kept so TearDown can restore it and the test token does not reach
        // other tests in the process.
        previousProductToken_ = TQNetworking::productToken();
        TQNetworking::setProductToken("TolvaneTest/1.0-1");
    }
    void TearDown() override { TQNetworking::setProductToken(previousProductToken_); }

    std::unique_ptr<TNRemoteImageCache> makeCache(std::optional<OAuthCredential> token) {
        TNRemoteImageCache::Options options;
        options.folder = folder.path() / TNRemoteImageCache::kFolderName;
        options.session = standin.sessionConfiguration();
        // The token is copied into the callable the cache asks for credentials; std::nullopt means
        // signed out.
        options.token = [token] { return token; };
        return std::make_unique<TNRemoteImageCache>(std::move(options));
    }

    void request(TNRemoteImageCache& cache, const std::string& url, int caller) {
        cache.getImage(url, [this, caller](std::optional<RemoteImage> image, std::optional<ClientError> error) {
            // isMainThread() is recorded when the callback runs, so tests can check where answers
            // were delivered.
            answers.push_back({caller, std::move(image), std::move(error), isMainThread()});
        });
    }

    bool waitForAnswers(std::size_t count) {
        // This returns false after 20 seconds, and callers turn that into an ASSERT failure before
        // they index answers.
        return mainQueue().runUntil([&] { return answers.size() >= count; }, std::chrono::seconds(20));
    }

    std::string imageURL(const std::string& name) const { return standin.apiURL("/standin/image/" + name); }

    TempDir folder;
    std::vector<ImageAnswer> answers;

private:
    std::optional<std::string> previousProductToken_;
};

}  // namespace tolvane::test

// An upload's idle limit counts what its host acknowledged. On a slow link
// the connection's buffers take the rest of a photo long before the link has
// carried it: an upload still being carried is not idle and is sent once,
// whole; an upload its host stopped taking is given up after the limit.
// The limit here is the request's own few seconds (the service's uploads
// have minutes), so the connection's buffers hold far more than the link
// carries in that time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "client/oauth_signing.h"
#include "client/session_manager.h"
#include "client/tolvane_urls.h"
#include "core/files/md5_digest.h"
#include "standin/routes_upload.h"
#include "support/slow_uplink.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

constexpr double kIdleLimitSeconds = 3;

class SessionIdleLimitTest : public StandinTest {
protected:
    // Bytes that do not compress, as a photo's.
    std::filesystem::path writePhoto(const std::string& name, std::size_t size) {
        const auto path = directory / name;
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A PUT of `name` to the upload host as the upload roads send one, with
    // the request's own idle limit.
    URLRequest uploadRequest(const std::string& name) {
        URLRequest request;
        request.url = TolvaneURLs::uploadBase() + "/" + name;
        request.httpMethod = "PUT";
        request.timeoutInterval = kIdleLimitSeconds;
        request.setValue(name, "X-Tolv-FileName");
        request.setValue("application/octet-stream", "Content-Type");
        EXPECT_TRUE(signRequest(request, standin.issueToken()));
        return request;
    }

    // Sends the file on a session closing abortively, as the upload roads'
    // does, and waits for the reply.
    SessionResponse send(const URLRequest& request, const std::filesystem::path& file) {
        auto configuration = standin.sessionConfiguration();
        configuration.abortiveClose = true;
        TNSDKSessionManager session(configuration, true, SessionHandlerThread::networkThread);
        auto ended = std::make_shared<std::promise<SessionResponse>>();
        auto future = ended->get_future();
        auto task = session.uploadTask(
            request, file, "photo", [ended](SessionResponse& response) { ended->set_value(std::move(response)); },
            [](std::int64_t, std::int64_t, std::int64_t) {});
        EXPECT_TRUE(task);
        if (task && future.wait_for(150s) != std::future_status::ready) {
            ADD_FAILURE() << "the upload never ended";
            task->cancel();
        }
        return future.get();
    }

    TempDir directory;
    std::shared_ptr<standin::UploadArea> host = standin::uploadArea(standin.server());
};

// A photo of 1 MB over a link of 40 kB/s: about 25 s on the link, nearly all
// of it taken by the connection's buffers in the first second, then many
// seconds with nothing more written while the link still carries it. The
// link's own queue is short, so the reply follows the body's last byte well
// inside the limit.
TEST_F(SessionIdleLimitTest, AnUploadTheLinkStillCarriesIsSentOnceWhole) {
    SlowUplink uplink(standin.port(), 40'000, 4'000);
    ASSERT_GT(uplink.port(), 0);
    uplink.aimPrograms();
    const auto photo = writePhoto("carried.jpg", 1'000'000);

    const auto response = send(uploadRequest("carried.jpg"), photo);

    EXPECT_FALSE(response.error) << response.error->description();
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    const auto received = host->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].complete);
    EXPECT_EQ(received[0].byteCount, std::filesystem::file_size(photo));
    EXPECT_EQ(received[0].md5, md5HexDigest(photo));
    EXPECT_GE(uplink.bytesCarried(), std::filesystem::file_size(photo));
}

// The host stops reading after 100 kB: its buffers fill, nothing more is
// acknowledged, and the upload ends after the limit instead of waiting for
// ever, as one whose host stopped taking it (its window closed), not as a
// link that went quiet.
TEST_F(SessionIdleLimitTest, AnUploadItsHostStoppedTakingIsGivenUpAsSuch) {
    const auto photo = writePhoto("stalled.jpg", 4'000'000);
    host->script("stalled.jpg", standin::UploadScript::stallAfterBytes(100'000));

    const auto response = send(uploadRequest("stalled.jpg"), photo);
    host->dropStalled();

    ASSERT_TRUE(response.error);
    EXPECT_TRUE(response.error->is(URLErrorCode::hostStoppedTaking)) << response.error->description();
    EXPECT_EQ(host->completeCount(), 0u);
}

}  // namespace
}  // namespace tolvane::test

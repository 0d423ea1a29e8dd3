// A session spread over several network threads (as the upload session is):
// transfers under way at once each get a thread of their own, and each
// thread keeps its connection for the transfers after it, so spreading them
// costs no handshakes.
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/oauth_signing.h"
#include "client/session_manager.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using standin::Auth;
using standin::Fault;
using standin::RecordedRequest;
using standin::Reply;
using standin::RouteMatch;

constexpr std::size_t kThreads = 4;

class SessionNetworkThreadsTest : public test::StandinTest {
protected:
    void SetUp() override {
        test::StandinTest::SetUp();
        standin.server().addRoute("PUT", "/upload", Auth::token, [](const RecordedRequest&, const RouteMatch&) {
            return Reply::json(200, {{"stat", "ok"}});
        });
        file = directory / "photo.jpg";
        std::ofstream(file, std::ios::binary) << std::string(512 * 1024, 'p');
        token = standin.issueToken();
    }

    URLSessionConfiguration configuration(std::size_t threads) const {
        auto configuration = standin.sessionConfiguration();
        configuration.networkThreads = threads;
        return configuration;
    }

    URLRequest uploadRequest() const {
        URLRequest request;
        request.url = standin.hostURL("upload", "/upload");
        request.httpMethod = "PUT";
        EXPECT_TRUE(signRequest(request, token));
        return request;
    }

    // Starts `count` uploads at once and waits (bounded) for every reply;
    // `threads` gathers where their handlers ran, `opened` the connections
    // they made.
    void uploadAtOnce(TNSDKSessionManager& session, std::size_t count, std::set<std::thread::id>& threads,
                      long& opened) {
        std::mutex mutex;
        std::vector<std::promise<void>> done(count);
        std::vector<std::shared_ptr<TNSessionTask>> tasks;
        for (std::size_t i = 0; i < count; ++i) {
            tasks.push_back(session.uploadTask(
                uploadRequest(), file, "upload",
                [&, i](const SessionResponse& response) {
                    {
                        std::lock_guard lock(mutex);
                        threads.insert(std::this_thread::get_id());
                        EXPECT_FALSE(response.error) << response.error->description();
                        EXPECT_TRUE(response.metrics);
                        if (response.metrics) opened += response.metrics->connectionsOpened;
                    }
                    done[i].set_value();
                },
                nullptr));
            ASSERT_TRUE(tasks.back());
        }
        for (auto& promise : done) {
            ASSERT_EQ(promise.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        }
    }

    test::TempDir directory;
    std::filesystem::path file;
    OAuthCredential token;
};

// Four uploads held at the service together, then answered: one network
// thread would send all four bodies in turns (a new one waiting for the
// others' turn before its request goes out) and hear every reply.
TEST_F(SessionNetworkThreadsTest, UploadsUnderWayAtOnceEachHaveANetworkThreadOfTheirOwn) {
    standin.server().setFault("/upload", Fault::holdUntilReleased());
    TNSDKSessionManager session(configuration(kThreads), true, SessionHandlerThread::networkThread);
    std::set<std::thread::id> threads;
    long opened = 0;
    std::thread releaser([&] {
        EXPECT_TRUE(standin.server().waitForHeld(kThreads));
        standin.server().releaseHeld();
    });
    uploadAtOnce(session, kThreads, threads, opened);
    releaser.join();
    EXPECT_EQ(threads.size(), kThreads);
    EXPECT_EQ(session.configuration().networkThreads, kThreads);
}

// Uploads one after another all go to the first thread, over its one
// connection: a thread chosen in turn would open a connection (a TLS
// handshake) on each thread for nothing.
TEST_F(SessionNetworkThreadsTest, UploadsOneAfterAnotherShareOneThreadAndOneConnection) {
    TNSDKSessionManager session(configuration(kThreads), true, SessionHandlerThread::networkThread);
    std::set<std::thread::id> threads;
    long opened = 0;
    for (int i = 0; i < 6; ++i) uploadAtOnce(session, 1, threads, opened);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(opened, 1);
}

// Rounds of four uploads at once: each thread makes one connection, at the
// first round, and keeps it for the rounds after it.
TEST_F(SessionNetworkThreadsTest, EachThreadKeepsItsConnectionForTheUploadsAfterIt) {
    TNSDKSessionManager session(configuration(kThreads), true, SessionHandlerThread::networkThread);
    std::set<std::thread::id> threads;
    long opened = 0;
    for (int round = 0; round < 3; ++round) {
        standin.server().setFault("/upload", Fault::holdUntilReleased());
        std::thread releaser([&] {
            EXPECT_TRUE(standin.server().waitForHeld(kThreads));
            standin.server().clearFaults();
            standin.server().releaseHeld();
        });
        uploadAtOnce(session, kThreads, threads, opened);
        releaser.join();
    }
    EXPECT_EQ(threads.size(), kThreads);
    EXPECT_LE(opened, static_cast<long>(kThreads));
    EXPECT_GE(opened, 1);
}

// Handlers on a serial executor are ordered among all of a session's
// tasks: such a session keeps one network thread whatever it is asked.
TEST_F(SessionNetworkThreadsTest, ASessionWithADelegateExecutorKeepsOneNetworkThread) {
    TNSDKSessionManager session(configuration(kThreads), true, SessionHandlerThread::delegateExecutor);
    EXPECT_EQ(session.configuration().networkThreads, 1u);
}

}  // namespace
}  // namespace tolvane

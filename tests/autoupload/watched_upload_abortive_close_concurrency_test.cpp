// A watched file's transfer stopped mid-body closes its connection
// abortively, on the session the manager makes for itself as the
// application's does: what the connection's buffers still held goes with
// it instead of reaching the service behind the program's back. The
// connection is read off this process's own sockets; the stand-in cannot
// tell a graceful close from an abortive one here, since a close with its
// unread session tickets in the buffers resets the connection either way.

#include <gtest/gtest.h>

#include <algorithm>

#include "autoupload/auto_upload_manager_fixture.h"
#include "support/connection_lingering.h"

namespace tolvane {
namespace watched_upload_abortive_close {
namespace {

using test::abortiveConnectionsTo;

class WatchedUploadAbortiveClose : public test::AutoUploadManagerTest {
protected:
    // This process's connections to the stand-in that close abortively; the
    // API's close as usual, so the count is the upload connections'.
    long abortiveConnections() {
        const auto connections = abortiveConnectionsTo(standin.port());
        return std::count(connections.begin(), connections.end(), true);
    }
};

TEST_F(WatchedUploadAbortiveClose, APausedTransfersConnectionClosesAbortively) {
    ownUploadSession = true;
    writeFile("held.jpg", std::string(64 * 1024, 'h'));
    host->script("held.jpg", standin::UploadScript::stallAfterBytes(1024));
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(abortiveConnections(), 1) << "the transfer's connection would close gracefully";

    manager->setPause(UploadPause::userRequested());
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningFileCount() == 0; }, std::chrono::seconds(30)));
    // Stopped mid-body, its connection is closed, not kept for the next one.
    EXPECT_EQ(abortiveConnections(), 0);
    host->releaseStalled();
    EXPECT_FALSE(recordOf(watched / "held.jpg")->isUploaded());
}

}  // namespace
}  // namespace watched_upload_abortive_close
}  // namespace tolvane

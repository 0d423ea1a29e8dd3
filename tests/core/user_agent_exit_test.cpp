// Request threads read the user-agent text while they build requests, and
// some may still do so while the process exits and static objects are
// destroyed: the cached texts must stay readable to the very end.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/user_agent.h"
#include "support/child_process.h"

namespace tolvane {
namespace {

// Run only as a child (see below): exits while another thread keeps reading.
TEST(UserAgentAtExit, DISABLED_ChildExitsWhileAThreadReadsTheUserAgent) {
    TQNetworking::setProductToken("Tolvane/1.0-100");
    static std::atomic<bool> reading{false};
    std::thread([] {
        for (;;) {
            if (!TQNetworking::userAgent().empty() && !TQNetworking::webViewUserAgent().empty()) reading = true;
        }
    }).detach();
    while (!reading) std::this_thread::yield();
    std::printf("reader running\n");
    std::fflush(stdout);
    std::exit(0);
}

TEST(UserAgentAtExit, ThreadsMayReadTheUserAgentWhileTheProcessExits) {
    auto child = test::runTestInChild("UserAgentAtExit.DISABLED_ChildExitsWhileAThreadReadsTheUserAgent", {});
    EXPECT_NE(child.output.find("reader running"), std::string::npos) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace
}  // namespace tolvane

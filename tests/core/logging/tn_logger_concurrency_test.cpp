// Runs under ThreadSanitizer too (label "concurrency").
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "core/user_agent.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Runs two concurrency tests. In the first, eight threads each log 200 messages under three
// category names into a temporary log folder; afterwards every line of tolvane.log must parse, and
// all 1600 distinct messages must be there. In the second, a reader thread keeps reading the user
// agent while the main thread sets 200 product tokens in turn; the reader must never see a
// non-empty agent that fails to begin with "App/", and the last token must win.
TEST(TNLoggerConcurrencyTest, MessagesFromManyThreadsAllArriveWhole) {
    test::TempDir dir;
    setSystemLogFolderForTesting(dir.path());
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread also names categories of its own, so the table of
            // category loggers grows while others write.
            const LoggingSystem category{"Concurrency " + std::to_string(t % 3)};
            for (int i = 0; i < kMessages; ++i) TNLogger::shared().info(category, "thread {} message {}", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    TNLogger::shared().flush();

    // A set of distinct messages reaching 1600 means no line was lost, merged with another or cut.
    std::set<std::string> messages;
    std::ifstream in(dir / "tolvane.log");
    for (std::string line; std::getline(in, line);) {
        const auto entry = parseSystemLogLine(line);
        ASSERT_TRUE(entry) << line;
        messages.insert(entry->message);
    }
    EXPECT_EQ(messages.size(), std::size_t{kThreads} * kMessages);
    EXPECT_TRUE(messages.count("thread 7 message 199"));
    setSystemLogFolderForTesting(std::nullopt);
}

TEST(UserAgentConcurrencyTest, ReadersSeeAMatchingPairWhileTheTokenChanges) {
    // The reader accepts an empty agent, the state right after this reset; any other agent must
    // begin with an "App/" token.
    TQNetworking::resetUserAgentForTesting();
    std::atomic<bool> stop{false};
    std::atomic<bool> mismatched{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string plain = TQNetworking::userAgent();
            if (!plain.empty() && plain.find("App/") != 0) mismatched = true;
        }
    });
    for (int i = 0; i < 200; ++i) TQNetworking::setProductToken("App/" + std::to_string(i));
    stop = true;
    reader.join();
    EXPECT_FALSE(mismatched);
    EXPECT_EQ(TQNetworking::productToken(), "App/199");
    // The final agent is the last token followed by a space and an opening parenthesis.
    EXPECT_EQ(TQNetworking::userAgent().rfind("App/199 (", 0), 0u);
    TQNetworking::resetUserAgentForTesting();
}

}  // namespace
}  // namespace tolvane

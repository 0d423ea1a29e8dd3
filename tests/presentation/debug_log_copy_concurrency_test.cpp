// The debug-log copy reads the log on a thread of its own and answers on
// the main queue; several copies at once each get their text, and the
// main thread never waits for the log.
#include "presentation/app_menu/app_menu_commands.h"

#include <gtest/gtest.h>

#include "core/logging/log_system.h"
#include "platform/main_queue.h"

namespace tolvane {
namespace {

TEST(DebugLogCopyConcurrency, EachCopyAnswersOnTheMainQueueWithTheLoggedLines) {
    mainQueue().adoptCurrentThread();
    TNLogger::shared().info(LogSystem::uploadManager, "copy concurrency marker 51c2");
    constexpr int copies = 4;
    std::vector<std::string> texts;
    bool everyAnswerOnMain = true;
    for (int i = 0; i < copies; ++i) {
        copyDebugLogsAsync([&](std::string text) {
            everyAnswerOnMain = everyAnswerOnMain && isMainThread();
            texts.push_back(std::move(text));
        });
        // Logging goes on while the copies read.
        TNLogger::shared().info(LogSystem::app, "written meanwhile {}", i);
    }
    EXPECT_TRUE(texts.empty()) << "nothing answered before the main queue ran";
    ASSERT_TRUE(mainQueue().runUntil([&] { return texts.size() == copies; }, std::chrono::seconds(60)));
    EXPECT_TRUE(everyAnswerOnMain);
    for (const auto& text : texts) {
        EXPECT_NE(text.find(" +0000 copy concurrency marker 51c2"), std::string::npos) << text.substr(0, 300);
    }
}

}  // namespace
}  // namespace tolvane

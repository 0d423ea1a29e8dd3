// What a reply that does not decode leaves in the log: its start and its
// size, never the whole reply.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/tq_api_response_object.h"
#include "core/logging/log_excerpt.h"
#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

class FailedDecodeLogTest : public ::testing::Test {
protected:
    FailedDecodeLogTest() {
        // An earlier test's queued lines stay out of this folder.
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(dir_.path());
    }
    ~FailedDecodeLogTest() override {
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(std::nullopt);
    }

    std::vector<std::string> errors() const {
        TNLogger::shared().flush();
        std::vector<std::string> messages;
        std::ifstream in(dir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == LogLevel::error) messages.push_back(entry->message);
        }
        return messages;
    }

private:
    test::TempDir dir_;
};

TEST_F(FailedDecodeLogTest, AHugeReplyThatDoesNotDecodeLogsItsStartAndSize) {
    if (systemLogUsesJournal()) GTEST_SKIP() << "entries go to the journal here";
    // A node without "Uri", padded to 2 MB.
    const std::string pad(2 * 1024 * 1024, 'x');
    const std::string text = R"({"Name": "Trip", "Pad": ")" + pad + R"("})";
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseNode>(std::string_view(text)));
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseNode>(nlohmann::json::parse(text)));
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        EXPECT_LT(message.size(), kLogExcerptBytes + 100);
        EXPECT_NE(message.find("Trip"), std::string::npos) << message.substr(0, 200);
    }
    EXPECT_NE(messages[0].find("(" + std::to_string(text.size()) + " bytes)"), std::string::npos);
}

TEST(LogExcerptTest, ShortTextsStayWholeLongOnesAreCutOnACharacterBoundary) {
    EXPECT_EQ(logExcerpt("short"), "short");
    EXPECT_EQ(logExcerpt(std::string(10, 'a'), 10), std::string(10, 'a'));
    EXPECT_EQ(logExcerpt(std::string(11, 'a'), 10), std::string(10, 'a') + "... (11 bytes)");
    // "é" is two bytes; a cut at 4 would split the second one.
    EXPECT_EQ(logExcerpt("aaaéé", 4), "aaa... (7 bytes)");
    EXPECT_EQ(jsonLogExcerpt(nlohmann::json{{"a", std::string(50, 'b')}}, 8), "{\"a\":\"bb... (58 bytes)");
}

}  // namespace
}  // namespace tolvane

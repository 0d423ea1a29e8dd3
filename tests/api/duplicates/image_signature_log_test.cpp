// The error lines a failed duplicate check leaves in the log: support reads
// them to tell which file failed and why.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_logging.h"
#include "api/duplicates/image_signature_reply.h"
#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Each test gets its own temporary log folder, and the default folder comes back afterwards, so
// apiErrors sees only lines written during that test.
class ImageSignatureLogTest : public ::testing::Test {
protected:
    ImageSignatureLogTest() {
        // An earlier test's queued lines stay out of this folder.
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(dir_.path());
    }
    // Flushing before the folder override is cleared makes lines still queued by this test land in
    // the temporary folder, not the default one.
    ~ImageSignatureLogTest() override {
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(std::nullopt);
    }

    // Messages written at error level in the API category.
    std::vector<std::string> apiErrors() const {
        // Lines are queued, so without this flush the file could lack lines that were just logged.
        TNLogger::shared().flush();
        std::vector<std::string> messages;
        std::ifstream in(dir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            // Lines that parseSystemLogLine cannot read are skipped, as are lines from other
            // levels or categories.
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == LogLevel::error && entry->category == APILogging::tqapi.categoryName) {
                messages.push_back(entry->message);
            }
        }
        return messages;
    }

    // "Code" is copied into responseCode only when it is a number, so a body such as the d.jpg one
    // leaves responseCode unset.
    static ImageSignatureReply reply(const char* body) {
        ImageSignatureReply reply;
        reply.json = std::make_shared<const json>(json::parse(body));
        if (auto code = reply.json->find("Code"); code != reply.json->end() && code->is_number()) {
            reply.responseCode = code->get<long long>();
        }
        return reply;
    }

private:
    test::TempDir dir_;
};

TEST_F(ImageSignatureLogTest, EachFailureNamesTheFileAndTheReason) {
    // The test reads the log file, so it cannot see entries sent to the system journal and skips.
    if (systemLogUsesJournal()) GTEST_SKIP() << "entries go to the journal here";
    // A reply carrying a transport error: its line ends with error text, so the check below
    // matches only the fixed prefix.
    ImageSignatureReply transport;
    transport.error = TQError(TQAPIErrorType::sessionError);
    parseImageSignatureReply(transport, "f1", "a.jpg");
    // A default reply has no JSON, which gives the "No JSON in response" line.
    parseImageSignatureReply(ImageSignatureReply{}, "f1", "b.jpg");
    parseImageSignatureReply(reply(R"({"Code": 500})"), "f1", "c.jpg");
    parseImageSignatureReply(reply(R"({"Message": "Ok"})"), "f1", "d.jpg");
    parseImageSignatureReply(reply(R"({"Code": 404, "Message": "Invalid SearchScopeURI"})"), "f1", "e.jpg");
    parseImageSignatureReply(reply(R"({"Code": 500, "Message": "Oops"})"), "f1", "f.jpg");
    // Reply-shape problems of a 200 reply leave no line.
    parseImageSignatureReply(reply(R"({"Code": 200, "Message": "Ok", "Response": {}})"), "f1", "g.jpg");

    // Seven replies are parsed but the 200 reply for g.jpg logs nothing, so six lines are
    // expected, in the order of the calls.
    const auto messages = apiErrors();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_TRUE(messages[0].starts_with("Failed duplicate check for [a.jpg]. Encountered error: ")) << messages[0];
    EXPECT_EQ(messages[1], "Failed duplicate check for [b.jpg]. No JSON in response.");
    EXPECT_EQ(messages[2], "Failed duplicate check for [c.jpg]. Missing response message.");
    EXPECT_EQ(messages[3], "Failed duplicate check for [d.jpg]. Missing response code.");
    EXPECT_EQ(messages[4], "Failed duplicate check for [e.jpg]. Bad request. Message: Invalid SearchScopeURI");
    EXPECT_EQ(messages[5], "Failed duplicate check for [f.jpg]. Code: 500. Message: Oops");
}

}  // namespace
}  // namespace tolvane

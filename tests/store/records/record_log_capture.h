#pragma once
// Points the system log at a temporary folder for one test and reads back
// the messages written at error level in "No Category", where the records
// report what they could not read.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class RecordLogTest : public ::testing::Test {
protected:
    RecordLogTest() {
        TNLogger::shared().flush();  // an earlier test's queued lines stay out of this folder
        setSystemLogFolderForTesting(dir_.path());
        // The folder takes the entries even where a journal listens, so no
        // check of them is skipped.
        EXPECT_TRUE(logIsReadable());
    }
    ~RecordLogTest() override {
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(std::nullopt);
    }

    std::vector<std::string> uncategorisedErrors() const {
        TNLogger::shared().flush();
        std::vector<std::string> messages;
        std::ifstream in(dir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == LogLevel::error && entry->category == DefaultLogs::global.categoryName) {
                messages.push_back(entry->message);
            }
        }
        return messages;
    }
    static bool logIsReadable() { return !systemLogUsesJournal(); }

private:
    TempDir dir_;
};

}  // namespace tolvane::test

#pragma once
// A fresh store in a temporary folder for each test, the test thread as the
// main queue, and the log aimed at a file the test can read.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/system_log_file.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        mainQueue().adoptCurrentThread();
        TNLogger::shared().flush();  // an earlier test's queued lines stay out of this folder
        setSystemLogFolderForTesting(logDir_.path());
        // The folder takes the entries even where a journal listens: the
        // checks guarded by logIsReadable() never pass by being left out.
        EXPECT_TRUE(logIsReadable());
        // Debug lines too, which the programs write only when asked.
        TNLogger::shared().setMinimumLevel(LogLevel::debug);
        manager_ = DataManager::open(storeFile());
    }
    ~StoreTest() override {
        mainQueue().runPending();
        manager_.reset();
        mainQueue().runPending();
        TNLogger::shared().flush();
        TNLogger::shared().setMinimumLevel(previousLevel_);
        setSystemLogFolderForTesting(std::nullopt);
    }

    std::filesystem::path storeFile() const { return dir_ / "Tolvane.sqlite"; }
    DataManager& manager() { return *manager_; }

    // Waits until every merge already scheduled into `context` has run.
    static void settle(TNManagedObjectContext& context) {
        if (context.concurrencyType() == TNManagedObjectContext::ConcurrencyType::mainQueue) {
            mainQueue().runPending();
        } else {
            context.performAndWait([] {});
        }
    }

    // Messages logged at `level` in `category`, when the log goes to a file.
    std::vector<std::string> logged(LogLevel level, const LoggingSystem& category) const {
        TNLogger::shared().flush();
        std::vector<std::string> messages;
        std::ifstream in(logDir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == level && entry->category == category.categoryName) {
                messages.push_back(entry->message);
            }
        }
        return messages;
    }
    static bool logIsReadable() { return !systemLogUsesJournal(); }

    // A statement run directly on the store file (inspection, sabotage).
    void sql(const std::string& statement) {
        manager_->persistentStore()->withConnection([&](SqliteConnection& connection) { connection.execute(statement); });
    }
    std::int64_t sqlCount(const std::string& table) {
        std::int64_t count = 0;
        manager_->persistentStore()->withConnection([&](SqliteConnection& connection) {
            auto& statement = connection.prepare("SELECT count(*) FROM " + quoteIdentifier(table));
            if (statement.step()) count = statement.columnInt(0);
            statement.reset();
        });
        return count;
    }

private:
    TempDir dir_;
    TempDir logDir_;
    LogLevel previousLevel_ = TNLogger::shared().minimumLevel();
    std::shared_ptr<DataManager> manager_;
};

}  // namespace tolvane::test

/*
 * Tests how log entries are read back. It checks LogMessage's level names, its dates in the local
 * zone and its identifiers. It then runs TNLogger::fetchLogs against the file log in a temporary
 * folder: filtering by category, start date and process, the order of results, and rotated files.
 * Last, it runs fetchLogs against the journal when journald is in use. The fixture routes the
 * system log into its folder and lets tests append hand-made lines in the file's own format.
 */
#include "core/logging/log_export.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "platform/system_log_reader.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Reduces a result to its messages in the result's order, so one comparison checks content and
// order together.
std::vector<std::string> messagesOf(const LogFetchResult& result) {
    std::vector<std::string> messages;
    for (const auto& entry : result.entries) messages.push_back(entry.message);
    return messages;
}

// Waits at most ten seconds; if the future is not ready by then the expectation fails, and get
// still blocks until it is.
LogFetchResult fetch(WallTime since, std::optional<std::vector<std::string>> categories) {
    auto future = TNLogger::shared().fetchLogs(since, std::move(categories));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

TEST(LogMessageTest, LevelNamesByNumber) {
    // Levels 0 through 5 have names; anything outside that range, such as 6 or -1, is Unknown.
    const std::vector<std::pair<int, std::string>> cases{{0, "Undefined"}, {1, "Debug"}, {2, "Info"}, {3, "Notice"},
                                                         {4, "Error"},     {5, "Fault"}, {6, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [level, name] : cases) EXPECT_EQ(LogMessage::make({}, "", "", level).levelName(), name);
    // logEntryLevel gives the LogLevel enum the same numbers: notice is 3, fault is 5.
    EXPECT_EQ(logEntryLevel(LogLevel::notice), 3);
    EXPECT_EQ(logEntryLevel(LogLevel::fault), 5);
}

// Sets TZ for its lifetime and calls tzset so the C library rereads it; tzset runs only here, so
// the test calls it again once the zones are out of scope.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone) : zone_("TZ", zone) { tzset(); }

private:
    test::ScopedEnv zone_;
};

TEST(LogMessageTest, DatesUseTheLocalZoneAndCountHoursOneToTwentyFour) {
    {
        LocalTimeZone utc("UTC");
        // This is 00:15:07.123456 UTC. The hour prints as 24 because hours run 1 to 24, and the
        // fraction keeps four digits, 1234, cut rather than rounded.
        const WallTime quarterPastMidnight = sys_days{2024y / March / 5} + 15min + 7s + 123'456us;
        const auto message = LogMessage::make(quarterPastMidnight, "Upload finished", "📠 Upload Manager", 2);
        EXPECT_EQ(message.formattedDate(), "03/05/24 24:15:07.1234");
        EXPECT_EQ(message.formattedLine(), "03/05/24 24:15:07.1234 [📠 Upload Manager] Upload finished");
        // Hour 13 stays 13 because only hour 0 turns into 24; a whole second shows as .0000.
        EXPECT_EQ(LogMessage::make(sys_days{1999y / December / 31} + 13h + 5min + 9s, "", "", 1).formattedDate(),
                  "12/31/99 13:05:09.0000");
    }
    {
        LocalTimeZone tokyo("Asia/Tokyo");  // nine hours ahead: the same moment is 09:15
        const WallTime quarterPastMidnight = sys_days{2024y / March / 5} + 15min + 7s;
        EXPECT_EQ(LogMessage::make(quarterPastMidnight, "", "", 1).formattedDate(), "03/05/24 09:15:07.0000");
    }
    tzset();
}

TEST(LogMessageTest, EveryEntryGetsANewIdentifier) {
    EXPECT_NE(LogMessage::make({}, "a", "c", 1).id, LogMessage::make({}, "a", "c", 1).id);
}

// Routes the system log into dir_ for each test. The destructor flushes first so pending entries
// still land in dir_, then sets rotation to 5 MiB and 3 files and resets the folder.
class LogExportFileTest : public ::testing::Test {
protected:
    LogExportFileTest() { setSystemLogFolderForTesting(dir_.path()); }
    ~LogExportFileTest() override {
        TNLogger::shared().flush();
        setSystemLogRotationForTesting(5 * 1024 * 1024, 3);
        setSystemLogFolderForTesting(std::nullopt);
    }

    // Flushing first writes the logger's pending lines before this one, so the file keeps the
    // order the test appends in. formatSystemLogLine gives the line the same form the logger
    // writes.
    void appendLine(const SystemLogFileEntry& entry) {
        TNLogger::shared().flush();
        std::ofstream(dir_.path() / "tolvane.log", std::ios::app) << formatSystemLogLine(entry) << "\n";
    }

    test::TempDir dir_;
};

TEST_F(LogExportFileTest, ReadsBackThisProcesssEntriesByCategoryNewestFirst) {
    // One second back, so every entry logged below falls after the start.
    const WallTime start = system_clock::now() - 1s;
    const LoggingSystem uploads{"📠 Upload Manager"}, folders{"📂 Folder Manager"}, network{"📡 Network Manager"};
    TNLogger::shared().info(uploads, "first {}", 1);
    TNLogger::shared().notice(folders, "second");
    TNLogger::shared().error(network, "third");
    TNLogger::shared().fault(uploads, "fourth\twith a tab");
    TNLogger::shared().flush();  // the logger writes on its own thread; the line below at once
    // Another library in this process, under another subsystem: the filter
    // looks at the category only.
    systemLogWrite(LogLevel::debug, "org.other.library", "📂 Folder Manager", "fifth");

    // "fifth" comes first because it was written last, after the flush; "third", from the Network
    // Manager, is filtered out.
    const auto chosen = fetch(start, std::vector<std::string>{"📠 Upload Manager", "📂 Folder Manager"});
    EXPECT_EQ(messagesOf(chosen), (std::vector<std::string>{"fifth", "fourth\twith a tab", "second", "first 1"}));
    ASSERT_EQ(chosen.entries.size(), 4u);
    EXPECT_EQ(chosen.entries[1].category, "📠 Upload Manager");
    EXPECT_EQ(chosen.entries[1].levelName(), "Fault");
    EXPECT_EQ(chosen.entries[2].levelName(), "Notice");
    // The result's date is that of its newest entry.
    EXPECT_EQ(chosen.date, chosen.entries[0].date);
    EXPECT_GE(chosen.entries[0].date, chosen.entries[3].date);

    const auto all = fetch(start, std::nullopt);
    EXPECT_EQ(messagesOf(all), (std::vector<std::string>{"fifth", "fourth\twith a tab", "third", "second", "first 1"}));
    // An empty category list matches nothing, while nullopt matches every category.
    EXPECT_TRUE(fetch(start, std::vector<std::string>{}).entries.empty());
}

TEST_F(LogExportFileTest, AStartAfterEveryEntryGivesNothingAndTheStartDate) {
    TNLogger::shared().info(DefaultLogs::global, "before");
    TNLogger::shared().flush();
    const WallTime later = system_clock::now() + 1h;
    const auto result = fetch(later, std::nullopt);
    EXPECT_TRUE(result.entries.empty());
    // With no entries, the result's date is the requested start itself.
    EXPECT_EQ(result.date, later);
}

TEST_F(LogExportFileTest, OnlyThisProcesssEntriesSinceItStarted) {
    const WallTime now = system_clock::now();
    const long pid = static_cast<long>(::getpid());
    // A different process id, so this line is left out.
    appendLine({now, LogLevel::info, pid + 1, "s", "C", "another process"});
    // An earlier process with the same id, before this one started.
    appendLine({processStartTime() - 10min, LogLevel::info, pid, "s", "C", "earlier process"});
    appendLine({now, LogLevel::info, pid, "s", "C", "ours"});
    // Going back 24 hours takes in the earlier process's line by date; it is still left out
    // because it predates processStartTime.
    EXPECT_EQ(messagesOf(fetch(now - 24h, std::nullopt)), std::vector<std::string>{"ours"});
}

TEST_F(LogExportFileTest, EntriesOfEqualTimeKeepTheOrderTheyWereWritten) {
    const WallTime now = system_clock::now();
    const long pid = static_cast<long>(::getpid());
    appendLine({now - 1s, LogLevel::info, pid, "s", "C", "older"});
    appendLine({now, LogLevel::info, pid, "s", "C", "tie 1"});
    appendLine({now, LogLevel::info, pid, "s", "C", "tie 2"});
    appendLine({now, LogLevel::info, pid, "s", "C", "tie 3"});
    // A line that does not parse as an entry is skipped and does not stop the fetch.
    std::ofstream(dir_.path() / "tolvane.log", std::ios::app) << "a line that is no entry\n";
    // Newest first, yet the three entries with equal times stay in the order they were written,
    // ahead of the older one.
    EXPECT_EQ(messagesOf(fetch(now - 1min, std::vector<std::string>{"C"})),
              (std::vector<std::string>{"tie 1", "tie 2", "tie 3", "older"}));
}

TEST_F(LogExportFileTest, RotatedFilesAreReadToo) {
    const WallTime start = system_clock::now() - 1s;
    // 400 bytes per file and 3 files, so the eight entries spread over more than one file.
    setSystemLogRotationForTesting(400, 3);
    const LoggingSystem category{"Rotation"};
    for (int i = 0; i < 8; ++i) TNLogger::shared().info(category, "entry number {}", i);
    TNLogger::shared().flush();
    ASSERT_GT(systemLogFiles().size(), 1u);
    const auto result = fetch(start, std::vector<std::string>{"Rotation"});
    // The oldest files may have been dropped by rotation; what is left is
    // complete from some entry on, newest first.
    ASSERT_GE(result.entries.size(), 3u);
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        // entries[0] is entry 7, the last written, and each following entry is one less, with no
        // gap.
        EXPECT_EQ(result.entries[i].message, "entry number " + std::to_string(7 - i));
    }
}

TEST(LogExportJournalTest, ReadsBackFromTheJournal) {
    if (!systemLogUsesJournal()) GTEST_SKIP() << "no journald listens here; the file road is tested above";
    const WallTime start = system_clock::now() - 1s;
    // The process id in the category keeps entries from other runs in the journal out of the
    // filter.
    const std::string unique = "Journal export " + std::to_string(::getpid());
    const LoggingSystem category{unique};
    TNLogger::shared().notice(category, "one");
    TNLogger::shared().error(category, "two");
    TNLogger::shared().flush();
    // journald stores asynchronously; the entries are there within moments.
    LogFetchResult result;
    // Up to 50 tries 100 ms apart, about five seconds, until both entries show up.
    for (int attempt = 0; attempt < 50 && result.entries.size() < 2; ++attempt) {
        result = fetch(start, std::vector<std::string>{unique});
        if (result.entries.size() < 2) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(messagesOf(result), (std::vector<std::string>{"two", "one"}));
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries[0].levelName(), "Error");
}

}  // namespace
}  // namespace tolvane

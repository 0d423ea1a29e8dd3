/*
 * Checks the program's system log: where entries go, how a file line is written and read back, and
 * how the log file rotates. The file-sink tests point the log folder at a temp folder with
 * setSystemLogFolderForTesting. Each such test writes through systemLogWrite, systemLogGeneral or
 * systemLogWriteAll, then reads the lines back with parseSystemLogLine. TearDown restores the
 * rotation limits and the folder override, so limits a test shrinks never reach the next test. The
 * last test runs only where a journal listens, and reads its own entry back through the journal's
 * reader to check the fields it carries.
 */
#include "platform/system_log.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Lines come back without their newline. If the file is missing, the stream fails at once and the
// vector stays empty.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SystemLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { setSystemLogFolderForTesting(dir_.path()); }
    void TearDown() override {
        // Rotation is reset to 5 MiB with 3 old files before the folder override is cleared. This
        // undoes any limits a test set with setSystemLogRotationForTesting.
        setSystemLogRotationForTesting(5 * 1024 * 1024, 3);
        setSystemLogFolderForTesting(std::nullopt);
    }
    test::TempDir dir_;
};

TEST_F(SystemLogFileTest, WritesOneParsableLinePerEntry) {
    // With the folder override in place, the file sink must be in use, not the journal.
    EXPECT_FALSE(systemLogUsesJournal());
    // The message holds a tab, a newline and a backslash. The tab-separated line has to escape
    // them when writing and undo that when parsing, so the text comes back unchanged.
    systemLogWrite(LogLevel::error, "com.example.app", "Uploads", "first\tline\nsecond \\ line");
    // Multi-byte UTF-8 in the category and a percent sign in the message must also come back
    // unchanged.
    systemLogWrite(LogLevel::notice, "Metrics", "⏱️ Throughput", "100% done");

    EXPECT_EQ(systemLogFilePath(), dir_.path() / "tolvane.log");
    const auto lines = linesOf(dir_.path() / "tolvane.log");
    ASSERT_EQ(lines.size(), 2u);

    const auto first = parseSystemLogLine(lines[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->level, LogLevel::error);
    EXPECT_EQ(first->subsystem, "com.example.app");
    EXPECT_EQ(first->category, "Uploads");
    EXPECT_EQ(first->message, "first\tline\nsecond \\ line");
    EXPECT_EQ(first->processId, static_cast<long>(::getpid()));

    const auto second = parseSystemLogLine(lines[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->level, LogLevel::notice);
    EXPECT_EQ(second->category, "⏱️ Throughput");
    EXPECT_EQ(second->message, "100% done");
    // The level is written as a word between tabs; LogLevel::notice appears as "\tNotice\t".
    EXPECT_NE(lines[1].find("\tNotice\t"), std::string::npos);
}

TEST_F(SystemLogFileTest, GeneralLogUsesTheGeneralCategory) {
    // systemLogGeneral supplies the category "general" and a non-empty subsystem of its own.
    systemLogGeneral(LogLevel::info, "request failed");
    const auto lines = linesOf(dir_.path() / "tolvane.log");
    ASSERT_EQ(lines.size(), 1u);
    const auto entry = parseSystemLogLine(lines[0]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->category, "general");
    EXPECT_FALSE(entry->subsystem.empty());
    EXPECT_EQ(entry->level, LogLevel::info);
}

TEST_F(SystemLogFileTest, RotatesBySizeAndKeepsOnlyTheNewestOldFiles) {
    // Each file is limited to 300 bytes with 2 old files kept. Twenty entries overflow that limit
    // more than once, so only the current file and two old ones remain, and no tolvane.log.3 is
    // left.
    setSystemLogRotationForTesting(300, 2);
    for (int i = 0; i < 20; ++i) systemLogWrite(LogLevel::debug, "s", "c", "message number " + std::to_string(i));

    const auto files = systemLogFiles();
    ASSERT_EQ(files.size(), 3u);  // the current file and two old ones
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tolvane.log.3"));
    for (const auto& file : files) EXPECT_LE(std::filesystem::file_size(file), 300u);

    // The newest entry is last in the current file; the old files hold the
    // entries just before it, in order, with nothing lost between them.
    std::vector<std::string> messages;
    // files is walked from back to front and the newest message must come out last. That only
    // holds if systemLogFiles lists the current file first and the oldest last.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        for (const auto& line : linesOf(*it)) messages.push_back(parseSystemLogLine(line).value().message);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "message number 19");
    // For example, if 12 messages survive, firstKept is 8, and the messages must read 8 through 19
    // with no gap.
    const int firstKept = 20 - static_cast<int>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i], "message number " + std::to_string(firstKept + static_cast<int>(i)));
    }
    EXPECT_GT(firstKept, 0);  // the oldest entries went with the dropped file
}

// A burst of entries written together: each is the line a write of its
// own gives, in order, also across a rotation, and the file is flushed
// once for the burst, not once per entry.
TEST_F(SystemLogFileTest, EntriesWrittenTogetherAreFlushedOnceAndKeepTheirOrder) {
    struct Case {
        std::size_t entries;
        std::size_t maxFileBytes;
    };
    // The cases are one entry, forty entries with a limit too large to rotate, and forty entries
    // in 1500-byte files, which forces rotation partway through the batch.
    const Case cases[] = {{1, 5 * 1024 * 1024}, {40, 5 * 1024 * 1024}, {40, 1500}};
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& burst = cases[c];
        SCOPED_TRACE(std::to_string(burst.entries) + " entries, files of " + std::to_string(burst.maxFileBytes));
        // Each case gets its own subfolder, so files from an earlier case are not counted in
        // systemLogFiles below.
        setSystemLogFolderForTesting(dir_.path() / std::to_string(c));  // a fresh file for each case
        // Keeping 20 old files means no entry of the batch is dropped, so all entries must be read
        // back.
        setSystemLogRotationForTesting(burst.maxFileBytes, 20);
        std::vector<std::string> messages;
        std::vector<SystemLogEntryToWrite> entries;
        // Each message carries a tab and a newline, which checks escaping in batched writes too.
        // Levels alternate by index: even entries are info, odd ones error.
        for (std::size_t i = 0; i < burst.entries; ++i) messages.push_back("entry\t" + std::to_string(i) + "\nend");
        for (std::size_t i = 0; i < burst.entries; ++i) {
            entries.push_back({i % 2 ? LogLevel::error : LogLevel::info, "com.example.app", "Uploads", messages[i]});
        }
        // The flush counter is never reset, so each case compares the value after the batch with
        // the value before it.
        const std::size_t flushesBefore = systemLogFileFlushesForTesting();
        systemLogWriteAll(entries);
        EXPECT_EQ(systemLogFileFlushesForTesting() - flushesBefore, 1u);

        const auto files = systemLogFiles();
        // Rotation must happen exactly when the limit is below 5 MiB, which is only the 1500-byte
        // case.
        EXPECT_EQ(files.size() > 1, burst.maxFileBytes < 5 * 1024 * 1024) << "rotated within the burst";
        std::vector<SystemLogFileEntry> written;
        for (auto file = files.rbegin(); file != files.rend(); ++file) {
            EXPECT_LE(std::filesystem::file_size(*file), burst.maxFileBytes);
            for (const auto& line : linesOf(*file)) written.push_back(parseSystemLogLine(line).value());
        }
        ASSERT_EQ(written.size(), burst.entries);
        for (std::size_t i = 0; i < burst.entries; ++i) {
            EXPECT_EQ(written[i].message, messages[i]);
            EXPECT_EQ(written[i].level, entries[i].level);
            EXPECT_EQ(written[i].subsystem, "com.example.app");
            EXPECT_EQ(written[i].category, "Uploads");
            EXPECT_EQ(written[i].processId, static_cast<long>(::getpid()));
        }
    }
}

TEST(SystemLogLineTest, RejectsMalformedLines) {
    // The rejected lines are: empty, no tabs, an unknown level word, a time past what the clock
    // holds, a time field that is not a date, and a process id that is not a number.
    for (const char* line : {"", "no tabs at all", "2026-01-01T00:00:00.000000Z\tLoud\t1\ts\tc\tm",
                             // A date the clock cannot hold.
                             "9999-12-31T23:59:59.000000Z\tInfo\t1\ts\tc\tm",
                             "yesterday\tInfo\t1\ts\tc\tm", "2026-01-01T00:00:00.000000Z\tInfo\tx\ts\tc\tm"}) {
        EXPECT_FALSE(parseSystemLogLine(line)) << line;
    }
}

TEST(SystemLogLineTest, TimeRoundTripsToTheMicrosecond) {
    SystemLogFileEntry entry;
    // WallTime is built from microseconds since the epoch. The line must start with a 27-character
    // UTC timestamp that keeps all six fractional digits.
    entry.time = WallTime(std::chrono::microseconds(1'765'500'000'123'456));
    entry.level = LogLevel::fault;
    entry.processId = 42;
    entry.message = "m";
    const std::string line = formatSystemLogLine(entry);
    EXPECT_EQ(line.substr(0, 27), "2025-12-12T00:40:00.123456Z");
    const auto parsed = parseSystemLogLine(line);
    ASSERT_TRUE(parsed);
    // Parsing must return the exact same time point, so no precision is lost in either direction.
    EXPECT_EQ(parsed->time, entry.time);
    EXPECT_EQ(parsed->level, LogLevel::fault);
}

TEST(SystemLogFileLocation, LogsLiveUnderTheStateFolderAndAreTheUsersAlone) {
    // Where the journal is used there is no log file to check, so the test is skipped.
    if (systemLogUsesJournal()) GTEST_SKIP() << "entries go to the journal here; the file sink is not used";
    test::TempDir state;
    // ScopedEnv points XDG_STATE_HOME at a temp folder. The log file is then expected at
    // tolvane/logs/tolvane.log inside it.
    test::ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const auto file = state / "tolvane" / "logs" / "tolvane.log";
    EXPECT_EQ(systemLogFilePath(), file);

    systemLogWrite(LogLevel::notice, "com.example.app", "Tests", "where do I go");
    ASSERT_TRUE(std::filesystem::exists(file));
    namespace fs = std::filesystem;
    // Masking with perms::all keeps only the permission bits. The file must be read and write for
    // the owner alone, and both folders owner-only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& folder : {state / "tolvane", state / "tolvane" / "logs"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    const auto lines = linesOf(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("where do I go"), std::string::npos);
}

// Reads back, through the journal's own reader, the entry this process
// wrote; runs only where a journal listens and can be read.
TEST(SystemLogJournal, EntriesCarryTheIdentifierAndTheSubsystemInAFieldOfItsOwn) {
    if (!systemLogUsesJournal()) {
        GTEST_SKIP() << "no journal listens on /run/systemd/journal/socket (a container or CI); "
                        "entries go to the log file, which the other tests cover";
    }
    sd_journal* journal = nullptr;
    // First tries the current user's journal, then all local journals. If both opens fail, the
    // test is skipped, not failed.
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER) < 0 &&
        sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) {
        GTEST_SKIP() << "the journal listens but this user cannot read it";
    }
    // The process id plus steady-clock ticks make the message unique, so the MESSAGE match below
    // finds only this run's entry.
    const std::string message = "journal sink check " + std::to_string(::getpid()) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Seeking to the tail and stepping back once leaves the reader on the last entry already
    // there. The sd_journal_next calls below then meet only entries written after it.
    ASSERT_GE(sd_journal_seek_tail(journal), 0);
    sd_journal_previous(journal);
    systemLogWrite(LogLevel::error, "com.example.journal", "Uploads", message);

    // These matches are on different fields, so an entry must satisfy both of them.
    sd_journal_add_match(journal, "SYSLOG_IDENTIFIER=tolvane", 0);
    const std::string messageMatch = "MESSAGE=" + message;
    sd_journal_add_match(journal, messageMatch.c_str(), 0);
    std::map<std::string, std::string> fields;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the entry appears or 10 s pass. Each field of a found entry is split at its
    // first '=' into a name and a value.
    while (fields.empty() && std::chrono::steady_clock::now() < deadline) {
        if (sd_journal_next(journal) > 0) {
            const void* data = nullptr;
            size_t length = 0;
            SD_JOURNAL_FOREACH_DATA(journal, data, length) {
                const std::string field(static_cast<const char*>(data), length);
                const auto equals = field.find('=');
                if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
            }
        } else {
            sd_journal_wait(journal, 1'000'000);  // the journal daemon writes on its own time
        }
    }
    sd_journal_close(journal);
    ASSERT_FALSE(fields.empty()) << "the entry did not reach the journal";
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "tolvane");
    EXPECT_EQ(fields["TOLVANE_SUBSYSTEM"], "com.example.journal");
    EXPECT_EQ(fields["TOLVANE_CATEGORY"], "Uploads");
    // Syslog priority 3 is the error level, matching the LogLevel::error written above.
    EXPECT_EQ(fields["PRIORITY"], "3");
}

}  // namespace
}  // namespace tolvane

/*
 * Tests TNLogger against the file log in a temporary folder. It covers fmt formatting, the level
 * each call writes and the skipping of disabled categories and levels. It also covers the level
 * named by the environment, one logger per category name under the bundle's subsystem, and
 * MetricsLog's own subsystem. CountedArgument's formatter counts each time fmt formats it, which
 * shows whether a message was formatted at all. The fixture lowers the level to debug and reads
 * tolvane.log back after a flush.
 */
#include "core/logging/tn_logger.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/log_level_setting.h"
#include "core/logging/metrics_log.h"
#include "platform/bundle_info.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// An argument that counts how often it is formatted.
struct CountedArgument {
    // Points at a counter owned by the test; the formatter below increments it.
    int* formatted;
};

}  // namespace
}  // namespace tolvane

// Defined outside tolvane because a specialization of fmt::formatter must sit in fmt's namespace;
// it prints the fixed text "counted" through the string_view formatter.
template <>
struct fmt::formatter<tolvane::CountedArgument> : fmt::formatter<std::string_view> {
    auto format(const tolvane::CountedArgument& argument, fmt::format_context& context) const {
        ++*argument.formatted;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace tolvane {
namespace {

class TNLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSystemLogFolderForTesting(dir_.path());
        // Kept so TearDown can restore it for the tests that follow.
        previousLevel_ = TNLogger::shared().minimumLevel();
        // Every level is written unless a test says otherwise.
        TNLogger::shared().setMinimumLevel(LogLevel::debug);
    }
    void TearDown() override {
        TNLogger::shared().flush();
        TNLogger::shared().setMinimumLevel(previousLevel_);
        setSystemLogFolderForTesting(std::nullopt);
    }

    // Flushes so the logger thread's lines are on disk, then parses each line; value() throws on a
    // line that does not parse, which fails the test.
    std::vector<SystemLogFileEntry> written() {
        TNLogger::shared().flush();
        std::vector<SystemLogFileEntry> entries;
        std::ifstream in(dir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) entries.push_back(parseSystemLogLine(line).value());
        return entries;
    }

    test::TempDir dir_;
    LogLevel previousLevel_ = LogLevel::debug;
};

TEST_F(TNLoggerTest, WritesTheFormattedMessageWithCategoryAndLevel) {
    const LoggingSystem uploads{"Logger test: uploads"};
    int formatted = 0;
    TNLogger::shared().error(uploads, "Upload {} failed with {} after {}", "photo.jpg", 500, CountedArgument{&formatted});

    const auto entries = written();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Logger test: uploads");
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[0].message, "Upload photo.jpg failed with 500 after counted");
    // The argument was formatted exactly once, not again when the line was written.
    EXPECT_EQ(formatted, 1);
}

TEST_F(TNLoggerTest, EachOperationWritesItsOwnLevel) {
    const LoggingSystem category{"Logger test: levels"};
    auto& logger = TNLogger::shared();
    logger.debug(category, "d");
    logger.info(category, "i");
    logger.notice(category, "n");
    logger.error(category, "e");
    logger.fault(category, "f");

    const auto entries = written();
    ASSERT_EQ(entries.size(), 5u);  // one writer: order is kept
    const std::vector<std::pair<std::string, LogLevel>> expected{
        {"d", LogLevel::debug}, {"i", LogLevel::info}, {"n", LogLevel::notice}, {"e", LogLevel::error}, {"f", LogLevel::fault}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].message, expected[i].first);
        EXPECT_EQ(entries[i].level, expected[i].second);
    }
}

TEST_F(TNLoggerTest, DisabledCategoryNeverFormatsNorWrites) {
    const LoggingSystem silent{"Logger test: silent", false};
    int formatted = 0;
    TNLogger::shared().debug(silent, "{}", CountedArgument{&formatted});
    // The category is checked before formatting, so the argument is never formatted.
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(TNLoggerTest, DisabledLevelIsDroppedAfterFormatting) {
    const LoggingSystem category{"Logger test: filtered"};
    TNLogger::shared().setMinimumLevel(LogLevel::info);
    int formatted = 0;
    TNLogger::shared().debug(category, "{}", CountedArgument{&formatted});
    TNLogger::shared().info(category, "kept");

    // Below the minimum level the message is still formatted, then dropped.
    EXPECT_EQ(formatted, 1);
    const auto entries = written();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "kept");
}

// A shipped program writes no debug lines (a drain logs a few for every
// file) unless the environment asks for them.
TEST(TNLoggerLevelSetting, DebugLinesAreWrittenOnlyWhenAsked) {
    // Only exact lowercase names count: unset, empty, unknown and "Debug" give info, and "default"
    // gives notice.
    const std::vector<std::pair<const char*, LogLevel>> cases{
        {nullptr, LogLevel::info},        {"", LogLevel::info},         {"verbose", LogLevel::info},
        {"debug", LogLevel::debug},       {"info", LogLevel::info},     {"notice", LogLevel::notice},
        {"default", LogLevel::notice},    {"error", LogLevel::error},   {"fault", LogLevel::fault},
        {"Debug", LogLevel::info},
    };
    for (const auto& [setting, level] : cases) {
        EXPECT_EQ(logLevelForSetting(setting), level) << (setting ? setting : "(unset)");
    }
}

TEST_F(TNLoggerTest, FormatWithoutArgumentsStillGoesThroughTheFormatter) {
    // The doubled braces show that the text still goes through fmt when there are no arguments.
    TNLogger::shared().info(DefaultLogs::global, "100{{}} sure");
    const auto entries = written();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "100{} sure");
    // DefaultLogs::global writes under the category "No Category".
    EXPECT_EQ(entries[0].category, "No Category");
}

TEST_F(TNLoggerTest, CategoriesWithTheSameNameShareOneLoggerWithTheBundleSubsystem) {
    // The bundle the tests after this one read is put back at the end.
    const BundleInfo original = mainBundle();
    setMainBundle(BundleInfo(nlohmann::json{{"CFBundleIdentifier", "com.example.logger-test"}}));
    auto& logger = TNLogger::shared();
    // Counted relative to before, because loggers made by earlier tests stay in the shared table.
    const std::size_t before = logger.categoryLoggerCount();
    const LoggingSystem first{"Logger test: shared name"};
    const LoggingSystem second{"Logger test: shared name"};
    logger.info(first, "one");
    logger.info(second, "two");
    // A second LoggingSystem with the same name reuses the first one's logger.
    EXPECT_EQ(logger.categoryLoggerCount(), before + 1);
    logger.info(LoggingSystem{"Logger test: another name"}, "three");
    EXPECT_EQ(logger.categoryLoggerCount(), before + 2);

    const auto entries = written();
    ASSERT_EQ(entries.size(), 3u);
    // Each entry takes its subsystem from the main bundle's CFBundleIdentifier.
    for (const auto& entry : entries) EXPECT_EQ(entry.subsystem, "com.example.logger-test");
    setMainBundle(original);
}

TEST_F(TNLoggerTest, MetricsLogWritesUnderItsOwnSubsystem) {
    MetricsLog::shared().uploadThroughput.log(LogLevel::info, "{} KB/s", 512);
    const auto entries = written();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "Metrics");
    EXPECT_EQ(entries[0].category, "⏱️ Throughput");
    EXPECT_EQ(entries[0].message, "512 KB/s");
    EXPECT_EQ(MetricsLog::shared().sessionTask.category(), "⏱️ Session Task");
}

}  // namespace
}  // namespace tolvane

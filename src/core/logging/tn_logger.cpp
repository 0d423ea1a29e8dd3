#include "core/logging/tn_logger.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/logging/log_level_setting.h"
#include "core/logging/metrics_log.h"
#include "core/logging/system_logger.h"
#include "platform/bundle_info.h"
#include "platform/executor.h"
#include "platform/system_log_file.h"

namespace tolvane {
namespace {

constexpr const char* kFallbackSubsystem = "com.tolvane.uploader";

// The writer: one serial executor does every table lookup and every write,
// one at a time, so the table needs no lock and callers never wait but for
// the list of messages waiting. A burst of messages (a drain logs a few
// for every file, on the main thread among others) is one hand-off to the
// writer, not a task and a wake-up of its thread each.
class LogWriter {
public:
    void log(LoggingSystem category, LogLevel level, std::string message) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = waiting_.empty();
            waiting_.push_back(Waiting{std::move(category), level, std::move(message)});
        }
        // The writer takes every message waiting when it runs.
        if (first) executor_.async([this] { writeWaiting(); });
    }

    // Also writes what another thread has put in the list but not yet
    // handed over: it was logged before this call.
    void flush() { executor_.sync([this] { writeWaiting(); }); }

    std::size_t loggerCount() {
        std::size_t count = 0;
        executor_.sync([&] { count = loggers_.size(); });
        return count;
    }

private:
    struct Waiting {
        LoggingSystem category;
        LogLevel level;
        std::string message;
    };

    // On executor_, in the order the messages came.
    void writeWaiting() {
        std::vector<Waiting> messages;
        {
            std::lock_guard lock(mutex_);
            messages.swap(waiting_);
        }
        // Written together: the log file is found and flushed once for them.
        std::vector<SystemLogEntryToWrite> entries;
        entries.reserve(messages.size());
        for (const auto& waiting : messages) {
            const SystemLogger& logger = loggerFor(waiting.category);
            entries.push_back({waiting.level, logger.subsystem(), logger.category(), waiting.message});
        }
        systemLogWriteAll(entries);
    }

    // One system logger per category name, made the first time the name is
    // used; categories of different modules with the same name share it.
    const SystemLogger& loggerFor(const LoggingSystem& category) {
        auto found = loggers_.find(category.categoryName);
        if (found != loggers_.end()) return found->second;
        std::string subsystem = mainBundle().bundleIdentifier();
        if (subsystem.empty()) subsystem = kFallbackSubsystem;
        return loggers_.emplace(category.categoryName, SystemLogger(std::move(subsystem), category.categoryName))
            .first->second;
    }

    SerialExecutor executor_{"com.tolvane.TNLogger.writer"};
    std::map<std::string, SystemLogger> loggers_;  // only touched on executor_
    std::mutex mutex_;
    std::vector<Waiting> waiting_;  // under mutex_
};

// Kept to the end of the process (never destroyed), so code running during
// static destruction can still log; what is queued at exit is written by
// the exit handler below.
LogWriter& writer() {
    static LogWriter* instance = [] {
        auto* made = new LogWriter;
        std::atexit([] { writer().flush(); });
        return made;
    }();
    return *instance;
}

std::atomic<LogLevel>& minimum() {
    static std::atomic<LogLevel> level{logLevelForSetting(std::getenv("TOLVANE_LOG_LEVEL"))};
    return level;
}

}  // namespace

LogLevel logLevelForSetting(const char* setting) {
    const std::string_view name = setting ? setting : "";
    if (name == "debug") return LogLevel::debug;
    if (name == "notice" || name == "default") return LogLevel::notice;
    if (name == "error") return LogLevel::error;
    if (name == "fault") return LogLevel::fault;
    return LogLevel::info;
}

TNLogger& TNLogger::shared() {
    static TNLogger logger;
    writer();  // made with the logger
    return logger;
}

void TNLogger::write(const LoggingSystem& category, LogLevel level, std::string message) {
    if (static_cast<int>(level) < static_cast<int>(minimum().load())) return;
    writer().log(category, level, std::move(message));
}

void TNLogger::setMinimumLevel(LogLevel level) { minimum().store(level); }
LogLevel TNLogger::minimumLevel() const { return minimum().load(); }
void TNLogger::flush() { writer().flush(); }
std::size_t TNLogger::categoryLoggerCount() { return writer().loggerCount(); }

const MetricsLog& MetricsLog::shared() {
    // Never destroyed: upload threads may still write metrics while static
    // objects are destroyed at exit.
    static const MetricsLog* metrics = new MetricsLog;
    return *metrics;
}

}  // namespace tolvane

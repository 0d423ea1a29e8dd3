#pragma once
// One system-log destination: a subsystem and a category. The logger keeps
// one per category name; MetricsLog holds two of its own. Writes go straight
// to the system log in the calling thread. Never pass a token, password or
// secret.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/system_log.h"

namespace tolvane {

class SystemLogger {
public:
    SystemLogger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void write(LogLevel level, std::string_view message) const { systemLogWrite(level, subsystem_, category_, message); }

    template <typename... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        write(level, fmt::format(format, std::forward<Args>(args)...));
    }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace tolvane

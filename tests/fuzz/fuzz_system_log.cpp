// The content check's fuzzer runs the check alone: its log lines go nowhere,
// so the logger's writer thread and the system log stay out of the target.
#include "core/logging/tn_logger.h"
#include "platform/system_log.h"

namespace tolvane {

TNLogger& TNLogger::shared() {
    static TNLogger logger;
    return logger;
}

void TNLogger::write(const LoggingSystem&, LogLevel, std::string) {}

void systemLogGeneral(LogLevel, std::string_view) {}

}  // namespace tolvane

#pragma once
// Two system-log destinations of their own subsystem, "Metrics", for the
// upload transport's per-task throughput figures. They are written directly,
// not through TNLogger.

#include "core/logging/system_logger.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

struct MetricsLog {
    // The categories' names, usable wherever a LoggingSystem is expected.
    struct LogSystem {
        static inline const LoggingSystem sessionTask{"⏱️ Session Task"};
        static inline const LoggingSystem throughput{"⏱️ Throughput"};
    };

    SystemLogger sessionTask{"Metrics", LogSystem::sessionTask.categoryName};
    SystemLogger uploadThroughput{"Metrics", LogSystem::throughput.categoryName};

    // Made on first use (thread-safe) and kept to the end of the process.
    static const MetricsLog& shared();
};

}  // namespace tolvane

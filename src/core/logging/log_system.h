#pragma once
// The application's log categories. They sit beside the logger, below every
// subsystem, because the upload managers, the watched folders and the shell
// all write to them.

#include "core/logging/tn_logger.h"

namespace tolvane {

struct LogSystem {
    static inline const LoggingSystem app{"📱 App Event"};
    static inline const LoggingSystem ui{"🎨 User Interface"};
    static inline const LoggingSystem autoBackup{"🤖 Auto Backup"};
    static inline const LoggingSystem mediaProvider{"📤 Auto Backup Media Provider"};
    static inline const LoggingSystem node{"🔗 Node CRUD"};
    static inline const LoggingSystem folderManager{"📂 Folder Manager"};
    static inline const LoggingSystem fileAccess{"💽 File Access"};
    static inline const LoggingSystem network{"📡 Network"};
    static inline const LoggingSystem uploadManager{"📠 Upload Manager"};
    static inline const LoggingSystem uploadScheduler{"⏰ Upload Scheduler"};
    static inline const LoggingSystem ratingsPrompt{"⭐️⭐️⭐️⭐️⭐️ Ratings Prompt"};
    static inline const LoggingSystem machineLearning{"🤖 Machine Learning"};
};

}  // namespace tolvane

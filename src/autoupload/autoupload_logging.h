/*
 * Named log categories for the automatic uploads, each defined inline in the header so every file
 * that includes it shares one object per category.
 */
#pragma once
// Log categories of the automatic uploads.

#include "core/logging/tn_logger.h"

namespace tolvane::AutoUploadLogging {

inline const LoggingSystem autoBackup{"\U0001F916 Auto Backup"};
inline const LoggingSystem mediaProvider{"\U0001F4E4 Auto Backup Media Provider"};
inline const LoggingSystem folderManager{"\U0001F4C2 Folder Manager"};
inline const LoggingSystem fileAccess{"\U0001F4BD File Access"};
inline const LoggingSystem uploadScheduler{"\u23F0 Upload Scheduler"};
inline const LoggingSystem app{"\U0001F4F1 App Event"};
inline const LoggingSystem ui{"\U0001F3A8 User Interface"};

}  // namespace tolvane::AutoUploadLogging

#pragma once
// Whether an upload-limits answer lets the account upload RAW files: the
// answer exists, it has a RAW limit, and that limit lists at least one
// file type. No answer counts as not allowed.

#include "api/model/upload_limits.h"

namespace tolvane {

inline bool accountAcceptsRaw(const UploadLimitsPtr& limits) {
    return limits && limits->rawUploadLimit() && !limits->rawUploadLimit()->acceptedFileTypes().empty();
}

}  // namespace tolvane

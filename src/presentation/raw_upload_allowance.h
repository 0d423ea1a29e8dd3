#pragma once
// Whether an upload-limits answer lets the account upload RAW files: the
// answer exists, it has a RAW limit, and that limit lists at least one
// file type. No answer counts as not allowed.

#include <optional>

#include "api/model/upload_limits.h"

namespace tolvane {

inline bool accountAcceptsRaw(const UploadLimitsPtr& limits) {
    return limits && limits->rawUploadLimit() && !limits->rawUploadLimit()->acceptedFileTypes().empty();
}

// Whether the account has the RAW storage product, as far as an answer
// tells: none without an answer (offline, the service failing), which is
// not "no product": nobody is offered what they may already have.
inline std::optional<bool> storageProductSubscription(const UploadLimitsPtr& limits) {
    if (!limits) return std::nullopt;
    return accountAcceptsRaw(limits);
}

}  // namespace tolvane

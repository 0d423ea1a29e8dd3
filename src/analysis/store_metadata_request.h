#pragma once
// The request that stores an image's analysis as its metadata on the service:
// a unique, signed POST of the JSON record to
// "/api/v2/image/<key>!storemetadata", sent at the head of the shared queue.

#include <functional>
#include <optional>
#include <string>

#include "analysis/ml_entry_recorder.h"
#include "api/tq_api_manager.h"
#include "client/api_request.h"

namespace tolvane {

// `imageKey` must be a plain key (isPlainImageKey). The completion runs once,
// on the queue's response executor, also when the request cannot be made.
void sendStoreMetadata(TQAPIManagerProtocol& queue, const std::string& imageKey, const std::string& json,
                       const std::optional<OAuthCredential>& token,
                       std::function<void(const MLUploadResult&)> completion);

// The reply's meaning: "Code" 200 without error is success; another "Code",
// or 200 with an error, is invalidResponseCode; no "Code" is unknown.
MLUploadResult storeMetadataOutcome(const TQAPIResponsePtr& response);

}  // namespace tolvane

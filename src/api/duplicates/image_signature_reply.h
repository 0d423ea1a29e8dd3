#pragma once
// Turns the service's answer to an image-signature request into the outcome
// of a duplicate check. Every failure is logged at error level in the API
// category with the file name, so a failed check can be traced per file.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/duplicates/duplicate_check_result.h"

namespace tolvane {

// The parts of a reply the check reads: a failure below HTTP, the body as a
// JSON object, and the service's "Code" from the reply envelope.
struct ImageSignatureReply {
    std::optional<TQError> error;
    // Shared with the response it belongs to, never copied: a reply may be large.
    std::shared_ptr<const nlohmann::json> json;
    std::optional<long long> responseCode;
};

DuplicateCheckResult parseImageSignatureReply(const ImageSignatureReply& reply, const std::string& fileIdentifier,
                                              const std::string& filename);

}  // namespace tolvane

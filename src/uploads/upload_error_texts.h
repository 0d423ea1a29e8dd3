#pragma once
// The user-facing message a failed upload keeps with its row (the tile's
// tooltip): the description of the error the duplicate check or the upload
// ended with. The service's upload error codes and the upload operation's
// own errors get their texts from the application's string table; a key
// the table lacks shows as the key itself.

#include <optional>
#include <string>

#include "api/duplicates/duplicate_check_error.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

// The message key of a service upload error code: 60 "uploaderror_remote_
// corrupt_file", 61, 63-67 and 70-72 likewise; none for 5, 6, 31, 62, 68,
// 69 and codes the service does not define.
std::optional<std::string> uploadAPIErrorLocalizationKey(int code);

// The localised text of the code's key, or, for a code without one, the
// generic text that names the error type and its code:
// "The operation couldn't be completed. (UploadAPIError error 5.)".
std::string uploadAPIErrorDescription(int code);

// "upload_system_error" for a missing destination or a request that could
// not be built; the underlying error's description for a terminal error.
std::string uploadFailureDescription(const UploadOperationFailure& failure);

// Whether the upload host refused the account's credential.
bool isCredentialRefusal(const UploadOperationFailure& failure);

// The description of a failed duplicate check.
std::string duplicateCheckFailureDescription(const DuplicateCheckFailure& failure);

}  // namespace tolvane

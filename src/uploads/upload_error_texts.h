#pragma once
// The user-facing message a failed upload keeps with its row (the tile's
// tooltip). The service's upload error codes and the upload operation's own
// failures get their texts from the application's string table; a key the
// table lacks shows as the key itself.

#include <optional>
#include <string>
#include <system_error>

namespace tolvane {

// The message key of a service upload error code: 60 "uploaderror_remote_
// corrupt_file", 61, 63-67 and 70-72 likewise; none for 5, 6, 31, 62, 68,
// 69 and codes the service does not define.
std::optional<std::string> uploadAPIErrorLocalizationKey(int code);

// The localised text of the code's key, or, for a code without one, the
// generic text that names the error type and its code:
// "The operation couldn't be completed. (UploadAPIError error 5.)".
std::string uploadAPIErrorDescription(int code);

// The text of an upload that could not be prepared: no destination, or a
// request that could not be built ("upload_system_error").
std::string uploadSystemErrorDescription();

// The text of an upload whose whole file went out but whose reply broke off
// ("upload_outcome_unknown"): the service may have stored it, and a retry
// finds it as a duplicate if so.
std::string uploadOutcomeUnknownDescription();

// The text of a file that could not be read for its upload: its content is
// not the kind its name says ("upload_file_not_its_kind"), else
// "upload_file_access_error".
std::string unreadableFileDescription(const std::optional<std::error_code>& error);
bool isContentNotOfItsKind(const std::optional<std::error_code>& error);

}  // namespace tolvane

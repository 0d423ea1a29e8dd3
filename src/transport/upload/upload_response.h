#pragma once
// The upload host's reply, decoded. The first rule that applies decides:
//   a cancelled transfer                        -> cancelled, network error
//   any other transport error                   -> retriableError, network error
//   no body, or not a JSON object               -> retriableError, notVerifiable
//   "stat" == "ok" and "Image" holds the string
//     "AlbumImageUri" and "ImageUri"            -> success with both URIs
//   integer "code" of a terminal UploadAPIError -> terminalError, that error
//   integer "code" of another UploadAPIError    -> retriableError, that error
//   integer "code" the table does not know      -> retriableError, UnknownUploadAPIError
//   anything else                               -> retriableError, notVerifiable
// The HTTP status is not consulted: the host answers errors in the body.

#include <optional>
#include <string>

#include "client/client_error.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

struct UploadResponse {
    enum class Status { success, cancelled, retriableError, terminalError };

    Status status = Status::retriableError;
    std::optional<long long> code;
    std::optional<UploadFailure> error;
    std::optional<std::string> albumImageUri;
    std::optional<std::string> imageUri;

    // Never fails. Bodies over 1 MiB or nested deeper than 64 levels are
    // not read (a real reply is a few hundred bytes).
    static UploadResponse decode(const std::optional<std::string>& data, const std::optional<ClientError>& error);
};

}  // namespace tolvane

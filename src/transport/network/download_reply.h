#pragma once
// Whether a reply is a download: the transfer's own error first, then the
// HTTP status (2xx only; an error page is not the file asked for).

#include <optional>

#include "client/session_manager.h"
#include "transport/network/download_error.h"

namespace tolvane {

inline std::optional<DownloadError> downloadFailure(const SessionResponse& response) {
    if (response.error) return DownloadError::transport(*response.error);
    if (!response.urlResponse) {
        return DownloadError::transport(ClientError::url(URLErrorCode::unknown, "no reply arrived"));
    }
    const long status = response.urlResponse->statusCode;
    if (status < 200 || status > 299) return DownloadError::httpStatus(status);
    return std::nullopt;
}

}  // namespace tolvane

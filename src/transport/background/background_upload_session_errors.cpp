/*
 * Gives the upload session's error cases their text and wraps them as client errors of the
 * session's domain.
 */
#include "transport/background/background_upload_session_errors.h"

namespace tolvane {

const char* BackgroundUploadSessionException::what() const noexcept {
    switch (error_) {
        case BackgroundUploadSessionErrors::fileDoesNotExist: return "fileDoesNotExist";
        case BackgroundUploadSessionErrors::missingResponseData: return "missingResponseData";
        case BackgroundUploadSessionErrors::uploadAlreadyExist: return "uploadAlreadyExist";
    }
    // Reached only for a value outside the three listed cases.
    return "BackgroundUploadSessionErrors";
}

ClientError makeClientError(BackgroundUploadSessionErrors error) {
    // The code is the case's raw value, and the description is the case's name from what().
    return ClientError{kBackgroundUploadSessionErrorDomain,
                       static_cast<int>(error),
                       {{"description", BackgroundUploadSessionException(error).what()}}};
}

}  // namespace tolvane

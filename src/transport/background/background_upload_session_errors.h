#pragma once
// The background upload session's own errors. They travel to the session's
// delegate inside an UploadResponse, as a ClientError of the domain
// "BackgroundUploadSessionErrors" (code: the case's raw value).

#include <exception>

#include "client/client_error.h"

namespace tolvane {

enum class BackgroundUploadSessionErrors { fileDoesNotExist = 0, missingResponseData = 1, uploadAlreadyExist = 2 };

inline constexpr const char* kBackgroundUploadSessionErrorDomain = "BackgroundUploadSessionErrors";

// Thrown by BackgroundUploadSessionManager::uploadTask.
class BackgroundUploadSessionException : public std::exception {
public:
    explicit BackgroundUploadSessionException(BackgroundUploadSessionErrors error) : error_(error) {}
    BackgroundUploadSessionErrors error() const { return error_; }
    const char* what() const noexcept override;

private:
    BackgroundUploadSessionErrors error_;
};

ClientError makeClientError(BackgroundUploadSessionErrors error);

}  // namespace tolvane

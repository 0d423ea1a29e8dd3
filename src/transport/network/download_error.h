#pragma once
// Why a download failed: the transfer itself (no reply, a dropped
// connection, a time-out, a cancel), a reply whose HTTP status is not a
// success (a 404 page is no download), or the file that should hold it.

#include <optional>
#include <string>
#include <system_error>

#include "client/client_error.h"

namespace tolvane {

struct DownloadError {
    enum class Kind { transport, httpStatus, file };
    Kind kind = Kind::transport;
    std::optional<ClientError> transportError;  // transport
    long statusCode = 0;                        // httpStatus
    std::error_code fileError;                  // file

    static DownloadError transport(ClientError error) { return {Kind::transport, std::move(error), 0, {}}; }
    static DownloadError httpStatus(long status) { return {Kind::httpStatus, std::nullopt, status, {}}; }
    static DownloadError file(std::error_code error) { return {Kind::file, std::nullopt, 0, error}; }

    bool isCancelled() const { return transportError && transportError->isCancelled(); }
    std::string description() const;
};

}  // namespace tolvane

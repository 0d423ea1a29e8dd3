/*
 * Fetches a URL into a file: the base operation streams the body to the destination, and the reply
 * handler below only sorts out why a run failed, giving a failed write priority over transfer and
 * status errors.
 */
#include "transport/network/file_download_operation.h"

#include <cerrno>
#include <string>

#include "core/files/file_manager.h"
#include "core/logging/tn_logger.h"
#include "platform/app_paths.h"
#include "transport/network/download_reply.h"
#include "transport/operation/network_error.h"

namespace tolvane {

std::shared_ptr<FileDownloadOperation> FileDownloadOperation::make(std::string download,
                                                                   std::filesystem::path destination,
                                                                   std::string info) {
    return std::shared_ptr<FileDownloadOperation>(
        new FileDownloadOperation(std::move(download), std::move(destination), std::move(info)));
}

// This overload reports errors through an error code, so a failed check reads as false and never
// throws.
bool FileDownloadOperation::destinationExists() const {
    std::error_code error;
    return std::filesystem::exists(destination_, error);
}

// The file goes too, even one left by an earlier successful run.
void FileDownloadOperation::reset() {
    clearRun();
    FileManager::removeItemIgnoringError(destination_);
}

std::optional<DownloadError> FileDownloadOperation::handleReply(const SessionResponse& response) {
    // The session wrote the destination already (2xx only); what is left is
    // telling why it did not.
    auto& log = TNLogger::shared();
    // This check must come before downloadFailure, which would report the same reply as a
    // transport error and lose the file cause.
    if (response.error && response.error->is(URLErrorCode::cannotWriteFile)) {
        log.error(NetworkLogging::networkManager, "FileDownloadOperation: Unable to write destination file");
        const auto number = response.error->userInfo.find("errno");
        int code = EIO;
        // The errno entry is text. For example, "13" becomes code 13 in the generic category; a
        // missing, non-numeric or out-of-range value leaves EIO.
        if (number != response.error->userInfo.end()) {
            try {
                code = std::stoi(number->second);
            } catch (const std::exception&) {
            }
        }
        return DownloadError::file(std::error_code(code, std::generic_category()));
    }
    if (auto failure = downloadFailure(response)) {
        log.error(NetworkLogging::networkManager, "FileDownloadOperation: Unable to download file");
        return failure;
    }
    return std::nullopt;
}

}  // namespace tolvane

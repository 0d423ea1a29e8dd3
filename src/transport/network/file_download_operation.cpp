#include "transport/network/file_download_operation.h"

#include "core/files/file_manager.h"
#include "core/logging/tn_logger.h"
#include "platform/app_paths.h"
#include "transport/network/download_reply.h"
#include "transport/operation/network_error.h"

namespace tolvane {

std::error_code replaceFileWhole(const std::filesystem::path& destination, const std::string& contents) {
    if (destination.filename().empty()) return std::make_error_code(std::errc::is_a_directory);
    return replaceFileAtomically(destination, contents);
}

std::shared_ptr<FileDownloadOperation> FileDownloadOperation::make(std::string download,
                                                                   std::filesystem::path destination,
                                                                   std::string info) {
    return std::shared_ptr<FileDownloadOperation>(
        new FileDownloadOperation(std::move(download), std::move(destination), std::move(info)));
}

bool FileDownloadOperation::destinationExists() const {
    std::error_code error;
    return std::filesystem::exists(destination_, error);
}

void FileDownloadOperation::reset() {
    clearRun();
    FileManager::removeItemIgnoringError(destination_);
}

std::optional<DownloadError> FileDownloadOperation::handleReply(const SessionResponse& response) {
    auto& log = TNLogger::shared();
    if (auto failure = downloadFailure(response)) {
        log.error(NetworkLogging::networkManager, "FileDownloadOperation: Unable to download file");
        return failure;
    }
    if (auto error = replaceFileWhole(destination_, response.responseData.value_or(std::string()))) {
        log.error(NetworkLogging::networkManager, "FileDownloadOperation: Unable to write destination file");
        return DownloadError::file(error);
    }
    return std::nullopt;
}

}  // namespace tolvane

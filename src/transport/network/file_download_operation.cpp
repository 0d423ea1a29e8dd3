#include "transport/network/file_download_operation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files/file_manager.h"
#include "core/logging/tn_logger.h"
#include "transport/network/download_reply.h"
#include "transport/operation/network_error.h"

namespace tolvane {

std::error_code replaceFileWhole(const std::filesystem::path& destination, const std::string& contents) {
    if (destination.filename().empty()) return std::make_error_code(std::errc::is_a_directory);
    const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + destination.filename().string() + ".download-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return {errno, std::generic_category()};
    const char* data = contents.data();
    std::size_t left = contents.size();
    int failure = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(pattern.c_str(), destination.c_str()) != 0) failure = errno;
    if (failure != 0) ::unlink(pattern.c_str());
    return failure == 0 ? std::error_code() : std::error_code(failure, std::generic_category());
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

#pragma once
// Fetches one URL into a file. The body streams, as it arrives, into a
// temporary file in the destination's folder (memory stays flat, whatever
// its size: no cap applies); a whole 2xx reply is flushed to disk and
// renamed over the destination, so the destination holds either its old
// content or the whole download, never a part of one: a failed transfer,
// an error page or a failed write leaves it as it was. A destination in a
// folder that does not exist is an error (no folder is made).
//
//   auto download = FileDownloadOperation::make("https://host/file", "/tmp/file", "owner-tag");

#include <filesystem>
#include <memory>
#include <string>

#include "transport/network/download_operation.h"

namespace tolvane {

class FileDownloadOperation final : public DownloadOperation {
public:
    static constexpr const char* kIdentifier = "FileDownloadOperation";
    static std::shared_ptr<FileDownloadOperation> make(std::string download, std::filesystem::path destination,
                                                       std::string info);

    std::string identifier() const override { return kIdentifier; }
    const std::string& download() const { return url(); }
    const std::filesystem::path& destination() const { return destination_; }
    bool destinationExists() const;
    // Clears the error and removes the file at the destination (ignoring
    // failures); retry count, run time and state stay.
    void reset() override;

private:
    FileDownloadOperation(std::string download, std::filesystem::path destination, std::string info)
        : DownloadOperation(std::move(download), std::move(info)), destination_(std::move(destination)) {}
    std::optional<DownloadError> handleReply(const SessionResponse& response) override;
    std::optional<std::filesystem::path> bodyFile() const override { return destination_; }

    const std::filesystem::path destination_;
};

}  // namespace tolvane

#pragma once
// Fetches one URL into a file. The body of a 2xx reply is written to a
// temporary file in the destination's folder, flushed to disk and renamed
// over the destination, so the destination holds either its old content or
// the whole download, never a part of one: a failed transfer, an error page
// or a failed write leaves it as it was. A destination in a folder that
// does not exist is an error (no folder is made). Bodies are capped by the
// session (64 MiB).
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

    const std::filesystem::path destination_;
};

// Writes `contents` to a temporary file beside `destination`, flushes it and
// renames it over `destination`; on failure the temporary file goes and the
// destination is untouched.
std::error_code replaceFileWhole(const std::filesystem::path& destination, const std::string& contents);

}  // namespace tolvane

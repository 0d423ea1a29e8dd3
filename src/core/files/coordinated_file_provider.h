#pragma once
// Hands out a user's file for reading.
//
// Other desktops coordinate such reads with the programs that write the file
// and can hand out a snapshot made for uploading. Linux has no file
// coordination, so this provider reads the file directly: it opens it
// read-only and close-on-exec, checks that it is a regular file, and keeps it
// open while the completion runs. It answers with the file itself, also when
// `forUploading` is set; the private, stable copy that an upload needs is
// made by TemporaryFileProvider, which checks that the file did not change
// while it was copied.

#include <filesystem>
#include <string>

#include "core/files/file_providers.h"

namespace tolvane {

class CoordinatedFileProvider : public FileURLProvider {
public:
    CoordinatedFileProvider(std::filesystem::path url, std::string purposeIdentifier, bool forUploading);

    // Calls the completion on the calling thread before returning: success
    // with the file, or failure with the error of opening it
    // (FileContentError::notRegularFile for a directory, FIFO or device).
    void fileURL(Completion completion) override;
    void releaseFileURL() override {}

    const std::filesystem::path& uncoordinatedFileURL() const { return uncoordinatedFileURL_; }
    const std::string& purposeIdentifier() const { return purposeIdentifier_; }
    bool forUploading() const { return forUploading_; }

private:
    bool forUploading_;
    std::string purposeIdentifier_;
    std::filesystem::path uncoordinatedFileURL_;
};

}  // namespace tolvane

/*
 * Opens the file only to check it: on success the completion gets the same path it was given, and
 * an open or type error becomes a failure result instead.
 */
#include "core/files/coordinated_file_provider.h"

#include <system_error>

#include "core/files/regular_file_reader.h"

namespace tolvane {

CoordinatedFileProvider::CoordinatedFileProvider(std::filesystem::path url, std::string purposeIdentifier,
                                                 bool forUploading)
    : forUploading_(forUploading),
      purposeIdentifier_(std::move(purposeIdentifier)),
      uncoordinatedFileURL_(std::move(url)) {}

void CoordinatedFileProvider::fileURL(Completion completion) {
    UniqueFd openForTheRead;
    try {
        openForTheRead = openRegularFileForReading(uncoordinatedFileURL_);
    } catch (const std::system_error& error) {
        completion(ProviderResult<std::filesystem::path>::failure(error.code()));
        return;
    }
    // The descriptor is still held here, so the file stays open while the completion runs and
    // closes only when fileURL returns.
    completion(ProviderResult<std::filesystem::path>::success(uncoordinatedFileURL_));
}

}  // namespace tolvane

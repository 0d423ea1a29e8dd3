/*
 * Two concrete uploads built on AbstractUploadOperation: FileUploadOperation asks a
 * FileURLProvider for a path, and DataUploadOperation asks a DataProvider for bytes. Each answers
 * the base's prepareUploadContent with the content or a missing-content failure, and the base
 * builds the request and runs the transfer. Provider answers pass through once(), so a repeated
 * answer cannot start a second transfer. Only the file variant has content to release, and it
 * releases it on transfer end, cancel and reset.
 */
#include "transport/upload/file_upload_operation.h"

#include <atomic>

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
// A provider that calls its completion twice must not run the upload twice.
template <typename Completion>
auto once(Completion completion) {
    // The flag sits behind a shared_ptr so every copy of the wrapper shares it. exchange(true)
    // returns false for exactly one caller, even when calls race on different threads, and later
    // calls are dropped silently.
    return [completion = std::move(completion), called = std::make_shared<std::atomic<bool>>(false)](auto&&... args) {
        if (!called->exchange(true)) completion(std::forward<decltype(args)>(args)...);
    };
}
}  // namespace

// The result must be owned by a shared_ptr, because the base's main() calls shared_from_this to
// keep the operation alive while it waits for content and for the reply.
std::shared_ptr<FileUploadOperation> FileUploadOperation::make(
    std::shared_ptr<FileURLProvider> fileURLProvider, std::shared_ptr<UploadDestinationProvider> destinationProvider,
    std::string destinationFilename, std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
    RunnableConditions allowedConditions, TQAPI::UploadType uploadType) {
    return std::shared_ptr<FileUploadOperation>(new FileUploadOperation(
        std::move(fileURLProvider), std::move(destinationProvider), std::move(destinationFilename),
        std::move(urlSession), std::move(info), std::move(allowedConditions), uploadType));
}

FileUploadOperation::FileUploadOperation(std::shared_ptr<FileURLProvider> fileURLProvider,
                                         std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                         std::string destinationFilename,
                                         std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                                         RunnableConditions allowedConditions, TQAPI::UploadType uploadType)
    : AbstractUploadOperation(std::move(destinationProvider), std::move(destinationFilename), std::move(urlSession),
                              std::move(info), std::move(allowedConditions), uploadType),
      fileURLProvider_(std::move(fileURLProvider)) {}

void FileUploadOperation::prepareUploadContent(ContentCompletion completion) {
    // With no provider, the completion runs at once on the caller's thread, and the base finishes
    // with this failure without ever building a request.
    if (!fileURLProvider_) {
        TNLogger::shared().error(UploadLogging::uploadOperation, "Missing file to upload. Error: {}", "no file provider");
        completion(UploadFailure(FileUploadOperationError::missingFileURL));
        return;
    }
    // The provider may answer on any thread. The path is passed on as-is, and the base checks it
    // only when it reads the file's identity, which fails the upload with a network error if the
    // file is missing.
    fileURLProvider_->fileURL(once([completion](const ProviderResult<std::filesystem::path>& file) {
        if (!file) {
            TNLogger::shared().error(UploadLogging::uploadOperation, "Missing file to upload. Error: {}",
                                     file.error().message());
            completion(UploadFailure(FileUploadOperationError::missingFileURL));
            return;
        }
        completion(UploadContentType(file.value()));
    }));
}

// The base calls this on every early exit and again when the task completes. It can also come
// after cancel or reset has already released, so the provider may see more than one release for a
// single path.
void FileUploadOperation::releaseUploadContent() {
    if (fileURLProvider_) fileURLProvider_->releaseFileURL();
}

// Releases first, then lets the base mark the operation cancelled and abort a live task.
void FileUploadOperation::cancel() {
    releaseUploadContent();
    AbstractUploadOperation::cancel();
}

void FileUploadOperation::reset() {
    releaseUploadContent();
    AbstractUploadOperation::reset();
}

std::shared_ptr<DataUploadOperation> DataUploadOperation::make(
    std::shared_ptr<DataProvider> dataProvider, std::shared_ptr<UploadDestinationProvider> destinationProvider,
    std::string destinationFilename, std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
    RunnableConditions allowedConditions) {
    // Data uploads carry no upload type parameter, and the constructor always passes
    // TQAPI::UploadType::manual.
    return std::shared_ptr<DataUploadOperation>(new DataUploadOperation(
        std::move(dataProvider), std::move(destinationProvider), std::move(destinationFilename), std::move(urlSession),
        std::move(info), std::move(allowedConditions)));
}

DataUploadOperation::DataUploadOperation(std::shared_ptr<DataProvider> dataProvider,
                                         std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                         std::string destinationFilename,
                                         std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                                         RunnableConditions allowedConditions)
    : AbstractUploadOperation(std::move(destinationProvider), std::move(destinationFilename), std::move(urlSession),
                              std::move(info), std::move(allowedConditions), TQAPI::UploadType::manual),
      dataProvider_(std::move(dataProvider)) {}

void DataUploadOperation::prepareUploadContent(ContentCompletion completion) {
    if (!dataProvider_) {
        TNLogger::shared().error(UploadLogging::uploadOperation, "Missing data to upload. Error: {}", "no data provider");
        completion(UploadFailure(DataUploadOperationError::missingUploadData));
        return;
    }
    dataProvider_->data(once([completion](const ProviderResult<ProvidedData>& data) {
        if (!data) {
            TNLogger::shared().error(UploadLogging::uploadOperation, "Missing data to upload. Error: {}",
                                     data.error().message());
            completion(UploadFailure(DataUploadOperationError::missingUploadData));
            return;
        }
        // These bytes become the request's httpBody in the base. No file identity is taken for
        // them, so the changed-while-sent check never applies.
        completion(UploadContentType(data.value().data));
    }));
}

}  // namespace tolvane

/*
 * Both classes are final AbstractUploadOperation subclasses whose constructors are private, so
 * instances come only from make as shared pointers. Each supplies its content through
 * prepareUploadContent and reports a fixed kIdentifier through identifier(). Only
 * FileUploadOperation overrides releaseUploadContent, cancel and reset, and it reports a known
 * content digest. It asks its provider for that digest and gets nothing when the provider is null.
 * DataUploadOperation has no release step and no digest override.
 */
#pragma once
// The uploads the application makes: one file from a FileURLProvider
// (FileUploadOperation), or bytes from a DataProvider (DataUploadOperation,
// always a manual upload). The provider is asked once per run; the file
// provider is told to release its file when the transfer ends, on cancel
// and on reset, so it must accept repeated releases.

#include <memory>
#include <string>

#include "core/files/file_providers.h"
#include "transport/upload/abstract_upload_operation.h"

namespace tolvane {

class FileUploadOperation final : public AbstractUploadOperation {
public:
    static constexpr const char* kIdentifier = "FileUploadOperation";

    // The only way to build one, since the constructor is private; the operation lives under a
    // shared pointer.
    static std::shared_ptr<FileUploadOperation> make(std::shared_ptr<FileURLProvider> fileURLProvider,
                                                     std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                                     std::string destinationFilename,
                                                     std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                                                     RunnableConditions allowedConditions,
                                                     TQAPI::UploadType uploadType);

    std::string identifier() const override { return kIdentifier; }
    const std::shared_ptr<FileURLProvider>& fileURLProvider() const { return fileURLProvider_; }

    // Release the file first, then the base's cancel / reset.
    void cancel() override;
    void reset() override;

protected:
    void prepareUploadContent(ContentCompletion completion) override;
    void releaseUploadContent() override;
    // A null provider gives no digest at all, rather than an error.
    std::optional<FileVersionDigest> knownContentDigest() const override {
        return fileURLProvider_ ? fileURLProvider_->knownDigest() : std::nullopt;
    }

private:
    FileUploadOperation(std::shared_ptr<FileURLProvider> fileURLProvider,
                        std::shared_ptr<UploadDestinationProvider> destinationProvider, std::string destinationFilename,
                        std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                        RunnableConditions allowedConditions, TQAPI::UploadType uploadType);

    // Const, so the provider is fixed for the operation's lifetime; every prepare, release and
    // digest call goes to this same object.
    const std::shared_ptr<FileURLProvider> fileURLProvider_;
};

class DataUploadOperation final : public AbstractUploadOperation {
public:
    static constexpr const char* kIdentifier = "DataUploadOperation";

    // It takes no uploadType argument, unlike FileUploadOperation::make, so callers cannot choose
    // the upload type here.
    static std::shared_ptr<DataUploadOperation> make(std::shared_ptr<DataProvider> dataProvider,
                                                     std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                                     std::string destinationFilename,
                                                     std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                                                     RunnableConditions allowedConditions);

    std::string identifier() const override { return kIdentifier; }
    const std::shared_ptr<DataProvider>& dataProvider() const { return dataProvider_; }

protected:
    // There is no releaseUploadContent override, so nothing is handed back to the data provider
    // after the transfer.
    void prepareUploadContent(ContentCompletion completion) override;

private:
    DataUploadOperation(std::shared_ptr<DataProvider> dataProvider,
                        std::shared_ptr<UploadDestinationProvider> destinationProvider, std::string destinationFilename,
                        std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                        RunnableConditions allowedConditions);

    const std::shared_ptr<DataProvider> dataProvider_;
};

}  // namespace tolvane

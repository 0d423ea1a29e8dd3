#pragma once
// The application's maker of manual file uploads: the transport's
// FileUploadOperation of type manual, on a session of the maker's own (the
// upload manager's URL session), with the row's message and the refused
// credential read from the operation's failure.

#include <memory>

#include "client/session_manager.h"
#include "transport/upload/upload_errors.h"
#include "uploads/manual_upload_operation.h"

namespace tolvane {

class FileUploadMaker final : public ManualUploadOperationMaker {
public:
    // The upload session (transport/upload/upload_session.h) when none is
    // given.
    explicit FileUploadMaker(std::shared_ptr<TNSDKSessionManager> session = nullptr);

    std::shared_ptr<ManualUploadOperation> make(std::shared_ptr<FileURLProvider> fileSource, ManualUploadTarget target,
                                                std::string fileName, OperationInfo tag,
                                                RunnableConditions conditions) override;

private:
    std::shared_ptr<TNSDKSessionManager> session_;
};

// The message a failed upload keeps: the service code's text for a service
// error (also inside a terminal wrapper), the system error text for a
// missing destination or a request that could not be built, the texts of
// an unreachable service, an unreadable reply or a reply that broke off
// after the whole file went out; the failure's own description only for
// what the user never meets (a missing file to upload).
std::string uploadFailureDescription(const UploadFailure& failure);

// Whether the upload host refused the account's credential (the service's
// "invalid access", also inside a terminal wrapper).
bool isCredentialRefusal(const UploadFailure& failure);

}  // namespace tolvane

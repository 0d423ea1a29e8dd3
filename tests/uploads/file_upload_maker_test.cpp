#include "uploads/file_upload_maker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

class FileUploadMakerTextsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv resources{"TOLVANE_RESOURCES_DIR", dir.path().string()};
};

TEST_F(FileUploadMakerTextsTest, RowMessagesFollowTheFailure) {
    std::ofstream(dir / "Localizable.json") << R"({"uploaderror_remote_too_large": "Too large.",
                                                  "upload_system_error": "Could not prepare."})";
    struct Case {
        UploadFailure failure;
        std::string message;
        bool refused;
    } cases[] = {
        {UploadFailure::terminal(UploadAPIError::tooLarge), "Too large.", false},
        {UploadAPIError::tooLarge, "Too large.", false},
        {UploadFailure::missingUploadDestination(), "Could not prepare.", false},
        {UploadFailure::requestCreationFailure(), "Could not prepare.", false},
        // The service's own failure is its sentence, not the system error's.
        {UploadFailure::terminal(UploadAPIError::systemError), "uploaderror_remote_system_error", false},
        {UploadFailure::terminal(UploadAPIError::invalidAccess), "uploaderror_remote_invalid_access", true},
        {UploadAPIError::invalidAccess, "uploaderror_remote_invalid_access", true},
        {UploadAPIError::noFile, "uploaderror_remote_no_file", false},
        {UnknownUploadAPIError{99}, "uploaderror_remote_unknown", false},
        // The transport: the service out of reach, or an answer that is no
        // upload reply before the whole file went out (an error page).
        {UploadError::network(ClientError{}), "upload_service_unreachable", false},
        {UploadError::notVerifiable(), "upload_reply_unreadable", false},
        // After the whole file went out the service may have kept it.
        {[] {
             auto delivered = UploadError::network(ClientError{});
             delivered.bodyDelivered = true;
             return UploadFailure(delivered);
         }(),
         "upload_outcome_unknown", false},
        // The service answered, but the file changed meanwhile: said as
        // such, not as a network fault.
        {[] {
             auto changed = UploadError::network(ClientError{});
             changed.fileChanged = true;
             return UploadFailure(changed);
         }(),
         "upload_file_changed", false},
        // Its end withheld because the file changed: nothing was stored.
        {[] {
             auto withheld = UploadError::network(ClientError::url(URLErrorCode::bodyFileChanged, "withheld"));
             withheld.fileChanged = true;
             return UploadFailure(withheld);
         }(),
         "upload_file_changed_not_stored", false},
        // The same, wrapped as the operation's terminal failure.
        {[] {
             auto withheld = UploadError::network(ClientError::url(URLErrorCode::bodyFileChanged, "withheld"));
             withheld.fileChanged = true;
             return UploadFailure::terminal(UploadFailure(withheld));
         }(),
         "upload_file_changed_not_stored", false},
        // A host that was reached and stopped taking the body is not out of
        // reach; a transfer that merely went quiet still is.
        {UploadError::network(ClientError::url(URLErrorCode::hostStoppedTaking, "stopped")), "upload_host_stopped_taking",
         false},
        {UploadError::network(ClientError::url(URLErrorCode::timedOut, "quiet")), "upload_service_unreachable", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadFailureDescription(c.failure), c.message);
        EXPECT_EQ(isCredentialRefusal(c.failure), c.refused) << c.message;
    }
}

}  // namespace
}  // namespace tolvane

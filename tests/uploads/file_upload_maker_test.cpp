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
        // A code without a text of its own names itself, not the system error.
        {UploadFailure::terminal(UploadAPIError::systemError),
         "The operation couldn't be completed. (UploadAPIError error 5.)", false},
        {UploadFailure::terminal(UploadAPIError::invalidAccess),
         "The operation couldn't be completed. (UploadAPIError error 31.)", true},
        {UploadAPIError::invalidAccess, "The operation couldn't be completed. (UploadAPIError error 31.)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadFailureDescription(c.failure), c.message);
        EXPECT_EQ(isCredentialRefusal(c.failure), c.refused) << c.message;
    }
}

}  // namespace
}  // namespace tolvane

#pragma once
// Where the rest of the application obtains an account's upload limits.

#include <functional>
#include <string>

#include "api/model/upload_limits.h"

namespace tolvane {

class UploadLimitsProvider {
public:
    // Receives the limits, or none when they could not be had.
    using Completion = std::function<void(UploadLimitsPtr)>;

    virtual ~UploadLimitsProvider() = default;
    // Returns at once; the completion (may be empty) is called later.
    virtual void uploadLimits(const std::string& username, Completion completion) = 0;
    // Blocks the caller until there is an answer or the provider gives up.
    virtual UploadLimitsPtr uploadLimits(const std::string& username) = 0;
    // Forgets any kept limits.
    virtual void clearCache() = 0;
};

}  // namespace tolvane

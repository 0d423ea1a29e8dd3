/*
 * Picks the sentence a waiting file shows. A transport error with no answer, or a node-creation
 * cause that timed out, gives the unreachable text; anything else gives the localized
 * service-trouble text.
 */
#include "autoupload/retry_wait_reason.h"

#include "core/string_helpers.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {
namespace {

// No answer at all: the request never reached the service, or its answer
// never came back.
bool isUnanswered(const TQError& error) {
    switch (error.type()) {
        case TQAPIErrorType::sessionTaskFailure:
        case TQAPIErrorType::sessionError:
        case TQAPIErrorType::emptyResponse: return true;
        default: return false;
    }
}

std::string troubleText() { return localized("upload_service_trouble"); }

}  // namespace

std::string nodeFailureWaitReason(const CreateNodeOperationError& error) {
    if (error.cause) {
        // Only a transport cause is checked for a missing answer; any other cause still reaches
        // the timeout check below.
        if (const auto* transport = std::get_if<TQError>(&*error.cause); transport && isUnanswered(*transport)) {
            return uploadUnreachableDescription();
        }
        if (isTimeout(*error.cause)) return uploadUnreachableDescription();
    }
    return troubleText();
}

std::string checkFailureWaitReason(const DuplicateCheckFailure& failure) {
    if (const auto* transport = std::get_if<TQError>(&failure); transport && isUnanswered(*transport)) {
        return uploadUnreachableDescription();
    }
    return troubleText();
}

}  // namespace tolvane

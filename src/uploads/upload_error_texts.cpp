/*
 * Turns the service's upload error codes, file-content errors and local upload ends into sentences
 * from the string table via localized. Most functions return the text of one fixed key.
 * uploadAPIErrorDescription falls back to a key for unknown codes, and
 * uploadNotRecordedDescription fills in a store error. goesAgainWhenSentAgain recognises which
 * failures resolve on their own by comparing a row's saved message with four of these sentences.
 * That comparison holds only while localized returns the same text it gave when the row was saved.
 */
#include "uploads/upload_error_texts.h"

#include "core/files/file_content_error.h"
#include "core/string_helpers.h"

namespace tolvane {

// Only the sixteen listed codes have a key. Any other code, negative or zero included, gives none.
std::optional<std::string> uploadAPIErrorLocalizationKey(int code) {
    switch (code) {
        case 5: return "uploaderror_remote_system_error";
        case 6: return "uploaderror_remote_storage_required";
        case 31: return "uploaderror_remote_invalid_access";
        case 60: return "uploaderror_remote_corrupt_file";
        case 61: return "uploaderror_remote_incomplete_file";
        case 62: return "uploaderror_remote_no_file";
        case 63: return "uploaderror_remote_max_album_count";
        case 64: return "uploaderror_remote_unknown_file_type";
        case 65: return "uploaderror_remote_video_not_allowed";
        case 66: return "uploaderror_remote_too_large";
        case 67: return "uploaderror_remote_too_many_pixels";
        case 68: return "uploaderror_remote_unknown_target";
        case 69: return "uploaderror_remote_conversion_failed";
        case 70: return "uploaderror_remote_unknown_video_codec";
        case 71: return "uploaderror_remote_video_too_long";
        case 72: return "uploaderror_remote_video_too_small";
        default: return std::nullopt;
    }
}

std::string uploadAPIErrorDescription(int code) {
    // An unlisted code shows the text for unknown codes rather than nothing.
    return localized(uploadAPIErrorLocalizationKey(code).value_or("uploaderror_remote_unknown"));
}

std::string uploadUnreachableDescription() { return localized("upload_service_unreachable"); }

std::string uploadNotSentForRefusedSignInDescription() { return localized("upload_not_sent_sign_in_refused"); }

// A row ended by a refused credential, by not being sent for a refused sign-in, or by a file
// change during sending matches one of the four. Any other text, such as a store or network
// failure, gives false.
bool goesAgainWhenSentAgain(const std::string& message) {
    // The row keeps only its message; these are the sentences of those ends.
    for (const auto& mended : {uploadCredentialRefusedDescription(), uploadNotSentForRefusedSignInDescription(),
                               uploadFileChangedDescription(), uploadFileChangedNotStoredDescription()}) {
        // Equality is exact, so a message with added detail or in another wording does not match.
        if (message == mended) return true;
    }
    return false;
}

std::string uploadHostStoppedTakingDescription() { return localized("upload_host_stopped_taking"); }

std::string uploadCredentialRefusedDescription() { return localized("upload_auth_error"); }

std::string uploadFileChangedDescription() { return localized("upload_file_changed"); }

std::string uploadFileChangedNotStoredDescription() { return localized("upload_file_changed_not_stored"); }

std::string uploadChoiceStoppedDescription() { return localized("upload_choice_after_stop"); }

std::string uploadChoiceWholeSentDescription() { return localized("upload_choice_whole_sent"); }

std::string uploadCopyMayStillArriveDescription() { return localized("upload_copy_may_arrive"); }

std::string uploadNotRecordedDescription(const std::string& storeError) {
    auto text = localized("upload_not_recorded");
    // Only the first "%1" is replaced, both of its characters. A text without one is returned
    // without the store error.
    if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, storeError);
    return text;
}

std::string uploadReplyUnreadableDescription() { return localized("upload_reply_unreadable"); }

std::string uploadSystemErrorDescription() { return localized("upload_system_error"); }

std::string uploadOutcomeUnknownDescription() { return localized("upload_outcome_unknown"); }

bool isContentNotOfItsKind(const std::optional<std::error_code>& error) {
    // Error-code equality needs the same category and value, so a code with the same number from
    // another category does not match.
    return error && *error == make_error_code(FileContentError::contentNotOfItsKind);
}

bool isRefusedContent(const std::optional<std::error_code>& error) {
    // Empty, damaged, or not its kind counts as refused content. No error, or any other code, does
    // not.
    return isContentNotOfItsKind(error) ||
           (error && (*error == make_error_code(FileContentError::empty) || *error == make_error_code(FileContentError::damaged)));
}

std::string unreadableFileDescription(const std::optional<std::error_code>& error) {
    // The checks run in order: empty, then damaged, then not its kind. No error, or any other
    // code, falls through to the access-error text.
    if (error && *error == make_error_code(FileContentError::empty)) return localized("upload_file_empty");
    if (error && *error == make_error_code(FileContentError::damaged)) return localized("upload_file_damaged");
    return localized(isContentNotOfItsKind(error) ? "upload_file_not_its_kind" : "upload_file_access_error");
}

}  // namespace tolvane

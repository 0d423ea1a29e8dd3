#pragma once
// The user-facing message a failed upload keeps with its row (the tile's
// tooltip). Every one is a plain sentence from the application's string
// table that says what happened and, where the user can act, what to do:
// never an error type and number. A key the table lacks shows as the key
// itself.

#include <optional>
#include <string>
#include <system_error>

namespace tolvane {

// The message key of each of the service's sixteen upload error codes
// ("uploaderror_remote_..."; 5, the service's own failure, is
// "uploaderror_remote_system_error", 62, an empty file, "..._no_file");
// none for a code the service does not define.
std::optional<std::string> uploadAPIErrorLocalizationKey(int code);

// The localised text of the code's key; "uploaderror_remote_unknown" for a
// code without one.
std::string uploadAPIErrorDescription(int code);

// The service could not be reached, or the connection broke before the
// file was all sent ("upload_service_unreachable").
std::string uploadUnreachableDescription();

// A file not sent because the service had refused the sign-in on another
// file's request: its own was answered here, and it goes once the same
// account signs in again ("upload_not_sent_sign_in_refused").
std::string uploadNotSentForRefusedSignInDescription();

// Whether a row that ended in error with `message` goes again when its file
// is simply sent again (the command given the same file once more): its
// sign-in was refused, or it was not sent for that, or its file changed
// while it was sent. A new sign-in or the file's new version mends those;
// every other failure waits for a person's Retry.
bool goesAgainWhenSentAgain(const std::string& message);

// The service was reached but stopped taking the file's body: its host kept
// its receive window closed, what was sent unacknowledged, for the upload's
// idle limit ("upload_host_stopped_taking").
std::string uploadHostStoppedTakingDescription();

// The service refused the signed-in account's token (a 401 to any request
// of the file's road): the same words the alert says ("upload_auth_error").
std::string uploadCredentialRefusedDescription();

// The service answered, but the file was written to while it was sent
// ("upload_file_changed"): a local change, not a network fault.
std::string uploadFileChangedDescription();
// The file was written to while it was sent, and the body's end was withheld
// ("upload_file_changed_not_stored"): the service stored nothing of it.
std::string uploadFileChangedNotStoredDescription();

// The file was sent, but the save that records it failed with
// `storeError` ("upload_not_recorded"): the row is not shown as uploaded.
std::string uploadNotRecordedDescription(const std::string& storeError);

// The service answered with something that is no upload reply before the
// file was all sent (an error page) ("upload_reply_unreadable").
std::string uploadReplyUnreadableDescription();

// The text of an upload that could not be prepared: no destination, or a
// request that could not be built ("upload_system_error").
std::string uploadSystemErrorDescription();

// The text of an upload whose whole file went out but whose reply broke off
// ("upload_outcome_unknown"): the service may have stored it, and a retry
// finds it as a duplicate if so.
std::string uploadOutcomeUnknownDescription();

// Why a duplicate's "Upload anyway" or "Replace" was set aside and the file
// asked about again, as its copy may have arrived: its transfer was stopped
// after the whole file went ("upload_choice_whole_sent"), or the program
// stopped without ending it (killed, or the system crashed)
// ("upload_choice_after_stop").
std::string uploadChoiceWholeSentDescription();
std::string uploadChoiceStoppedDescription();

// Why a file waits before it is checked and sent again: a transfer of it
// was abandoned and its copy may still arrive ("upload_copy_may_arrive").
std::string uploadCopyMayStillArriveDescription();

// The text of a file that could not be read for its upload: it is empty
// ("upload_file_empty"), a picture or video damaged or cut short
// ("upload_file_damaged"), its content is not the kind its name says
// ("upload_file_not_its_kind"), else "upload_file_access_error".
std::string unreadableFileDescription(const std::optional<std::error_code>& error);
bool isContentNotOfItsKind(const std::optional<std::error_code>& error);
// Content that stays refused until the file changes: empty, damaged or cut
// short, or not the kind its name says. Such a file is given up at once, never sent.
bool isRefusedContent(const std::optional<std::error_code>& error);

}  // namespace tolvane

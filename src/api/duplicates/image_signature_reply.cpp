/*
 * Validates a reply in a fixed order (transport error, JSON body, response code, message, then
 * this file's match list) and returns the first failure it meets, or the decision from
 * decideFromMatches.
 */
#include "api/duplicates/image_signature_reply.h"

#include "api/api_logging.h"
#include "api/duplicates/image_signature_matches.h"
#include "platform/json_key_path.h"

namespace tolvane {

namespace {

DuplicateCheckResult failure(DuplicateCheckFailure reason) { return DuplicateCheckResult::failure(std::move(reason)); }

}  // namespace

DuplicateCheckResult parseImageSignatureReply(const ImageSignatureReply& reply, const std::string& fileIdentifier,
                                              const std::string& filename) {
    auto& log = TNLogger::shared();
    if (reply.error) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. Encountered error: {}", filename,
                  describe(DuplicateCheckFailure{*reply.error}));
        return failure(*reply.error);
    }
    // A body that is present but is not an object is reported the same as no body.
    if (!reply.json || !reply.json->is_object()) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. No JSON in response.", filename);
        return failure(TQAPI::DuplicateCheckError::missingResponseJSON);
    }
    const auto& json = *reply.json;

    // The code decides; a message is optional on success. (Checking the
    // message first failed a plain code-200 answer, and the upload behind
    // the check was skipped.)
    if (!reply.responseCode) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. Missing response code.", filename);
        return failure(TQAPI::DuplicateCheckError::invalidResponseJSON);
    }
    const long long code = *reply.responseCode;
    const auto* message = jsonAtKeyPath(json, {"Message"});
    // Only a non-200 answer must carry a string Message; a 200 without one goes on with empty
    // message text.
    if (code != 200 && (!message || !message->is_string())) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. Missing response message.", filename);
        return failure(TQAPI::DuplicateCheckError::invalidResponseJSON);
    }
    const std::string messageText = message && message->is_string() ? message->get<std::string>() : std::string();
    // 400 and 404 split on the exact text: "Invalid SearchScopeURI" means the album path was
    // refused, and any other text becomes invalidParameter. Any other non-200 code, such as 500,
    // becomes unknownServerError below.
    if (code == 400 || code == 404) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. Bad request. Message: {}", filename,
                  messageText);
        if (messageText == "Invalid SearchScopeURI") return failure(TQAPI::DuplicateCheckError::invalidSearchScope);
        return failure(NetworkError::invalidParameter);
    }
    if (code != 200) {
        log.error(APILogging::tqapi, "Failed duplicate check for [{}]. Code: {}. Message: {}", filename, code,
                  messageText);
        return failure(NetworkError::unknownServerError);
    }

    // Matches is an object keyed by file identifier, the same key the request body used under
    // Metadata; a missing or malformed entry for this file is assetNotFoundInResponse, not a
    // negative answer.
    const auto* matches = jsonAtKeyPath(json, {"Response", "ImageSignature", "Matches"});
    if (!matches || !matches->is_object()) return failure(TQAPI::DuplicateCheckError::invalidResponseJSON);
    auto forFile = matches->find(fileIdentifier);
    if (forFile == matches->end() || !isArrayOfObjects(*forFile)) {
        return failure(TQAPI::DuplicateCheckError::assetNotFoundInResponse);
    }
    return DuplicateCheckResult::success(decideFromMatches(*forFile));
}

}  // namespace tolvane

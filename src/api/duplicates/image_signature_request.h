#pragma once
// The image-signature call: asks the service whether an image with the
// given MD5 and file name already lives inside an album (the search scope).

#include <functional>
#include <optional>
#include <string>

#include "api/duplicates/duplicate_check_result.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_request.h"
#include "core/oauth_credential.h"

namespace tolvane::TQAPI {

// POST apiBase + /api/v2/user/<username>!imagesignature (the name percent-
// encoded, so it stays one path component), signed with `token`,
// verbosity 1, made unique (never merged with another check). The body names
// the file by `fileIdentifier`:
//   {"Metadata": {<fileIdentifier>: {"MD5": md5, "FileName": filename}},
//    "ExcludeNoMatches": false, "SearchScopeURI": searchScopeURI}
// ("SearchScopeURI" is left out without a scope). Nothing when the body
// cannot be encoded (text that is not UTF-8) or no request can be made.
TQAPIRequestPtr imageSignatureRequest(const std::string& fileIdentifier, const std::string& filename,
                                      const std::string& md5, const std::string& username,
                                      const std::optional<std::string>& searchScopeURI,
                                      const std::optional<OAuthCredential>& token);

struct DuplicateCheckQuery {
    std::string fileIdentifier;
    std::string filename;
    std::string md5;
    std::string username;
    std::optional<std::string> searchScopeURI;
};

using DuplicateCheckCompletion = std::function<void(const DuplicateCheckResult&)>;

// Builds the request with the stored access token and sends it at the tail
// of the queue (duplicate checks wait behind every other call). The
// completion runs on the queue's response executor with the parsed outcome;
// when no request can be made it runs at once, on the calling thread, with
// requestCreationFailed. Returns the request sent, or nothing.
// `beforeSending` gets the request before it is sent: a reply answered at
// once (a refused token) may complete it before this call returns, and a
// caller that reads the reply's status through the request must hold it
// by then.
TQAPIRequestPtr checkForDuplicate(const DuplicateCheckQuery& query, TQAPIManagerProtocol& apiManager,
                                  DuplicateCheckCompletion completion,
                                  const std::function<void(const TQAPIRequestPtr&)>& beforeSending = {});

}  // namespace tolvane::TQAPI

/*
 * Builds and sends the image-signature request. encodedBody makes the JSON body,
 * imageSignatureRequest wraps it in a signed POST, and checkForDuplicate sends it through the
 * manager. Each response is turned into an ImageSignatureReply for parseImageSignatureReply. The
 * request is returned so callers can cancel it or read its status.
 */
#include "api/duplicates/image_signature_request.h"

#include <nlohmann/json.hpp>

#include "api/api_logging.h"
#include "api/duplicates/image_signature_reply.h"
#include "api/tq_api_paths.h"
#include "api/tq_api_stored_token.h"
#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

namespace {

std::optional<std::string> encodedBody(const std::string& fileIdentifier, const std::string& filename,
                                       const std::string& md5, const std::optional<std::string>& searchScopeURI) {
    nlohmann::json body = {
        {"Metadata", {{fileIdentifier, {{"MD5", md5}, {"FileName", filename}}}}},
        {"ExcludeNoMatches", false},
    };
    if (searchScopeURI) body["SearchScopeURI"] = *searchScopeURI;
    // With default settings dump() throws a type_error for strings that are not valid UTF-8;
    // catching it turns that into no request, which checkForDuplicate reports as
    // requestCreationFailed.
    try {
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a name that is not UTF-8 cannot be sent as JSON
    }
}

}  // namespace

TQAPIRequestPtr imageSignatureRequest(const std::string& fileIdentifier, const std::string& filename,
                                      const std::string& md5, const std::string& username,
                                      const std::optional<std::string>& searchScopeURI,
                                      const std::optional<OAuthCredential>& token) {
    auto body = encodedBody(fileIdentifier, filename, md5, searchScopeURI);
    if (!body) return nullptr;
    const std::string path =
        buildPath(TQAPIEndpoint::user, std::vector<std::string>{oauthPercentEncode(username)}, TQAPIEndpointAction::imageSignature);
    auto request = TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Post, token, /*unique=*/true);
    if (!request) return nullptr;
    request->setVerbosity(VerbosityLevel::VerbosityLevel1);
    request->setBody(std::move(*body));
    return request;
}

TQAPIRequestPtr checkForDuplicate(const DuplicateCheckQuery& query, TQAPIManagerProtocol& apiManager,
                                  DuplicateCheckCompletion completion,
                                  const std::function<void(const TQAPIRequestPtr&)>& beforeSending) {
    TNLogger::shared().notice(APILogging::tqapi, "Checking for duplicate file: {}", query.fileIdentifier);
    auto request = imageSignatureRequest(query.fileIdentifier, query.filename, query.md5, query.username,
                                         query.searchScopeURI, storedToken());
    // Both null cases from imageSignatureRequest end here: the completion runs synchronously on
    // this thread and nothing is sent.
    if (!request) {
        if (completion) completion(DuplicateCheckResult::failure(DuplicateCheckError::requestCreationFailed));
        return nullptr;
    }
    if (beforeSending) beforeSending(request);
    apiManager.send(request, /*priority=*/false,
                    [fileIdentifier = query.fileIdentifier, filename = query.filename,
                     completion = std::move(completion)](const TQAPIResponsePtr& response) {
                        ImageSignatureReply reply;
                        // A null response is mapped to an emptyResponse error, so the parser's
                        // first check fails it like any transport error.
                        if (response) {
                            reply.error = response->error();
                            // Aliasing: points into the response and keeps it alive.
                            if (response->json()) reply.json = std::shared_ptr<const nlohmann::json>(response, &*response->json());
                            reply.responseCode = response->responseCode();
                        } else {
                            reply.error = TQError(TQAPIErrorType::emptyResponse);
                        }
                        // Parsing runs on the response executor; fileIdentifier and filename were
                        // copied into the closure because `query` is only borrowed for this call.
                        auto result = parseImageSignatureReply(reply, fileIdentifier, filename);
                        if (completion) completion(result);
                    });
    // Returned even when the reply has already completed, so callers can still cancel the request
    // or inspect it.
    return request;
}

}  // namespace tolvane::TQAPI

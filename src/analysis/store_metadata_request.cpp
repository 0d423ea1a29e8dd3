/*
 * Builds the request that stores an image's analysis record and turns the service's reply into an
 * upload result. sendStoreMetadata joins the URL from the image key, attaches the JSON as the body
 * and queues the request with priority. The queue's reply passes through storeMetadataOutcome
 * before it reaches the completion.
 */
#include "analysis/store_metadata_request.h"

#include "client/tolvane_urls.h"

namespace tolvane {

MLUploadResult storeMetadataOutcome(const TQAPIResponsePtr& response) {
    MLUploadFailure failure;
    if (!response) return MLUploadResult::failure(failure);
    // The reply's error is recorded before the code is looked at, so every failure returned below
    // carries it.
    failure.error = response->error();
    const auto code = response->responseCode();
    // A reply without a code returns the failure with its default kind and no status code.
    if (!code) return MLUploadResult::failure(failure);
    if (*code == 200 && !response->error()) return MLUploadResult::success(true);
    failure.kind = MLUploadFailure::Kind::invalidResponseCode;
    failure.statusCode = *code;
    return MLUploadResult::failure(failure);
}

void sendStoreMetadata(TQAPIManagerProtocol& queue, const std::string& imageKey, const std::string& json,
                       const std::optional<OAuthCredential>& token,
                       std::function<void(const MLUploadResult&)> completion) {
    // The key is joined into the path unescaped; for example, key "abc" gives the API base
    // followed by "/image/abc!storemetadata".
    const std::string url = TolvaneURLs::apiV2Base() + "/image/" + imageKey + "!storemetadata";
    auto request = TQAPIRequest::create(url, HTTPMethod::Post, token, /*unique=*/true);
    if (request) request->setBody(json);
    // Without a request the queue answers with its no-request error, which
    // reads as a reply without "Code".
    queue.send(request, /*priority=*/true, [completion = std::move(completion)](const TQAPIResponsePtr& response) {
        // A completion that holds no function is skipped, and the outcome is then dropped.
        if (completion) completion(storeMetadataOutcome(response));
    });
}

}  // namespace tolvane

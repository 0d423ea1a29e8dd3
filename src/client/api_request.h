#pragma once
// One call of the service's REST interface before it is sent: endpoint,
// method, access token, body and header settings and the component that
// shapes the reply. urlRequest() builds the wire request afresh on every
// read: query assembled and percent-encoded, headers and body in place, and
// signed with OAuth 1.0a when a token is set or a signature is required.
//
// Not thread-safe: configure on one thread, then hand it over; urlRequest()
// does not change the record.
//
// Subclasses (the API layer's request) construct with the protected
// constructor and call initialize(); see create().

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/request_component.h"
#include "client/request_vocabulary.h"
#include "client/url_request.h"
#include "core/oauth_credential.h"

namespace tolvane {

class TNSDKAPIRequest : public TNSDKAPIComponentProtocol {
public:
    // Nothing when no consumer credential is installed, the endpoint does not
    // parse, or its scheme is neither http nor https (http becomes https).
    static std::shared_ptr<TNSDKAPIRequest> create(const std::string& endpointURL, HTTPMethod method,
                                                   std::optional<OAuthCredential> token);
    ~TNSDKAPIRequest() override = default;

    // The wire request; nothing when the URL cannot be built or the request
    // must be signed and cannot be (no consumer credential).
    std::optional<URLRequest> urlRequest() const;
    // The same request without its signature, for checking that it can be
    // built and naming it before it is sent: a queue signs only when the
    // task starts, so the timestamp and nonce are those of the start. Nothing
    // in the same cases as urlRequest().
    std::optional<URLRequest> unsignedURLRequest() const;

    std::optional<OAuthCredential> credentials;  // the consumer credential; key sent as "APIKey" without a token
    TNSDKAPIRequestResponseOptions responseOptions = TNSDKAPIRequestResponseOptions::all();

    HTTPMethod httpMethod() const { return httpMethod_; }

private:
    std::optional<URLRequest> buildRequest(bool sign) const;

public:
    const std::optional<OAuthCredential>& token() const { return token_; }
    const std::string& originalBasePortion() const { return originalBasePortion_; }
    const std::string& originalQueryPortion() const { return originalQueryPortion_; }

    std::optional<MIMEType> contentType() const { return contentType_; }
    void setContentType(std::optional<MIMEType> type) { contentType_ = type; }
    std::optional<MIMEType> acceptType() const { return acceptType_; }
    void setAcceptType(std::optional<MIMEType> type) { acceptType_ = type; }
    bool expandInline() const { return expandInline_; }
    void setExpandInline(bool on) { expandInline_ = on; }
    bool noRedirect() const { return noRedirect_; }
    void setNoRedirect(bool on) { noRedirect_ = on; }
    bool requireAuthHeader() const { return requireAuthHeader_; }
    void setRequireAuthHeader(bool on) { requireAuthHeader_ = on; }
    bool timing() const { return timing_; }
    void setTiming(bool on) { timing_ = on; }
    const std::optional<std::string>& responseLevel() const { return responseLevel_; }
    void setResponseLevel(std::optional<std::string> level) { responseLevel_ = std::move(level); }
    std::optional<VerbosityLevel> verbosity() const { return verbosity_; }
    void setVerbosity(std::optional<VerbosityLevel> level) { verbosity_ = level; }

    // An explicit body wins over body parameters; nothing clears it.
    void setBody(std::optional<std::string> data) { body_ = std::move(data); }
    const std::optional<std::string>& body() const { return body_; }
    // False (nothing stored) for an empty key; a missing value is stored as
    // the empty text.
    bool setBodyParameter(const std::string& key, std::optional<ParameterValue> value);
    // False as above, and also when the name or value holds CR, LF or NUL:
    // on the wire those would end the header line and start another. Such a
    // refused header also keeps the request from being built at all
    // (urlRequest() yields nothing), so it never goes out without it.
    bool setHeaderParameter(const std::string& key, std::optional<std::string> value);
    bool hasRefusedHeader() const { return hasRefusedHeader_; }
    const std::map<std::string, ParameterValue>& bodyParameters() const { return bodyParameters_; }
    const std::map<std::string, std::string>& headerParameters() const { return headerParameters_; }

    TNSDKAPIComponent& component() override { return component_; }
    const TNSDKAPIComponent& component() const override { return component_; }

    // The query names and values the request sends (decoded), in sending
    // order: the reserved switches, "_config", then the plain parameters
    // (a later one of the same name wins).
    std::vector<std::pair<std::string, ParameterValue>> reservedParameters() const;
    // "name=value" pairs joined by "&", every name and value encoded;
    // nothing for an empty list.
    static std::optional<std::string> parameterString(const std::vector<std::pair<std::string, ParameterValue>>& pairs);

protected:
    TNSDKAPIRequest() = default;
    // The initialiser proper; false when no request can be made.
    bool initialize(const std::string& endpointURL, HTTPMethod method, std::optional<OAuthCredential> token);

private:
    std::string originalBasePortion_;
    std::string originalQueryPortion_;
    HTTPMethod httpMethod_ = HTTPMethod::Get;
    std::optional<OAuthCredential> token_;
    std::optional<MIMEType> contentType_;
    std::optional<MIMEType> acceptType_;
    bool expandInline_ = false;
    bool noRedirect_ = false;
    bool requireAuthHeader_ = false;
    bool timing_ = false;
    std::optional<std::string> responseLevel_;
    std::optional<VerbosityLevel> verbosity_;
    std::optional<std::string> body_;
    std::map<std::string, ParameterValue> bodyParameters_;
    std::map<std::string, std::string> headerParameters_;
    bool hasRefusedHeader_ = false;
    TNSDKAPIComponent component_;
};

}  // namespace tolvane

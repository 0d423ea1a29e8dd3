/*
 * Builds service requests in two stages. initialize() checks the consumer credential, forces
 * https, drops any fragment and splits the endpoint into a base and decoded query parameters.
 * buildRequest() then assembles a fresh wire request on each call from the base, the reserved
 * switches and parameters, the headers and a body. It signs the result when a token is set or a
 * signature is required; urlRequest() and unsignedURLRequest() differ only in that step. A refused
 * header, or having neither token nor consumer credential, makes every build yield nothing.
 */
#include "client/api_request.h"
#include "core/string_helpers.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <fmt/format.h>

#include "client/oauth_signing.h"
#include "client/percent_encoding.h"
#include "client/tolvane_sdk.h"
#include "client/url_text.h"
#include "platform/system_log.h"

namespace tolvane {

namespace {

// The URL text to use: http becomes https, a missing scheme gets https://,
// any other scheme gives nothing.
std::optional<std::string> httpsURLText(const std::string& endpoint) {
    // Never destroyed: the request queue's threads build requests while the
    // process exits, after the exit handlers would have freed it.
    static const std::regex& schemePattern = *new std::regex("^([A-Za-z][A-Za-z0-9+.-]*):");
    std::smatch match;
    if (!std::regex_search(endpoint, match, schemePattern)) return "https://" + endpoint;
    const std::string scheme = match[1].str();
    if (asciiLowercased(scheme) == "https") return endpoint;
    if (asciiLowercased(scheme) != "http") return std::nullopt;
    std::string text = endpoint;
    // The scheme is anchored at the start, so its first occurrence is the one replaced.
    text.replace(text.find(scheme), scheme.size(), "https");
    return text;
}

void setOrReplace(std::vector<std::pair<std::string, ParameterValue>>& pairs, const std::string& name, ParameterValue value) {
    // A repeated name keeps the place of its first appearance and takes the later value, so the
    // query order follows first appearances.
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
    if (it != pairs.end()) {
        it->second = std::move(value);
    } else {
        pairs.emplace_back(name, std::move(value));
    }
}
}  // namespace

std::shared_ptr<TNSDKAPIRequest> TNSDKAPIRequest::create(const std::string& endpointURL, HTTPMethod method,
                                                         std::optional<OAuthCredential> token) {
    // Built with new because the constructor is protected, which std::make_shared cannot reach; a
    // failed initialize() discards the object.
    std::shared_ptr<TNSDKAPIRequest> request(new TNSDKAPIRequest());
    if (!request->initialize(endpointURL, method, std::move(token))) return nullptr;
    return request;
}

bool TNSDKAPIRequest::initialize(const std::string& endpointURL, HTTPMethod method, std::optional<OAuthCredential> token) {
    auto consumer = TolvaneSDK::clientCredential();
    if (!consumer) {
        systemLogGeneral(LogLevel::error,
                         "ERROR: TNSDKAPIRequest::init failed: TolvaneSDK.clientCredential must be set before using the SDK");
        return false;
    }
    credentials = consumer;
    httpMethod_ = method;
    token_ = std::move(token);

    auto text = httpsURLText(endpointURL);
    if (!text) return false;
    // A fragment is never sent; left in place, the query assembled later
    // would land inside it and be lost to the server (and the signature).
    text->erase(std::min(text->find('#'), text->size()));
    if (!isParsableURL(*text)) return false;

    auto questionMark = text->find('?');
    if (questionMark != std::string::npos) {
        const std::string query = text->substr(questionMark + 1);
        originalQueryPortion_ = query;
        for (auto piece : splitText(query, '&')) {
            auto parts = splitText(piece, '=');
            // Pieces that do not split into exactly two parts at '=', a bare "b" for instance, are
            // dropped.
            if (parts.size() != 2) continue;
            const std::string name = oauthPercentDecode(parts[0]);
            // The name must pass both in its encoded and in its decoded form.
            if (!isUsableName(parts[0]) || !isUsableName(name)) continue;
            // A reserved name from the endpoint's query is logged and not kept.
            if (isReservedParameterName(name)) {
                systemLogGeneral(LogLevel::notice,
                                 fmt::format("WARNING: Couldn't use parameter reserved by Tolvane API Framework: {}", name));
                continue;
            }
            // Stored decoded: the query is encoded once, when it is assembled.
            component_.parameters.push_back({name, ParameterValue(oauthPercentDecode(parts[1]))});
        }
    }

    originalBasePortion_ = text->substr(0, questionMark);
    if (originalBasePortion_.empty() || !isParsableURL(originalBasePortion_)) {
        systemLogGeneral(LogLevel::error, fmt::format("[ERROR: TNSDKAPIRequest::init] Invalid URL: '{}'", endpointURL));
        return false;
    }
    return true;
}

bool TNSDKAPIRequest::setBodyParameter(const std::string& key, std::optional<ParameterValue> value) {
    if (key.empty()) return false;
    // A repeated key replaces the earlier value; the map keeps keys sorted, so the form or JSON
    // body lists them in key order.
    bodyParameters_.insert_or_assign(key, value ? std::move(*value) : ParameterValue(std::string()));
    return true;
}

bool TNSDKAPIRequest::setHeaderParameter(const std::string& key, std::optional<std::string> value) {
    if (key.empty()) return false;
    if (!isSafeHeaderText(key) || (value && !isSafeHeaderText(*value))) {
        // Never reset: once any header is refused, every later build yields nothing, even after
        // valid headers are set.
        hasRefusedHeader_ = true;
        systemLogGeneral(LogLevel::error, "ERROR: TNSDKAPIRequest: header refused: line breaks or NUL in its name or value");
        return false;
    }
    headerParameters_.insert_or_assign(key, value.value_or(std::string()));
    return true;
}

std::vector<std::pair<std::string, ParameterValue>> TNSDKAPIRequest::reservedParameters() const {
    std::vector<std::pair<std::string, ParameterValue>> pairs;
    // The consumer key goes into the query only without a token; with a token the request is
    // signed instead.
    if (!token_ && credentials) setOrReplace(pairs, "APIKey", credentials->key);
    if (expandInline_) setOrReplace(pairs, "_expandmethod", "inline");
    if (noRedirect_) setOrReplace(pairs, "_noredirect", "true");
    if (responseLevel_) setOrReplace(pairs, "_responseLevel", *responseLevel_);
    if (verbosity_) setOrReplace(pairs, "_verbosity", std::string(rawValue(*verbosity_)));
    if (timing_) setOrReplace(pairs, "_timing", "true");
    if (auto config = component_.configString()) setOrReplace(pairs, "_config", *config);
    // The plain parameters come last. One without a value is sent as empty text, and one named
    // like an earlier switch overwrites it in place.
    for (const auto& parameter : component_.parameters) {
        setOrReplace(pairs, parameter.key, parameter.value.value_or(ParameterValue(std::string())));
    }
    return pairs;
}

std::optional<std::string> TNSDKAPIRequest::parameterString(const std::vector<std::pair<std::string, ParameterValue>>& pairs) {
    std::string text;
    for (const auto& [name, value] : pairs) {
        if (!text.empty()) text.push_back('&');
        text += oauthPercentEncode(name);
        text.push_back('=');
        // Example: [("a","1"), ("b","x")] gives "a=1&b=x", and a value with no query text is sent
        // as "b="; every pair adds '=', so the text is empty only for an empty list.
        text += oauthPercentEncode(value.queryText().value_or(""));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<URLRequest> TNSDKAPIRequest::urlRequest() const { return buildRequest(true); }

std::optional<URLRequest> TNSDKAPIRequest::unsignedURLRequest() const { return buildRequest(false); }

std::optional<URLRequest> TNSDKAPIRequest::buildRequest(bool sign) const {
    // Without a token the consumer key must travel as "APIKey".
    if (!token_ && !credentials) return std::nullopt;
    // A header the caller asked for was refused: the request is not what was meant.
    if (hasRefusedHeader_) return std::nullopt;

    std::string url = originalBasePortion_;
    // The query is assembled again on every build, so settings changed between builds are picked
    // up.
    if (auto query = parameterString(reservedParameters())) url += "?" + *query;
    if (!isParsableURL(url)) return std::nullopt;

    URLRequest request;
    request.url = std::move(url);
    request.timeoutInterval = 60;
    request.httpMethod = std::string(rawValue(httpMethod_));
    // Caller headers go first, in key order; Content-Type and Accept are written after them.
    for (const auto& [name, value] : headerParameters_) request.setValue(value, name);
    if (contentType_) request.setValue(std::string(rawValue(*contentType_)), "Content-Type");
    if (acceptType_) request.setValue(std::string(rawValue(*acceptType_)), "Accept");

    // A set body is sent as it is, with no Content-Length added here, and the body parameters are
    // then ignored.
    if (body_) {
        request.httpBody = *body_;
    } else if (!bodyParameters_.empty() && contentType_) {
        if (*contentType_ == MIMEType::formURLEncoded) {
            std::vector<std::pair<std::string, ParameterValue>> pairs(bodyParameters_.begin(), bodyParameters_.end());
            if (auto form = parameterString(pairs)) {
                request.setValue(std::to_string(form->size()), "Content-Length");
                request.httpBody = std::move(*form);
            }
        } else {
            std::optional<std::string> json;
            nlohmann::json object = nlohmann::json::object();
            // One value with no JSON form abandons the whole body rather than sending part of it.
            bool representable = true;
            for (const auto& [name, value] : bodyParameters_) {
                auto jsonValue = value.jsonValue();
                if (!jsonValue) {
                    representable = false;
                    break;
                }
                object[name] = std::move(*jsonValue);
            }
            if (representable) {
                // nlohmann's dump throws when a string is not valid UTF-8; the body is then left
                // out and the error logged.
                try {
                    json = object.dump();
                } catch (const nlohmann::json::exception&) {
                }
            }
            if (json) {
                request.setValue(std::to_string(json->size()), "Content-Length");
                request.httpBody = std::move(*json);
            } else {
                systemLogGeneral(LogLevel::error, "ERROR: Could not form data serialized object from JSON body parameters.");
            }
        }
    }

    // Without a token, requireAuthHeader still leads to signing, with no token passed to
    // signRequest.
    if (token_ || requireAuthHeader_) {
        // A request that must be signed and cannot be is never sent unsigned.
        if (!sign) return TolvaneSDK::clientCredential() ? std::optional<URLRequest>(std::move(request)) : std::nullopt;
        // A signing failure gives nothing rather than an unsigned request.
        if (!signRequest(request, token_, std::nullopt)) return std::nullopt;
    }
    return request;
}

}  // namespace tolvane

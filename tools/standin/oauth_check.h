#pragma once
// The stand-in's own check of an OAuth 1.0a HMAC-SHA1 signature, written
// apart from the client's signing code so each can catch the other's faults.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::standin {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string rfc3986Encode(std::string_view text);
std::string percentDecode(std::string_view text);
// "a=1&b=2" to decoded pairs; items without "=" are skipped.
Pairs decodePairs(std::string_view text);
// The parameters of an "OAuth k="v", ..." header (values decoded); nothing
// when the header is not of that form.
std::optional<Pairs> parseAuthorization(std::string_view header);

struct SignedRequest {
    std::string method;
    std::string baseURL;  // scheme, host[:port] and path
    Pairs queryAndBody;   // decoded query pairs, then form-body pairs
    std::string authorization;
};

struct CheckResult {
    bool valid = false;
    std::string token;   // oauth_token
    std::string reason;  // why it failed
};

// Secrets of known consumers and tokens; nothing for an unknown one.
using SecretLookup = std::function<std::optional<std::string>(const std::string&)>;
CheckResult checkSignature(const SignedRequest& request, const SecretLookup& consumerSecret,
                           const SecretLookup& tokenSecret);

}  // namespace tolvane::standin

#pragma once
// A key and a secret: the application's consumer credential, or the user's
// access token (the key is then the value sent as oauth_token). Kept in core
// because the stored token and the request signing both use it.

#include <string>

namespace tolvane {

struct OAuthCredential {
    std::string key;
    std::string secret;

    friend bool operator==(const OAuthCredential&, const OAuthCredential&) = default;
};

}  // namespace tolvane

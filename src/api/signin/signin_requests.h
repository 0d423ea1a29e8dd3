#pragma once
// The requests of signing in. Each builder returns a ready request for the
// shared queue, or nothing when none can be made (no consumer credential, an
// address that is not UTF-8).
//
// Signing differs per step, as the service expects:
//   request token    POST, form, signed with the consumer and an empty token
//   password step    POST, form, not signed (the password is the proof)
//   access token     POST, form, signed with the request token
//   login options    GET, JSON, signed when a token is stored
//   CSRF token       POST, JSON, not signed
//   password reset   POST, JSON body, signed when a token is stored
// The three OAuth steps are unique requests (never merged by the queue); the
// others merge with an identical request still waiting or running.

#include <optional>
#include <string>

#include "api/tq_api_request.h"
#include "core/oauth_credential.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr requestTokenRequest();
// "OTPCode" is sent only for a non-empty one-time code.
TQAPIRequestPtr passwordLoginRequest(const std::string& email, const std::string& password,
                                     const std::optional<std::string>& mfa, const OAuthCredential& requestToken);
TQAPIRequestPtr accessTokenRequest(const std::string& verifier, const OAuthCredential& requestToken);
TQAPIRequestPtr loginOptionsRequest(const std::string& email);
TQAPIRequestPtr csrfTokenRequest();
TQAPIRequestPtr passwordResetRequest(const std::string& email, const std::string& csrfToken);

}  // namespace tolvane::TQAPI

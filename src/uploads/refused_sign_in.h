#pragma once
// The service refused the signed-in account's token (a 401 that the upload
// roads take as the refusal, before they ask the person to sign in again).
// From then on nothing signed with that token goes out
// (client/refused_tokens.h): no upload, duplicate check, gallery creation or
// metadata is tried again until a new sign-in brings another token.

namespace tolvane {

// Marks the session's current token as refused; nothing without one.
void refuseSignedInToken();
// Whether the session's current token is one the service refused.
bool isSignedInTokenRefused();

}  // namespace tolvane

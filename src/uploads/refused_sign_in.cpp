/*
 * Marks or tests the stored token's key as refused. With no stored token nothing is marked and the
 * test answers false.
 */
#include "uploads/refused_sign_in.h"

#include "api/tq_api_stored_token.h"
#include "client/refused_tokens.h"

namespace tolvane {

void refuseSignedInToken() {
    if (const auto token = TQAPI::storedToken()) noteTokenRefused(token->key);
}

bool isSignedInTokenRefused() {
    const auto token = TQAPI::storedToken();
    return token && isTokenRefused(token->key);
}

}  // namespace tolvane

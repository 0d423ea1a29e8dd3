/*
 * Turns a finished OAuth sign-in into a signed-in user. complete keeps the credential, drops any
 * earlier refusal of its key and notes a compromised-password warning. fetchAuthorizedUser then
 * asks for the authorized user, and UserEntity handles the response in the main context.
 * userFetched takes one of three paths: it clears the stored token for a refused account, ends
 * with the error, or stores the token with its account and, on the main queue, signs the user in
 * and posts the logged-in notification. finish resolves the message key and calls done.
 */
#include "presentation/sign_in_verification.h"

#include "client/refused_tokens.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/records/read_requests.h"

namespace tolvane {

std::optional<std::string> refusedAccountMessageKey(TNUserError error) {
    switch (error) {
        case TNUserError::legacyUser: return "login_account_legacy";
        case TNUserError::suspendedUser: return "login_account_suspended";
        case TNUserError::expiredUser: return "login_account_past_due";
        case TNUserError::invalidUser: return "login_account_closed";
        default: return std::nullopt;
    }
}

std::string secretStoreMessageKey(const SecretStoreError& error) {
    switch (error.code) {
        case SecretStoreErrorCode::serviceUnavailable: return "secret_store_unavailable";
        case SecretStoreErrorCode::locked: return "secret_store_locked";
        case SecretStoreErrorCode::refused: return "secret_store_refused";
        case SecretStoreErrorCode::notAnswering: return "secret_store_not_answering";
        default: return "secret_store_failed";
    }
}

std::string sessionOnlyMessageKey(const std::optional<SecretStoreError>& error) {
    // With no keyring at all nothing refused to keep the sign-in: there was
    // nothing to keep it in.
    if (error && error->code == SecretStoreErrorCode::serviceUnavailable) return "secret_store_session_only_no_keyring";
    return "secret_store_session_only";
}

std::string nextStartMessageKey(const SecretStoreError& error) {
    if (error.code == SecretStoreErrorCode::serviceUnavailable) return "secret_store_next_start_no_keyring";
    return "secret_store_next_start";
}

// Built only as a shared_ptr, because the request and keyring callbacks keep the object alive
// through shared_from_this until they finish.
std::shared_ptr<SignInVerification> SignInVerification::create(Services services) {
    return std::shared_ptr<SignInVerification>(new SignInVerification(std::move(services)));
}

SignInVerification::SignInVerification(Services services) : services_(std::move(services)) {
    // Without an injected store, the token goes to the shared session token.
    if (!services_.storeToken) {
        services_.storeToken = [](std::optional<OAuthCredential> token, std::string account,
                                  std::function<void(const SecretStatus&)> done) {
            TQNetworking::sessionToken().setToken(std::move(token), std::move(account), std::move(done));
        };
    }
    if (services_.center == nullptr) services_.center = &NotificationCenter::defaultCenter();
}

void SignInVerification::complete(const OAuthCredential& credential, const std::vector<TQLoginWarning>& warnings,
                                Done done) {
    requireMainThread("SignInVerification::complete");
    credential_ = credential;
    // The service has just handed this token over for the person's password:
    // a refusal of an earlier run of it no longer holds.
    forgetTokenRefusal(credential.key);
    passwordCompromised_ = false;
    // One compromisedPassword among the warnings is enough; the flag is reset first, so a run
    // without that warning clears it.
    for (auto warning : warnings) passwordCompromised_ |= warning == TQLoginWarning::compromisedPassword;
    fetchAuthorizedUser(std::move(done));
}

void SignInVerification::retry(Done done) {
    requireMainThread("SignInVerification::retry");
    // A retry before any complete ends at once with an empty outcome.
    if (!credential_) {
        finish(SignInOutcome{}, std::move(done));
        return;
    }
    fetchAuthorizedUser(std::move(done));
}

void SignInVerification::fetchAuthorizedUser(Done done) {
    auto request = makeAuthUserRequestWithToken(*credential_);
    // A credential that no request can be built from ends with an empty outcome, without touching
    // the keyring.
    if (!request) {
        finish(SignInOutcome{}, std::move(done));
        return;
    }
    auto self = shared_from_this();
    auto completion = [self, done](const TQAPIResponsePtr& response) {
        // On the request queue's response executor: the user row is written
        // in the main context (which the main queue never waits for here).
        if (!response) {
            // With no response at all, the outcome carries no error either.
            mainQueue().async([self, done] { self->finish(SignInOutcome{}, done); });
            return;
        }
        UserEntity::handleAuthorizedUserResponse(
            *response,
            [self, done](std::optional<ObjectID> user, std::optional<TNUserError> error) {
                self->userFetched(std::move(user), error, done);
            },
            self->services_.mainContext.get());
    };
    // An injected queue is used when given, otherwise the shared API manager.
    if (services_.queue) {
        services_.queue->send(request, true, completion);
    } else {
        TQAPIManager::sendToShared(request, true, completion);
    }
}

void SignInVerification::userFetched(std::optional<ObjectID> user, std::optional<TNUserError> error, Done done) {
    auto self = shared_from_this();
    if (error) {
        // Only the four account refusals end the sign-in here; any other error falls through to
        // the user check.
        if (auto key = refusedAccountMessageKey(*error)) {
            // A definite answer about the account: nothing of it is kept.
            TNLogger::shared().notice(LogSystem::app, "The account may not sign in; its token is not kept.");
            SignInOutcome outcome;
            outcome.kind = SignInOutcome::Kind::accountRefused;
            outcome.error = error;
            outcome.messageKey = *key;
            // The store's status is ignored: the outcome is the refusal whatever the keyring
            // answers.
            services_.storeToken(std::nullopt, {}, [self, done, outcome](const SecretStatus&) {
                mainQueue().async([self, done, outcome] { self->finish(outcome, done); });
            });
            return;
        }
    }
    if (!user) {
        SignInOutcome outcome;
        outcome.error = error;
        // The kind stays at its default, and the error, if any, is passed on without a message
        // key.
        mainQueue().async([self, done, outcome] { self->finish(outcome, done); });
        return;
    }
    // The account goes with its token, so a later start never takes this
    // token for another account's.
    const auto account = services_.userManager->accountOf(*user).value_or(std::string());
    services_.storeToken(*credential_, account, [self, done, user](const SecretStatus& status) {
        mainQueue().async([self, done, user, status] {
            SignInOutcome outcome;
            if (!status.ok()) {
                // The service accepted the sign-in: throwing it away would
                // only ask the user for a password the keyring refuses again.
                // The session keeps the token in memory (SessionToken).
                outcome.keptForThisSessionOnly = true;
                outcome.storeError = status.error();
                TNLogger::shared().error(LogSystem::app,
                                         "The access token could not be kept; it stays for this session: {}",
                                         status.error().description());
            }
            // Runs on the main queue after the store has answered, whether or not it succeeded.
            self->services_.userManager->userDidSignIn(*user);
            outcome.kind = SignInOutcome::Kind::signedIn;
            outcome.user = user;
            outcome.passwordCompromised = self->passwordCompromised_;
            if (outcome.keptForThisSessionOnly) outcome.messageKey = sessionOnlyMessageKey(outcome.storeError);
            // A compromised password outranks the session-only notice: when both apply, only its
            // key is shown.
            if (outcome.passwordCompromised) outcome.messageKey = "login_password_compromised";
            // Posted before done is called, so observers learn of the sign-in first.
            self->services_.center->post(kUserLoggedInNotification);
            self->finish(outcome, done);
        });
    });
}

void SignInVerification::finish(SignInOutcome outcome, Done done) {
    // Localized only when a key was set; an empty key leaves the message as it was.
    if (!outcome.messageKey.empty()) outcome.message = localized(outcome.messageKey);
    if (done) done(outcome);
}

}  // namespace tolvane

/*
 * Runs the three OAuth sign-in steps as a chain of queued requests: each reply's callback builds
 * and sends the next step. It also wraps the smaller calls for login options, CSRF tokens and
 * password resets. All traffic goes through send, which picks the test queue when one is set and
 * the shared queue otherwise. Step failures travel as TQLoginResponse values holding the error and
 * the reply's JSON. login then runs them through mapLoginOutcome, so a named "problem" replaces
 * the step's own error, while the other calls turn decoder variants into results with toResult.
 */
#include "api/signin/signin_api.h"

#include <memory>
#include <mutex>
#include <utility>

#include "api/signin/oauth_token_pair.h"
#include "api/signin/signin_replies.h"
#include "api/signin/signin_requests.h"
#include "api/tq_api_manager.h"

namespace tolvane::TQAPI {
namespace {

// Every sign-in request is urgent: the user is waiting at the sheet.
constexpr bool kPriority = true;

using LoginStepsCompletion = std::function<void(TQLoginResponse)>;

// Guards the test-queue pointer between setSignInQueueForTesting and send.
std::mutex testQueueMutex;
// A function-local static created on first use; it stays null, and send uses the shared queue,
// until a test sets it.
std::shared_ptr<TQAPIManagerProtocol>& testQueue() {
    static std::shared_ptr<TQAPIManagerProtocol> queue;
    return queue;
}

void send(TQAPIRequestPtr request, TQAPICompletion completion) {
    // The pointer is copied under the lock and used after it, so the queue stays alive for this
    // send even if a test swaps it meanwhile, and the lock is not held while the queue works.
    std::shared_ptr<TQAPIManagerProtocol> queue;
    {
        std::lock_guard lock(testQueueMutex);
        queue = testQueue();
    }
    if (queue) return queue->send(std::move(request), kPriority, std::move(completion));
    TQAPIManager::sendToShared(std::move(request), kPriority, std::move(completion));
}

// Nothing when the reply has no HTTP response; the decoders then see no status, which never equals
// 400 or 200.
std::optional<long> statusOf(const TQAPIResponse& reply) {
    if (!reply.httpResponse()) return std::nullopt;
    return reply.httpResponse()->statusCode;
}

// Turns a decoder's variant into the SignInResult the completions take, moving the value out on
// success.
template <typename T>
SignInResult<T> toResult(SignInDecoded<T> decoded) {
    if (auto* error = std::get_if<LoginError>(&decoded)) return *error;
    return std::get<T>(std::move(decoded));
}

// Ends the sign-in with a failure, handing on the JSON of the reply at hand.
void failLogin(const LoginStepsCompletion& completion, SignInError error, const TQAPIResponse& reply) {
    completion(TQLoginResponse{std::move(error), std::nullopt, reply.json(), std::nullopt});
}

void sendAccessTokenStep(const PasswordStepReply& passwordStep, const OAuthCredential& requestToken,
                         LoginStepsCompletion completion) {
    // The callback copies the warnings because passwordStep refers to a local of the password
    // callback, which is gone when this reply arrives.
    send(
        accessTokenRequest(passwordStep.verifier, requestToken),
        [completion = std::move(completion), warnings = passwordStep.warnings](const TQAPIResponsePtr& reply) {
            if (reply->error()) return failLogin(completion, *reply->error(), *reply);
            const auto text = reply->responseString();
            auto accessToken = text ? parseOAuthTokenPair(*text) : std::nullopt;
            // A reply with no text, or without both oauth_token and oauth_token_secret, ends as
            // noAccessToken.
            if (!accessToken) return failLogin(completion, LoginError::noAccessToken, *reply);
            // Success hands on the access token, the reply's JSON if any, and the password step's
            // warnings.
            completion(TQLoginResponse{std::nullopt, std::move(accessToken), reply->json(), warnings});
        });
}

void sendPasswordStep(const std::string& email, const std::string& password, const std::optional<std::string>& mfa,
                      const OAuthCredential& requestToken, LoginStepsCompletion completion) {
    // The callback is mutable so it can move its completion into the next step; requestToken is
    // captured by copy because the referenced token belongs to the previous callback.
    send(
        passwordLoginRequest(email, password, mfa, requestToken),
        [completion = std::move(completion), requestToken](const TQAPIResponsePtr& reply) mutable {
            if (reply->error()) return failLogin(completion, *reply->error(), *reply);
            // A reply without JSON is passed as a null pointer, which the decoder answers with
            // noVerifier.
            auto decoded = decodePasswordStepReply(reply->json() ? &*reply->json() : nullptr);
            if (auto* error = std::get_if<LoginError>(&decoded)) return failLogin(completion, *error, *reply);
            sendAccessTokenStep(std::get<PasswordStepReply>(decoded), requestToken, std::move(completion));
        });
}

// The failure the caller sees: the reply's "problem" when it names one,
// otherwise the step's own error.
SignInResult<TQLoginResponse> mapLoginOutcome(TQLoginResponse response) {
    // Successes pass through untouched.
    if (!response.error) return response;
    if (response.json) {
        // Example: a password step answered with {"problem":"need_otp"} ends as requiresMFACode
        // instead of noVerifier; JSON without a "problem" keeps noVerifier.
        if (auto problem = loginErrorForProblem(*response.json)) return *problem;
    }
    return std::move(*response.error);
}

void sendCSRFTokenRequest(SignInCompletion<std::string> completion) {
    send(csrfTokenRequest(),
                               [completion = std::move(completion)](const TQAPIResponsePtr& reply) {
                                   // Without JSON the transport error is preferred; a reply with
                                   // neither ends as unknownError.
                                   if (!reply->json()) {
                                       if (reply->error()) return completion(*reply->error());
                                       return completion(LoginError::unknownError);
                                   }
                                   completion(toResult(decodeCSRFTokenReply(*reply->json())));
                               });
}

}  // namespace

void loginWithCompletion(const std::string& email, const std::string& password,
                         const std::optional<std::string>& mfa, std::function<void(TQLoginResponse)> completion) {
    send(
        requestTokenRequest(),
        [email, password, mfa, completion = std::move(completion)](const TQAPIResponsePtr& reply) mutable {
            if (reply->error()) return failLogin(completion, *reply->error(), *reply);
            const auto text = reply->responseString();
            const auto requestToken = text ? parseOAuthTokenPair(*text) : std::nullopt;
            // Missing text or an incomplete pair ends as noRequestToken before any password is
            // sent.
            if (!requestToken) return failLogin(completion, LoginError::noRequestToken, *reply);
            sendPasswordStep(email, password, mfa, *requestToken, std::move(completion));
        });
}

void login(const std::string& email, const std::string& password, const std::optional<std::string>& mfa,
           SignInCompletion<TQLoginResponse> completion) {
    // Maps the chain's single final TQLoginResponse into either a success or a failed result.
    loginWithCompletion(email, password, mfa, [completion = std::move(completion)](TQLoginResponse response) {
        completion(mapLoginOutcome(std::move(response)));
    });
}

void retrieveLoginOptionsFor(const std::string& email,
                             SignInCompletion<std::vector<AccountLoginOptions>> completion) {
    send(
        loginOptionsRequest(email), [completion = std::move(completion)](const TQAPIResponsePtr& reply) {
            if (!reply->json()) {
                if (reply->error()) return completion(*reply->error());
                // No JSON and no transport error ends as nilRequest, where the CSRF and reset
                // calls use unknownError.
                return completion(TQError(TQAPIErrorType::nilRequest));
            }
            // The HTTP status goes to the decoder so that a 400 can be read as a rejected address.
            completion(toResult(decodeLoginOptionsReply(statusOf(*reply), *reply->json())));
        });
}

void loginOptions(const std::string& email, SignInCompletion<std::vector<AccountLoginOptions>> completion) {
    retrieveLoginOptionsFor(email, std::move(completion));
}

void accountHasPassword(const std::string& email, SignInCompletion<bool> completion) {
    retrieveLoginOptionsFor(email, [completion = std::move(completion)](
                                       SignInResult<std::vector<AccountLoginOptions>> options) {
        if (!options.ok()) return completion(options.error());
        // The decoder skips unknown options, so an account listing only unknown options gives
        // false.
        completion(!options.value().empty());
    });
}

void fetchCSRFToken(SignInCompletion<std::string> completion) { sendCSRFTokenRequest(std::move(completion)); }

void triggerPasswordReset(const std::string& email, SignInCompletion<SignInDone> completion) {
    // The reset request is built only after the token arrives; email is copied because the
    // caller's reference is gone by then.
    fetchCSRFToken([email, completion = std::move(completion)](SignInResult<std::string> token) {
        if (!token.ok()) return completion(token.error());
        send(
            passwordResetRequest(email, token.value()),
            [completion](const TQAPIResponsePtr& reply) {
                if (!reply->json()) {
                    if (reply->error()) return completion(*reply->error());
                    return completion(LoginError::unknownError);
                }
                completion(toResult(decodePasswordResetReply(statusOf(*reply), *reply->json())));
            });
    });
}

}  // namespace tolvane::TQAPI

namespace tolvane::TQAPI {

// A null queue sends requests to the shared queue again, since send uses the test queue only when
// it is non-null.
void setSignInQueueForTesting(std::shared_ptr<TQAPIManagerProtocol> queue) {
    std::lock_guard lock(testQueueMutex);
    testQueue() = std::move(queue);
}

}  // namespace tolvane::TQAPI

#pragma once
// What happens after the sign-in sheet returned a credential. The account is
// checked with that credential first ("/api/v2!authuser" signed with it);
// only an account that may sign in is stored, and only then its token, so a
// closed, suspended, past-due or legacy account never leaves a token
// behind. Such an account is a definite answer: any stored token is
// cleared and the outcome says why, so the sheet can go back to the e-mail
// screen instead of offering a retry that can never succeed. A failure that
// may pass (no connection, an unreadable reply, a store that failed) offers
// a retry with the same credential. A token the secret store refuses (or
// never answers for) still signs in: the session keeps it in memory only,
// nothing is written anywhere else, and the outcome says that the next
// start will ask again. The service's
// compromised-password warning is carried to the outcome so the user is told
// after signing in.
//
// Outcomes are delivered on the main queue; "UserLoggedInNotification" is
// posted there before a successful outcome.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/signin/login_error.h"
#include "api/tq_api_manager.h"
#include "core/oauth_credential.h"
#include "platform/notification_center.h"
#include "platform/secret_store.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/user_entity.h"

namespace tolvane {

inline constexpr const char* kUserLoggedInNotification = "UserLoggedInNotification";

struct SignInOutcome {
    enum class Kind {
        signedIn,           // stored; "UserLoggedInNotification" posted
        accountRefused,     // a definite "no" about the account: back to the e-mail screen
        retryable,          // the retry alert
    };
    Kind kind = Kind::retryable;
    std::optional<ObjectID> user;     // signedIn
    std::optional<TNUserError> error;  // accountRefused (and retryable when known)
    // The localisation key of what the user is told (accountRefused; after a
    // sign-in, the breach warning or the keyring's refusal), and its text.
    std::string messageKey;
    std::string message;
    // signedIn: the service said the password appeared in a breach.
    bool passwordCompromised = false;
    // signedIn: the keyring did not keep the token (storeError says why);
    // this session stays signed in from memory, the next start asks again.
    bool keptForThisSessionOnly = false;
    std::optional<SecretStoreError> storeError;
};

// The key of what the user reads about a refused account ("login_account_suspended", ...);
// nothing for errors that are not a definite refusal of the account.
std::optional<std::string> refusedAccountMessageKey(TNUserError error);
// "secret_store_unavailable", "secret_store_locked" or "secret_store_failed".
std::string secretStoreMessageKey(const SecretStoreError& error);
// What a sign-in kept for this session only says, by why the keyring did
// not keep it: "secret_store_session_only_no_keyring" when there is no
// keyring at all, otherwise "secret_store_session_only".
std::string sessionOnlyMessageKey(const std::optional<SecretStoreError>& error);
// What the start's alert adds when the stored sign-in could not be read:
// the next start asks the keyring again ("secret_store_next_start"), or,
// without any keyring, looks for one ("secret_store_next_start_no_keyring").
std::string nextStartMessageKey(const SecretStoreError& error);

class SignInVerification : public std::enable_shared_from_this<SignInVerification> {
public:
    struct Services {
        std::shared_ptr<TQAPIManagerProtocol> queue;            // none: the shared queue
        std::shared_ptr<AuthenticatedUserManager> userManager;  // required
        std::shared_ptr<TNManagedObjectContext> mainContext;    // required
        // Keeps (a credential) or clears (nothing) the token; the completion
        // may run on any thread. None: TQNetworking's store.
        // The account (user uri) the token signs for is stored beside it.
        std::function<void(std::optional<OAuthCredential>, std::string account,
                           std::function<void(const SecretStatus&)>)>
            storeToken;
        NotificationCenter* center = nullptr;  // none: the default centre
    };
    using Done = std::function<void(const SignInOutcome&)>;

    static std::shared_ptr<SignInVerification> create(Services services);

    // Main thread. Checks the account with `credential` and, when it may
    // sign in, stores it. `done` runs once, on the main queue.
    void complete(const OAuthCredential& credential, const std::vector<TQLoginWarning>& warnings, Done done);
    // Main thread. The same check again with the credential of the last
    // complete() (the retry alert's button); the password is not asked for.
    void retry(Done done);

private:
    explicit SignInVerification(Services services);
    void fetchAuthorizedUser(Done done);
    void userFetched(std::optional<ObjectID> user, std::optional<TNUserError> error, Done done);
    void finish(SignInOutcome outcome, Done done);

    Services services_;
    std::optional<OAuthCredential> credential_;
    bool passwordCompromised_ = false;
};

}  // namespace tolvane

#pragma once
// The long-lived owner of the signed-in account's state outside the sign-in
// sheet: which user is signed in, the root folders of the stored tree,
// signing out, and refreshing everything mirrored from the account (upload
// limits, permissions, the account's own record when its row lacks its web
// address or pictures, gallery presets, the folder and gallery tree) into
// one scratch context that is saved only if the same user is still signed
// in at the end. That is checked again inside the save's transaction (no
// sign-out begun since the refresh started, the user's row still stored and
// marked), so a sign-out stored just before the save is never written over.
//
// Which user is signed in: a user row marked authenticated, while an access
// token is stored. Signing in marks the new row and unmarks every other one
// in the same save (UserEntity::handleAuthorizedUserResponse), and the
// manager remembers the uri of the account that signed in during this run
// (userDidSignIn), so a row left marked by an earlier account (a sign-out
// whose save failed) never stands for the account signed in now. A start
// signed in from the store (an earlier run's sign-in, or the command's) has
// no such sign-in: its one marked row, beside a token, is the account.
// signedInAccount() answers both alike, and everything that asks whose
// account it is (a refusal's sign-out among them) asks it. Sign-out
// removes every user row, with or without a stored token, and reports a save
// that failed.
//
// The look-ups run on any thread and read the store afresh on every call
// (nothing cached, so another context's save is seen at once), through one
// private context the manager keeps for them: a context per call would cost
// a thread each and, between saves, an entry in the stack's registry.
// Sign-out runs on the main thread. Refreshes run one at a time on the manager's own
// executor and wait for replies for a bounded time, never on the request
// queue's response executor; the main queue never waits for them.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/limits/upload_limits_provider.h"
#include "api/presets/gallery_preset_manager.h"
#include "api/tq_api_manager.h"
#include "core/identity/session_token.h"
#include "platform/executor.h"
#include "platform/notification_center.h"
#include "store/account/site_fetcher.h"
#include "store/account/user_data_refresh_error.h"
#include "store/stack/data_manager.h"

namespace tolvane {

inline constexpr const char* kUserDataRefreshNotification = "AuthenticatedUserManager.userDataRefresh";
// A refresh that ended with an error (the service away, a store failure).
inline constexpr const char* kUserDataRefreshFailedNotification = "AuthenticatedUserManager.userDataRefreshFailed";
inline constexpr const char* kUserLoggedOutNotification = "UserLoggedOutNotification";
// On a sign-out that the service's refusal of the token led to: the
// account's user uri (std::string), whose upload queue is kept for it.
inline constexpr const char* kSignInRefusedAccountKey = "signInRefusedAccount";

class AuthenticatedUserManager {
public:
    // GalleryPresetManager::load's shape: the completion runs once, on the
    // calling thread, before the call returns.
    using PresetLoader = std::function<void(const std::string& username, const GalleryPresetLoadCompletion&)>;
    using RefreshCompletion = std::function<void(std::optional<UserDataRefreshError>)>;

    struct Services {
        std::shared_ptr<DataManager> dataManager;          // required
        std::shared_ptr<UploadLimitsProvider> uploadLimits;  // its cache is cleared at sign-out
        std::function<bool()> hasToken;                    // none: an access token is stored
        std::function<void()> clearToken;                  // none: TQNetworking::setToken(nothing)
        std::function<void()> clearCachedUsername;         // the upload side's cached user name
        NotificationCenter* notificationCenter = nullptr;  // none: the default centre
        std::shared_ptr<TQAPIManager> queue;               // none: the shared request queue
        PresetLoader loadPresets;                          // none: GalleryPresetManager::load
        std::chrono::nanoseconds replyWaitLimit = SiteFetcher::kDefaultReplyWaitLimit;
    };

    explicit AuthenticatedUserManager(Services services);
    ~AuthenticatedUserManager();
    AuthenticatedUserManager(const AuthenticatedUserManager&) = delete;
    AuthenticatedUserManager& operator=(const AuthenticatedUserManager&) = delete;

    // The signed-in user's row: nothing without a stored token, when no row
    // is marked, or when the marked rows cannot say which account is signed
    // in (see the file comment). Any thread.
    std::optional<ObjectID> currentUserObjectID() const;
    // The stored folders without a parent, the signed-in account's root
    // (its user row's rootNodeUri) first; empty while nobody is signed in.
    // Any thread.
    std::vector<ObjectID> rootFolderObjectIDs() const;
    // The signed-in account's own root folder: the stored folder whose uri
    // is the user row's rootNodeUri. None while either is not stored, even
    // when other folders without a parent are (a stray one never stands in
    // for it). Any thread.
    std::optional<ObjectID> accountRootFolderObjectID() const;
    // The user's name in `context`; nothing when the id is no user there or
    // the read fails. Any thread.
    static std::optional<std::string> currentUsername(const ObjectID& userID, TNManagedObjectContext& context);
    // The signed-in user's name (see currentUserObjectID); nothing while
    // nobody is signed in, when the row holds no name or the read fails.
    // Any thread: watched folders' scans classify their files with it.
    std::optional<std::string> signedInUsername() const;

    // The account (its user uri) of a stored user row; none when the row is
    // gone or has no uri. Any thread.
    std::optional<std::string> accountOf(const ObjectID& userObjectID) const;
    // The account signed in now (its user uri), however it signed in: during
    // this run, or restored from the store at start (see the file comment);
    // the account of currentUserObjectID. None while nobody is. Any thread.
    std::optional<std::string> signedInAccount() const;
    // The account the store holds as signed in, whether or not a token is
    // at hand (the token's own check asks it): the account signed in during
    // this run, else the one marked row. Any thread.
    std::optional<std::string> accountOfRecord() const;
    // The same, telling a store that could not be read apart from nobody
    // (the token's check keeps the token then: a read error never deletes
    // a secret).
    RecordedAccount recordedAccount() const;

    // Call after a sign-in stored the user row (the id the sign-in handed
    // out): the manager answers with that account from now on. Any thread.
    void userDidSignIn(const ObjectID& userObjectID);

    // Main thread only (anything else stops the process). Removes every
    // stored user row and saves, clears the cached user name and the limits
    // cache, posts "UserLoggedOutNotification", then clears the stored token.
    // True when the removal was stored; a failed save is logged, the removal
    // stays pending in the main context and the other steps still run.
    bool logout();
    // The same after the service refused the account's token: the
    // notification names the signed-in account (kSignInRefusedAccountKey),
    // whether it signed in during this run or was restored at start, so its
    // upload queue and watched folders are kept until the next sign-in
    // (uploads/kept_queue.h).
    bool logoutAfterRefusal();

    // Queues a whole refresh on the manager's executor; `completion` gets
    // nothing on success or the error, on that executor. Refreshes run one
    // after another. "AuthenticatedUserManager.userDataRefresh" is posted
    // (object: the manager) after every refresh that reached its end, saved
    // or discarded because the user changed meanwhile;
    // "AuthenticatedUserManager.userDataRefreshFailed" after every other.
    void refreshUserData(RefreshCompletion completion);
    // The same, waiting for the end. On the request queue's response
    // executor, which delivers the replies the refresh waits for, it refuses
    // at once (a fault is logged) with `unknown`; so it does in a refresh's
    // completion, which runs on the manager's executor.
    std::optional<UserDataRefreshError> refreshUserDataWaiting();

    bool isFetching() const;
    // The fetcher of the refresh under way, once it got as far as the tree;
    // none once that refresh has ended.
    std::shared_ptr<SiteFetcher> siteFetcher() const;

    // Steps of the refresh, on the manager's executor; they write only into
    // `context`. Throw UserDataRefreshError.
    void updateUserPermissions(TNManagedObjectContext& context);
    void refreshGalleryPresets(TNManagedObjectContext& context);

private:
    // logout and logoutAfterRefusal; `refusedAccount` goes with the notification.
    bool signOut(std::optional<std::string> refusedAccount);
    std::optional<std::string> signedInUserURI() const;
    std::uint64_t signOutCount() const;
    // Asked inside the refresh's save transaction: no sign-out has begun
    // since `signOutsBefore` and the user's row is still stored and marked.
    bool stillSignedIn(const ObjectID& user, std::uint64_t signOutsBefore) const;
    void refresh();
    void reconcileGalleryPresets(TNManagedObjectContext& context, const std::vector<GalleryPreset>& presets,
                                 const std::optional<std::string>& systemPresetURI);

    Services services_;
    // The look-ups' context; only ever read through.
    std::shared_ptr<TNManagedObjectContext> lookups_;
    mutable std::mutex mutex_;  // guards the four fields below
    std::optional<std::string> signedInUserURI_;
    std::uint64_t signOuts_ = 0;  // sign-outs begun
    bool isFetching_ = false;
    std::shared_ptr<SiteFetcher> siteFetcher_;
    // Last: destroyed first, so a refresh still queued runs (or ends) while
    // everything it uses is alive.
    std::unique_ptr<SerialExecutor> executor_;
};

}  // namespace tolvane

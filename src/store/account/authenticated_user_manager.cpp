/*
 * Account look-ups and sign-out over the store. Every look-up that needs the signed-in user starts
 * from currentUserObjectID: a stored token is required, then the uri remembered by userDidSignIn
 * picks the row, or, with none remembered, the single marked row. Each read runs synchronously on
 * the shared lookups_ context, and a StoreError is logged and turned into an empty answer. mutex_
 * guards the remembered uri and the sign-out counter; signOut bumps the counter before deleting
 * rows, which is what lets a refresh's stillSignedIn check notice a sign-out that began after it
 * started.
 */
#include "store/account/authenticated_user_manager.h"

#include "api/tq_api_stored_token.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {
TNLogger& logger() { return TNLogger::shared(); }
}  // namespace

// dataManager is dereferenced in the initialiser list, so it must be set; every other empty
// service is filled with its default below.
AuthenticatedUserManager::AuthenticatedUserManager(Services services)
    : services_(std::move(services)),
      lookups_(services_.dataManager->newPrivateContext("AuthenticatedUserManager lookups")),
      executor_(std::make_unique<SerialExecutor>("com.tolvane.AuthenticatedUserManager")) {
    if (!services_.hasToken) services_.hasToken = [] { return TQAPI::storedToken().has_value(); };
    if (!services_.clearToken) services_.clearToken = [] { TQNetworking::setToken(std::nullopt); };
    if (!services_.notificationCenter) services_.notificationCenter = &NotificationCenter::defaultCenter();
    if (!services_.queue) services_.queue = TQAPIManager::shared();
    if (!services_.loadPresets) {
        services_.loadPresets = [](const std::string& username, const GalleryPresetLoadCompletion& completion) {
            GalleryPresetManager::load(username, completion);
        };
    }
}

// The executor goes first (it is the last member): a queued refresh still
// runs with everything it uses alive.
AuthenticatedUserManager::~AuthenticatedUserManager() = default;

// Returns a copy under the lock, so no caller holds mutex_ while it goes on to read the store.
std::optional<std::string> AuthenticatedUserManager::signedInUserURI() const {
    std::lock_guard lock(mutex_);
    return signedInUserURI_;
}

std::uint64_t AuthenticatedUserManager::signOutCount() const {
    std::lock_guard lock(mutex_);
    return signOuts_;
}

// Cheapest check first: with signOutsBefore 3 and one logout since, the count is 4 and the answer
// is false without touching the store.
bool AuthenticatedUserManager::stillSignedIn(const ObjectID& user, std::uint64_t signOutsBefore) const {
    if (signOutCount() != signOutsBefore) return false;
    if (user.entity != &UserEntity::entityDescription() || user.isTemporary()) return false;
    // The stored row as it is now, read past every context.
    const auto row = services_.dataManager->persistentStore()->selectByKey(*user.entity, user.key);
    if (!row) return false;
    // The flag is read as an integer; a value of any other kind counts as not marked.
    const auto* marked = std::get_if<std::int64_t>(&row->values.at(UserEntity::Attribute::authenticated));
    return marked != nullptr && *marked != 0;
}

std::optional<ObjectID> AuthenticatedUserManager::currentUserObjectID() const {
    // Without a token nothing is read from the store.
    if (!services_.hasToken()) return std::nullopt;
    // Read before entering the context, so mutex_ is never held while the fetch runs.
    const auto signedIn = signedInUserURI();
    auto& context = lookups_;
    try {
        return context->performAndWait([&]() -> std::optional<ObjectID> {
            FetchRequest request(UserEntity::entityDescription());
            request.whereBool(UserEntity::Attribute::authenticated, true);
            const auto users = context->fetch<UserEntity>(request);
            if (signedIn) {
                // The account that signed in during this run, and no other:
                // a row another account left marked is not this user.
                for (const auto& user : users) {
                    if (user->uri() == *signedIn) return user->objectID();
                }
                return std::nullopt;
            }
            // With no remembered sign-in: zero marked rows gives nothing, one gives that row, and
            // three log an error and still give nothing.
            if (users.size() == 1) return users.front()->objectID();
            if (users.size() > 1) {
                // Only a store written before sign-in unmarked the other rows
                // holds this; guessing could upload into another account.
                logger().error(LogSystem::app, "{} user rows are marked signed in; none is taken until the next sign-in.",
                               users.size());
            }
            return std::nullopt;
        });
    } catch (const StoreError& error) {
        logger().error(LogSystem::app, "Couldn't read the signed-in user: {}", error.what());
        return std::nullopt;
    }
}

std::vector<ObjectID> AuthenticatedUserManager::rootFolderObjectIDs() const {
    const auto user = currentUserObjectID();
    // Nobody signed in: the folders are not even fetched.
    if (!user) return {};
    auto& context = lookups_;
    try {
        return context->performAndWait([&] {
            FetchRequest request(Folder::entityDescription());
            request.whereNil(Folder::Attribute::parent);
            const auto folders = context->fetch<Folder>(request);
            // The account's own root first: callers take the first entry as
            // the account's root, and a folder left without a parent must
            // never stand in for it.
            const auto account = context->existing<UserEntity>(*user);
            const auto rootUri = account ? account->rootNodeUri() : std::nullopt;
            std::vector<ObjectID> ids;
            for (const auto& folder : folders) {
                // Moves the account's root to the front while the others keep fetch order: folders
                // A, R, B with R as the root give R, A, B.
                if (rootUri && folder->uri() == *rootUri) ids.insert(ids.begin(), folder->objectID());
                else ids.push_back(folder->objectID());
            }
            return ids;
        });
    } catch (const StoreError& error) {
        logger().error(LogSystem::app, "Couldn't read the root folders: {}", error.what());
        return {};
    }
}

std::optional<ObjectID> AuthenticatedUserManager::accountRootFolderObjectID() const {
    const auto user = currentUserObjectID();
    if (!user) return std::nullopt;
    auto& context = lookups_;
    try {
        return context->performAndWait([&]() -> std::optional<ObjectID> {
            const auto account = context->existing<UserEntity>(*user);
            const auto rootUri = account ? account->rootNodeUri() : std::nullopt;
            if (!rootUri) return std::nullopt;
            auto root = URIEntity::fetchOrCreate<Folder>(*rootUri, false, *context);
            // A folder at the root uri that has a parent is not the account's root, so nothing is
            // returned.
            if (!root || root->parent()) return std::nullopt;
            return root->objectID();
        });
    } catch (const StoreError& error) {
        logger().error(LogSystem::app, "Couldn't read the account's root folder: {}", error.what());
        return std::nullopt;
    }
}

// Static and run on the caller's context, so a refresh reads the name through its own scratch
// context; a store failure is swallowed without logging.
std::optional<std::string> AuthenticatedUserManager::currentUsername(const ObjectID& userID,
                                                                     TNManagedObjectContext& context) {
    try {
        return context.performAndWait([&]() -> std::optional<std::string> {
            const auto user = context.existing<UserEntity>(userID);
            if (!user) return std::nullopt;
            return user->username();
        });
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

std::optional<std::string> AuthenticatedUserManager::signedInUsername() const {
    const auto user = currentUserObjectID();
    if (!user) return std::nullopt;
    auto name = currentUsername(*user, *lookups_);
    // A stored but empty name is reported as no name.
    if (name && name->empty()) return std::nullopt;
    return name;
}

std::optional<std::string> AuthenticatedUserManager::accountOf(const ObjectID& userObjectID) const {
    auto& context = lookups_;
    try {
        return context->performAndWait([&]() -> std::optional<std::string> {
            const auto user = context->existing<UserEntity>(userObjectID);
            // A row with an empty uri counts as no account.
            if (!user || user->uri().empty()) return std::nullopt;
            return user->uri();
        });
    } catch (const StoreError& error) {
        logger().error(LogSystem::app, "Couldn't read the user who signed in: {}", error.what());
        return std::nullopt;
    }
}

std::optional<std::string> AuthenticatedUserManager::signedInAccount() const {
    const auto user = currentUserObjectID();
    if (!user) return std::nullopt;
    return accountOf(*user);
}

// Both nobody and an unreadable store become nothing here.
std::optional<std::string> AuthenticatedUserManager::accountOfRecord() const {
    auto recorded = recordedAccount();
    if (recorded.kind != RecordedAccount::Kind::account) return std::nullopt;
    return std::move(recorded.account);
}

RecordedAccount AuthenticatedUserManager::recordedAccount() const {
    // A sign-in during this run wins without any store read, even if its row has since been
    // unmarked.
    if (auto signedIn = signedInUserURI()) return RecordedAccount::of(std::move(*signedIn));
    auto& context = lookups_;
    try {
        return context->performAndWait([&]() -> RecordedAccount {
            FetchRequest request(UserEntity::entityDescription());
            request.whereBool(UserEntity::Attribute::authenticated, true);
            const auto users = context->fetch<UserEntity>(request);
            // Several marked rows say no account (see currentUserObjectID).
            if (users.size() != 1 || users.front()->uri().empty()) return RecordedAccount::nobody();
            return RecordedAccount::of(users.front()->uri());
        });
    } catch (const StoreError& error) {
        // Not "nobody": the store did not answer.
        logger().error(LogSystem::app, "Couldn't read the signed-in user: {}", error.what());
        return RecordedAccount::unreadable();
    }
}

// accountOf reads the store before the lock is taken, so mutex_ never waits on the context.
void AuthenticatedUserManager::userDidSignIn(const ObjectID& userObjectID) {
    auto uri = accountOf(userObjectID);
    if (!uri) {
        logger().error(LogSystem::app, "The user who signed in is not stored.");
        return;
    }
    std::lock_guard lock(mutex_);
    signedInUserURI_ = std::move(uri);
}

bool AuthenticatedUserManager::logout() { return signOut(std::nullopt); }

// The account is read before signOut deletes the rows; afterwards no row would be left to name it.
bool AuthenticatedUserManager::logoutAfterRefusal() { return signOut(signedInAccount()); }

bool AuthenticatedUserManager::signOut(std::optional<std::string> refusedAccount) {
    requireMainThread("AuthenticatedUserManager::logout");
    logger().debug(LogSystem::app, "Beginning logout.");
    {
        // Before the removal is saved: a refresh's save that has not begun
        // by then sees it and stores nothing (see stillSignedIn).
        std::lock_guard lock(mutex_);
        ++signOuts_;
    }
    // The main context is only used on the main thread, which requireMainThread above enforces.
    auto context = services_.dataManager->mainContext();
    bool stored = true;
    try {
        // Every user row goes, also when no token is stored any more: a row
        // left behind could stand for this account after the next sign-in.
        const auto users = context->fetch<UserEntity>(FetchRequest(UserEntity::entityDescription()));
        for (const auto& user : users) context->deleteObject(user);
        context->save();
    } catch (const StoreError& error) {
        // A failed save is reported to the caller, but the remaining sign-out steps still run.
        stored = false;
        logger().error(LogSystem::app, "Couldn't store the sign-out: {}", error.what());
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared even when the save failed, so a later answer no longer comes from the remembered
        // uri.
        signedInUserURI_.reset();
    }
    if (services_.clearCachedUsername) services_.clearCachedUsername();
    if (services_.uploadLimits) services_.uploadLimits->clearCache();
    UserInfo info;
    // Only the refusal path names an account; a plain logout posts an empty info.
    if (refusedAccount) info[kSignInRefusedAccountKey] = std::move(*refusedAccount);
    services_.notificationCenter->post(kUserLoggedOutNotification, nullptr, std::move(info));
    services_.clearToken();
    return stored;
}

}  // namespace tolvane

// The refresh of the signed-in account's data: upload limits, permissions,
// gallery presets and the site tree, all into one scratch context that is
// saved only when the same user is still signed in at the end, as seen from
// inside the save's transaction.
#include <future>
#include <map>

#include "api/limits/response_executor_guard.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"
#include "core/logging/log_system.h"
#include "platform/quiet_memory_return.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/bounded_reply_wait.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/user_entity.h"
#include "store/entities/user_record_reading.h"
#include "store/records/read_requests.h"
#include "platform/json_key_path.h"
#include "store/records/api_response_object.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {

TNLogger& logger() { return TNLogger::shared(); }

template <typename Work>
auto inContext(TNManagedObjectContext& context, Work&& work) {
    try {
        return context.performAndWait(std::forward<Work>(work));
    } catch (const StoreError& error) {
        throw UserDataRefreshError::store(error.what());
    }
}

// A row short of its web address or its pictures (written by a program
// that knew only the account's name) is completed from the service's record
// of the signed-in account, so nothing that shows the account stays grey
// until the next sign-in. What fails here leaves the row as it was and the
// refresh goes on: the row is only incomplete, not wrong.
void completeUserRecord(const ObjectID& user, TNManagedObjectContext& context, const std::shared_ptr<TQAPIManager>& queue,
                        std::chrono::nanoseconds replyWaitLimit) {
    std::string uri;
    bool complete = true;
    inContext(context, [&] {
        std::shared_ptr<UserEntity> row;
        try {
            row = context.existing<UserEntity>(user);
        } catch (const StoreError&) {
            row = nullptr;
        }
        if (!row) return;
        uri = row->uri();
        complete = row->webUri() && (row->bioImageURL() || row->coverImageURL());
    });
    if (complete || uri.empty()) return;
    logger().info(LogSystem::app, "The account's row lacks its web address or pictures; its record is asked for.");
    const auto response = sendAndWaitBounded(queue, makeAuthUserRequest(), replyWaitLimit,
                                             "AuthenticatedUserManager (account record)");
    const nlohmann::json* found = nullptr;
    if (response && !response->error() && response->responseCode() == 200 && response->json()) {
        found = jsonAtKeyPath(*response->json(), {"Response", "User"});
    }
    const auto record = found && found->is_object() ? readUserRecord(*found) : std::nullopt;
    if (!record || record->uri != uri) {
        // Another account's record is never written into this one's row.
        logger().error(LogSystem::app, "The account's record could not be read; its row stays as it is.");
        return;
    }
    inContext(context, [&] {
        if (auto row = context.existing<UserEntity>(user)) row->update(*record);
    });
}

}  // namespace

bool AuthenticatedUserManager::isFetching() const {
    std::lock_guard lock(mutex_);
    return isFetching_;
}

std::shared_ptr<SiteFetcher> AuthenticatedUserManager::siteFetcher() const {
    std::lock_guard lock(mutex_);
    return siteFetcher_;
}

void AuthenticatedUserManager::refreshUserData(RefreshCompletion completion) {
    executor_->async([this, completion = std::move(completion)] {
        std::optional<UserDataRefreshError> failure;
        try {
            refresh();
        } catch (const UserDataRefreshError& error) {
            failure = error;
        } catch (const StoreError& error) {
            failure = UserDataRefreshError::store(error.what());
        }
        // The walk's fetcher holds a row of every gallery and folder, the
        // scratch context they were read into and a thread: kept until the
        // next refresh, they stayed resident for the whole session. Dropped
        // outside the lock, as its thread is joined.
        std::shared_ptr<SiteFetcher> finished;
        {
            std::lock_guard lock(mutex_);
            finished = std::move(siteFetcher_);
        }
        finished.reset();
        // The replies of a large account (thousands of galleries, page after
        // page of JSON) and the scratch context they were stored through are
        // freed by now, scattered over the arenas of the threads that read
        // and parsed them, where they would stay resident for the whole
        // session: given back off the main thread, once what the saved
        // refresh sets off (the source list reading its tree again) is
        // over too.
        returnFreedMemoryOnceQuiet();
        if (failure) services_.notificationCenter->post(kUserDataRefreshFailedNotification, this);
        if (completion) completion(failure);
    });
}

std::optional<UserDataRefreshError> AuthenticatedUserManager::refreshUserDataWaiting() {
    // The refresh waits for replies that this executor delivers: waiting
    // here could only end by every reply's time limit.
    if (refusesBlockingWaitHere(*services_.queue, "AuthenticatedUserManager::refreshUserDataWaiting")) {
        return UserDataRefreshError(UserManagerError::unknown);
    }
    // On the manager's own executor (a refresh's completion) the refresh
    // would queue behind the wait and never start.
    if (executor_->isCurrent()) {
        logger().fault(LogSystem::app, "A refresh was awaited on the refresh's own executor; refused.");
        return UserDataRefreshError(UserManagerError::unknown);
    }
    auto promise = std::make_shared<std::promise<std::optional<UserDataRefreshError>>>();
    auto future = promise->get_future();
    refreshUserData([promise](std::optional<UserDataRefreshError> failure) { promise->set_value(std::move(failure)); });
    return future.get();
}

void AuthenticatedUserManager::refresh() {
    // Counted before the user is read: a sign-out from here on is seen by
    // the save's check.
    const auto signOutsAtStart = signOutCount();
    const auto startingUser = currentUserObjectID();
    if (!startingUser) throw UserDataRefreshError(UserManagerError::notLoggedIn);
    {
        std::lock_guard lock(mutex_);
        isFetching_ = true;
    }
    auto scratch = services_.dataManager->newPrivateContext();

    if (const auto user = currentUserObjectID(); user && services_.uploadLimits) {
        if (const auto username = currentUsername(*user, *scratch)) {
            services_.uploadLimits->clearCache();
            (void)services_.uploadLimits->uploadLimits(*username);  // fetched and cached; the value is not used here
        }
    }
    bool sameUser = true;
    try {
        updateUserPermissions(*scratch);
        completeUserRecord(*startingUser, *scratch, services_.queue, services_.replyWaitLimit);
        refreshGalleryPresets(*scratch);

        auto fetcher =
            std::make_shared<SiteFetcher>(*startingUser, scratch, services_.queue, services_.replyWaitLimit);
        {
            std::lock_guard lock(mutex_);
            siteFetcher_ = fetcher;
        }
        fetcher->loadExistingAndFetchAll();
        fetcher->removeStaleEntities();
        sameUser = currentUserObjectID() == startingUser;
    } catch (const UserDataRefreshError&) {
        // Signing out in the middle makes the next request go without a
        // token: that failure is the sign-out's, not the site's.
        if (currentUserObjectID() == startingUser) throw;
        sameUser = false;
    }
    // Checked again inside the save's transaction: a sign-out whose removal
    // was stored between the check above and the save must not find the
    // signed-out account's tree stored again after it.
    const bool saved = sameUser && inContext(*scratch, [&] {
        return scratch->saveIf([&] { return stillSignedIn(*startingUser, signOutsAtStart); });
    });
    if (!saved) logger().debug(LogSystem::node, "User changed during fetch, discarding context.");
    {
        std::lock_guard lock(mutex_);
        isFetching_ = false;
    }
    services_.notificationCenter->post(kUserDataRefreshNotification, this);
}

void AuthenticatedUserManager::updateUserPermissions(TNManagedObjectContext& context) {
    const auto user = currentUserObjectID();
    if (!user) throw UserDataRefreshError(UserManagerError::notLoggedIn);
    const auto response =
        sendAndWaitBounded(services_.queue,
                           TQAPIRequest::create(TolvaneURLs::apiV2Base() + "/permissions", HTTPMethod::Get,
                                                TQAPI::storedToken()),
                           services_.replyWaitLimit, "AuthenticatedUserManager (permissions)");
    if (!response || !response->json() || !response->json()->is_object()) {
        logger().error(LogSystem::app, "Permissions API response is nil");
        throw UserDataRefreshError(UserManagerError::apiError);
    }
    if (response->responseCode() != 200) {
        logger().error(LogSystem::app, "refresh permissions API Response code is not 200");
        throw UserDataRefreshError(UserManagerError::apiError);
    }
    const auto& body = *response->json();
    const auto* assistantValue = valueAtKeyPath(body, "Response.Permission.Assistant");
    const auto* identityValue = valueAtKeyPath(body, "Response.Permission.IdentityID");
    const auto assistant = assistantValue ? jsonBool(*assistantValue) : std::nullopt;
    const auto identity = identityValue ? jsonText(*identityValue) : std::nullopt;
    inContext(context, [&] {
        std::shared_ptr<UserEntity> row;
        try {
            row = context.existing<UserEntity>(*user);
        } catch (const StoreError&) {
            row = nullptr;  // a failed lookup counts as no user
        }
        if (!row) throw UserDataRefreshError(UserManagerError::notLoggedIn);
        if (assistant) row->setAssistant(*assistant);
        if (identity) row->setIdentityID(*identity);
    });
}

void AuthenticatedUserManager::refreshGalleryPresets(TNManagedObjectContext& context) {
    std::optional<std::string> username;
    if (const auto user = currentUserObjectID()) username = currentUsername(*user, context);
    if (!username) {
        inContext(context, [&] {
            for (const auto& preset :
                 context.fetch<GalleryPresetEntity>(FetchRequest(GalleryPresetEntity::entityDescription()))) {
                context.deleteObject(preset);
            }
        });
        return;
    }
    std::optional<GalleryPresetLoadResult> loaded;
    services_.loadPresets(*username, [&](GalleryPresetLoadResult result) { loaded = std::move(result); });
    if (!loaded) throw UserDataRefreshError(GalleryPresetError::internalError);  // the loader broke its promise
    if (loaded->isFailure()) throw UserDataRefreshError(loaded->error());
    const auto& manager = loaded->value();
    std::vector<GalleryPreset> presets;
    std::optional<std::string> systemURI;
    if (manager) {
        for (const auto& [uri, preset] : manager->presets) presets.push_back(preset);
        if (manager->systemPreset) systemURI = manager->systemPreset->uri();
    }
    reconcileGalleryPresets(context, presets, systemURI);
}

void AuthenticatedUserManager::reconcileGalleryPresets(TNManagedObjectContext& context,
                                                       const std::vector<GalleryPreset>& presets,
                                                       const std::optional<std::string>& systemPresetURI) {
    inContext(context, [&] {
        std::map<std::string, std::shared_ptr<GalleryPresetEntity>> stale;
        std::vector<std::shared_ptr<GalleryPresetEntity>> duplicates;
        for (const auto& row :
             context.fetch<GalleryPresetEntity>(FetchRequest(GalleryPresetEntity::entityDescription()))) {
            // One row per uri: a second row of a uri goes.
            if (!stale.emplace(row->uri(), row).second) duplicates.push_back(row);
        }
        bool anyDefault = false;
        for (const auto& preset : presets) {
            stale.erase(preset.uri());
            auto row = GalleryPresetEntity::findOrCreate(preset.uri(), context);
            row->setTitle(preset.title());
            row->setIsDefault(preset.isDefault);
            row->setRawPrivacyLevel(static_cast<std::int16_t>(preset.privacy));
            anyDefault = anyDefault || preset.isDefault;
            logger().debug(LogSystem::node, "Updated gallery preset ({}).", row->title());
        }
        if (!anyDefault && systemPresetURI) {
            GalleryPresetEntity::findOrCreate(*systemPresetURI, context)->setIsDefault(true);
            stale.erase(*systemPresetURI);
        }
        for (const auto& [uri, row] : stale) {
            logger().debug(LogSystem::node, "Removing stale preset ({}).", row->title());
            context.deleteObject(row);
        }
        for (const auto& row : duplicates) context.deleteObject(row);
    });
}

}  // namespace tolvane

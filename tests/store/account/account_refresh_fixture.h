#pragma once
// The signed-in user's data refresh against the stand-in's account tree, into
// a real store: one account ("jo") signed in through the service, a user
// manager with stand-in presets and limits, and helpers that read what the
// store holds.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/presets/gallery_preset.h"
#include "api/tq_api_stored_token.h"
#include "standin/routes_account.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/bounded_reply_wait.h"
#include "store/entities/user_entity.h"
#include "store/records/read_requests.h"
#include "store/store_test_support.h"
#include "support/standin_fixture.h"

namespace tolvane::test {

using namespace std::chrono_literals;

// The synchronous lookup records each username it is asked for and returns no limits. The
// completion form answers null at once and records nothing.
class CountingLimits final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    UploadLimitsPtr uploadLimits(const std::string& username) override {
        // Taken around the push so that tests can read asked while lookups may run on other
        // threads.
        std::lock_guard lock(mutex);
        asked.push_back(username);
        return nullptr;
    }
    void clearCache() override {}
    std::mutex mutex;
    std::vector<std::string> asked;
};

class AccountRefreshTest : public StoreTest {
protected:
    AccountRefreshTest() {
        queue = TQAPIManager::create(standin.sessionConfiguration());
        area = standin::accountArea(standin.server());
        joToken = standin.issueToken();
        standin::AccountUser jo;
        jo.nickName = "jo";
        rootUri = area->addAccount(joToken.key, jo);
        currentToken = joToken;
        // Reads currentToken under the same lock that clearToken takes, so after a sign-out every
        // stored-token read yields nothing.
        TQAPI::setStoredTokenSourceForTesting([this]() -> std::optional<OAuthCredential> {
            std::lock_guard lock(tokenMutex);
            return currentToken;
        });
        AuthenticatedUserManager::Services services;
        services.dataManager = manager().shared_from_this();
        services.uploadLimits = limits;
        services.queue = queue;
        services.clearToken = [this] {
            std::lock_guard lock(tokenMutex);
            currentToken.reset();
        };
        services.hasToken = [this] {
            // The hook runs before the token is read, which lets a test act at the exact moment
            // the refresh checks who is signed in.
            if (onTokenCheck) onTokenCheck();
            return TQAPI::storedToken().has_value();
        };
        services.notificationCenter = &center;
        // Records the username, then adds the test's presets in order and the system preset last.
        // If presetFailure is set, the load fails even though presets were built.
        services.loadPresets = [this](const std::string& username, const GalleryPresetLoadCompletion& completion) {
            presetUsers.push_back(username);
            auto loaded = std::make_shared<GalleryPresetManager>(username);
            for (const auto& preset : presets) loaded->addPreset(preset);
            if (systemPreset) {
                loaded->systemPreset = systemPreset;
                loaded->addPreset(*systemPreset);
            }
            completion(presetFailure ? GalleryPresetLoadResult::failure(*presetFailure)
                                     : GalleryPresetLoadResult::success(loaded));
        };
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        // Runs last because it needs both queue and users to be in place.
        userID = signInThroughService();
    }
    ~AccountRefreshTest() override {
        // Releasing users first drops the manager, and with it the services that hold queue and
        // lambdas capturing this, before those members go away.
        users.reset();
        queue.reset();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
    }

    // The road of a sign-in: the authorised user read from the service with
    // the stored token, stored by the sign-in handler in the main context,
    // and the manager told of the id.
    ObjectID signInThroughService() {
        // Waits up to 30 seconds. With no reply, or no stored id, the test is marked failed and a
        // default ObjectID is returned.
        const auto reply = sendAndWaitBounded(queue, makeAuthUserRequest(), 30s, "test");
        EXPECT_TRUE(reply);
        if (!reply) return {};
        std::optional<ObjectID> stored;
        UserEntity::handleAuthorizedUserResponse(
            *reply, [&](std::optional<ObjectID> id, std::optional<TNUserError>) { stored = id; },
            manager().mainContext().get());
        EXPECT_TRUE(stored);
        if (!stored) return {};
        users->userDidSignIn(*stored);
        return *stored;
    }

    std::optional<UserDataRefreshError> refresh() { return users->refreshUserDataWaiting(); }

    template <typename T>
    std::set<std::string> storedURIs() {
        auto context = manager().newPrivateContext();
        // Reads on a fresh private context, so only rows already saved to the store are seen. Each
        // URI appears once in the set.
        return context->performAndWait([&] {
            std::set<std::string> uris;
            for (const auto& row : context->fetch<T>(FetchRequest(T::entityDescription()))) uris.insert(row->uri());
            return uris;
        });
    }
    std::vector<standin::RecordedRequest> pageRequests(const std::string& folderUri) {
        return standin.server().requests(folderUri + "!children");
    }

    test::StandinService standin;
    std::shared_ptr<TQAPIManager> queue;
    std::shared_ptr<standin::AccountArea> area;
    OAuthCredential joToken;
    std::string rootUri;
    std::mutex tokenMutex;
    std::optional<OAuthCredential> currentToken;
    NotificationCenter center;
    std::shared_ptr<CountingLimits> limits = std::make_shared<CountingLimits>();
    std::vector<GalleryPreset> presets;
    std::optional<GalleryPreset> systemPreset;
    std::optional<GalleryPresetError> presetFailure;
    std::vector<std::string> presetUsers;
    // Runs at every check for a stored token (any thread); set it only
    // while no refresh runs.
    std::function<void()> onTokenCheck;
    std::shared_ptr<AuthenticatedUserManager> users;
    ObjectID userID;
};

}  // namespace tolvane::test

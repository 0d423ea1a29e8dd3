#pragma once
// A signed-in account on the stand-in with its root folder stored, and a
// site manager whose requests go to the stand-in: the ground of the node
// creation and folder import tests.

#include <gtest/gtest.h>

#include "api/tq_api_stored_token.h"
#include "platform/main_queue.h"
#include "standin/routes_account.h"
#include "standin/routes_duplicates_presets.h"
#include "store/account/user_site_manager.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class SiteAccountTest : public StandinTest {
protected:
    // The test thread becomes the main queue's thread before anything posts to it, so runPending
    // and runUntil in the tests can drain that work here.
    SiteAccountTest() {
        mainQueue().adoptCurrentThread();
        dataManager = DataManager::open(dir.path() / "Tolvane.sqlite");
        queue = TQAPIManager::create(standin.sessionConfiguration());
        token = standin.issueToken();
        area = standin::accountArea(standin.server());
        standin::AccountUser jo;
        jo.nickName = "jo";
        // addAccount ties the token key to jo and returns the root node's URI, which both the
        // stored user and the stored root Folder carry.
        rootUri = area->addAccount(token.key, jo);
        // Every stored-token lookup now yields this fixture's token; the lambda captures this, so
        // the destructor resets the source to nullptr.
        TQAPI::setStoredTokenSourceForTesting([this] { return token; });
        AuthenticatedUserManager::Services services;
        services.dataManager = dataManager;
        services.queue = queue;
        services.hasToken = [] { return true; };
        services.clearToken = [] {};
        services.notificationCenter = &center;
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        // The site manager shares the user manager's data manager, queue and notification center.
        site = std::make_shared<UserSiteManager>(users, dataManager, queue, &center);

        auto context = dataManager->mainContext();
        UserRecordValues values;
        values.uri = "/api/v2/user/jo";
        values.username = "jo";
        values.rootUri = rootUri;
        // The user is marked authenticated and saved in the same save as the root folder.
        UserEntity::createOrUpdate(values, *context)->setAuthenticated(true);
        auto root = context->insertNew<Folder>();
        root->setUri(rootUri);
        root->setName("root");
        context->save();
        rootFolder = root->objectID();
    }
    // Pending work runs before the managers are released and again after, so anything posted while
    // they go away still runs while the fixture's members exist.
    ~SiteAccountTest() override {
        mainQueue().runPending();
        site.reset();
        users.reset();
        queue.reset();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        mainQueue().runPending();
    }

    // A stored folder under the root, with its privacy (0, 1, 2).
    ObjectID addFolder(const std::string& name, int rawPrivacy) {
        const auto uri = area->addNode(rootUri, name, "Folder");
        auto context = dataManager->mainContext();
        auto folder = context->insertNew<Folder>();
        folder->setUri(uri);
        folder->setName(name);
        folder->setRawPrivacyLevel(static_cast<std::int16_t>(rawPrivacy));
        folder->setParent(context->existing<Folder>(rootFolder));
        context->save();
        return folder->objectID();
    }
    void addPreset(const std::string& title, const std::string& uri, int rawPrivacy, bool isDefault) {
        auto context = dataManager->mainContext();
        // Looked up by URI through findOrCreate, then title, privacy and default flag are
        // overwritten and saved.
        auto preset = GalleryPresetEntity::findOrCreate(uri, *context);
        preset->setTitle(title);
        preset->setRawPrivacyLevel(static_cast<std::int16_t>(rawPrivacy));
        preset->setIsDefault(isDefault);
        context->save();
    }
    // The creation requests the stand-in received, as decoded JSON bodies.
    std::vector<nlohmann::json> creations(const std::string& parentUri) {
        std::vector<nlohmann::json> bodies;
        // Only POST requests to the parent's "!children" path count; parsing with exceptions off
        // turns a body that isn't JSON into a discarded value instead of throwing.
        for (const auto& request : standin.server().requests(parentUri + "!children")) {
            if (request.method == "POST") bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
        }
        return bodies;
    }

    // Members are destroyed in reverse order, so center outlives the managers holding a pointer to
    // it and dir outlives the data manager whose file lies in it.
    NotificationCenter center;
    TempDir dir;
    std::shared_ptr<DataManager> dataManager;
    std::shared_ptr<TQAPIManager> queue;
    OAuthCredential token;
    std::shared_ptr<standin::AccountArea> area;
    std::string rootUri;
    ObjectID rootFolder;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::shared_ptr<UserSiteManager> site;
};

}  // namespace tolvane::test

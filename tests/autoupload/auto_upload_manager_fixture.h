#pragma once
// The automatic-upload manager against the stand-in service, through the
// real object store, request queue, node store and operation scheduler: a
// signed-in account whose root folder is stored, one watched folder in a
// temporary tree, the manual process clock, and notifications recorded.
// The test thread is the main queue and drives it by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/media_bytes.h"
#include "api/presets/gallery_preset_manager.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/autoupload_test_support.h"
#include "autoupload/folder_manager.h"
#include "platform/network_reachability.h"
#include "standin/routes_account.h"
#include "standin/routes_upload.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/tq_api_node_store.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "support/standin_fixture.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/recording_image_analysis.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {

// Keeps every tracked event. track takes the mutex so events arriving off the test thread append
// safely, while signal discards its arguments.
class RecordingAutoAnalytics final : public UploadAnalytics {
public:
    void track(const AppEvent& event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    void signal(const std::string&, const std::map<std::string, std::string>&) override {}
    std::mutex mutex;
    std::vector<AppEvent> events;
};

// One recorded notification, reduced to the fields the tests compare.
struct AutoNote {
    std::string name;
    std::string file;  // the asset's file name, when there is one
    bool hasError = false;
    // Taken from isMainThread() at the moment the observer ran, so tests can check which thread
    // posted.
    bool onMainThread = false;
};

class AutoUploadManagerTest : public StandinTest {
protected:
    static constexpr const char* kUser = "ann";

    void SetUp() override {
        // The issued token serves twice: the stored-token source hands it to the API layer, and
        // its key registers the account whose root URI the user row then points at.
        token = standin.issueToken();
        TQAPI::setStoredTokenSourceForTesting([this] { return std::optional<OAuthCredential>(token); });
        account = standin::accountArea(standin.server());
        host = standin::uploadArea(standin.server());
        // The same rootUri goes into the user row and the Folder row, so the user's root resolves
        // to the stored folder.
        rootUri = account->addAccount(token.key, standin::AccountUser{kUser});

        // The store file lives under the temporary directory, so each test starts with an empty
        // database.
        store = DataManager::open(dir.path() / "Tolvane.sqlite");
        auto context = store->mainContext();
        UserRecordValues user;
        user.uri = std::string("/api/v2/user/") + kUser;
        user.username = kUser;
        user.rootUri = rootUri;
        // The row is marked authenticated, and the save at the end of this block commits it before
        // any service reads the context.
        auto row = UserEntity::createOrUpdate(user, *context);
        row->setAuthenticated(true);
        auto root = URIEntity::fetchOrCreate<Folder>(rootUri, true, *context);
        root->setName("ann");
        context->save();

        // Reachability is manual, so connectivity changes only when a test sets it.
        reachability = std::make_shared<ManualNetworkReachability>();
        network = std::make_shared<NetworkManager>(reachability, std::make_shared<ApplicationPowerManager>());
        api = TQAPIManager::create(standin.sessionConfiguration());
        // The FolderManager and the container share these defaults, so the folder added in start
        // is visible to the manager.
        defaults = process.defaults();
        folders = std::make_shared<FolderManager>(defaults);
        watched = dir.path() / "Photos";
        std::filesystem::create_directories(watched);

        container.registerDependency(store);
        container.registerDependency(store->mainContext(), "mainContext");
        container.registerDependency(network);
        container.registerDependency(folders);
        container.registerDependency(defaults);
        AuthenticatedUserManager::Services services;
        services.dataManager = store;
        // Token presence is forced to true and clearing does nothing, so the user manager never
        // signs the account out mid-test.
        services.hasToken = [] { return true; };
        services.clearToken = [] {};
        // The account's refresh reads the stand-in (its presets are not the point here).
        services.queue = api;
        // Preset loading completes at once with an empty manager for the given username, with no
        // network work.
        services.loadPresets = [](const std::string& username, const GalleryPresetLoadCompletion& completion) {
            completion(GalleryPresetLoadResult::success(std::make_shared<GalleryPresetManager>(username)));
        };
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        container.registerDependency(users);
        container.registerDependency(std::shared_ptr<NodeStore>(std::make_shared<TQAPINodeStore>(api)), "apiNodeStore");
        container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(api), "apiNodeStore");
        // Handing in the recording analysis lets tests inspect what the manager passed on for
        // image analysis.
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysis));

        // Only these four notifications are recorded; any other name is not observed.
        for (const char* name : {UploadNotification::autoUploadStarted, UploadNotification::autoUploadCompleted,
                                 UploadNotification::uploadingAuthError, UploadNotification::uploadProgressUpdate}) {
            // Each ScopedObserver pairs the centre with the token addObserver returned, so
            // clearing observers in TearDown removes them.
            observers.emplace_back(NotificationCenter::defaultCenter(),
                                   NotificationCenter::defaultCenter().addObserver(
                                       name, [this](const Notification& note) { record(note); }));
        }
    }

    void TearDown() override {
        // Operations are cancelled first, then the queue runs for up to ten seconds until no file
        // is running, so no upload is still calling back when the manager is released.
        if (manager) {
            manager->cancelAllOperations();
            mainQueue().runUntil([&] { return manager->runningFileCount() == 0; }, std::chrono::seconds(10));
        }
        manager.reset();
        observers.clear();
        // Draining after each release lets callbacks queued by that release run while the
        // fixture's members still exist.
        mainQueue().runPending();
        network.reset();
        mainQueue().runPending();
        TQAPI::setStoredTokenSourceForTesting({});
    }

    // Runs on whatever thread posted; only the append to notes is under the lock.
    void record(const Notification& note) {
        AutoNote posted;
        posted.name = note.name;
        posted.onMainThread = isMainThread();
        // file stays empty when the note carries no asset or a null one.
        if (auto asset = note.value<FileMediaAssetRef>(UploadNotificationKey::asset); asset && *asset) {
            posted.file = (*asset)->url().filename().string();
        }
        // hasError reflects only whether the error key is present, not its value.
        posted.hasError = note.userInfo.count(UploadNotificationKey::error) > 0;
        std::lock_guard lock(notesMutex);
        notes.push_back(std::move(posted));
    }

    // Copies matching notes in posting order, so the caller reads them without holding the lock.
    std::vector<AutoNote> notesNamed(const std::string& name) {
        std::lock_guard lock(notesMutex);
        std::vector<AutoNote> found;
        for (const auto& note : notes) {
            if (note.name == name) found.push_back(note);
        }
        return found;
    }

    std::vector<std::string> startedFiles() {
        std::vector<std::string> files;
        // File names in start order; a note without an asset contributes an empty string.
        for (const auto& note : notesNamed(UploadNotification::autoUploadStarted)) files.push_back(note.file);
        return files;
    }

    std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& content) {
        const auto path = watched / relative;
        std::filesystem::create_directories(path.parent_path());
        // The written bytes come from test::mediaBytes for this path and content, and the returned
        // path is the one recordOf expects.
        std::ofstream(path, std::ios::binary) << test::mediaBytes(path, content);
        return path;
    }

    // Watches the folder, makes the manager and lets it run.
    void start(bool unpause = true) {
        // The folder is registered before the manager exists, so configureMediaProviders sees it.
        auto folder = AutoUploadFolder::make(watched);
        folders->add(folder);
        // None given, the manager makes its own, as the application's does.
        auto session = ownUploadSession
                           ? nullptr
                           : std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        // The container supplies the store, network, folders, defaults, users, node store and
        // analysis registered in SetUp.
        manager = AutoUploadManager::create({nullptr, analytics, session}, container);
        manager->configureMediaProviders();
        // The first recount runs in the background; let it settle so the
        // counts are known before the first scan.
        for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
        // Clearing the pause with nullopt lets scans begin; start(false) leaves the manager paused
        // so a test can inspect that state first.
        if (unpause) manager->setPause(std::nullopt);
    }

    // Runs the main queue until no file of the manager is out and no scan runs.
    bool waitUntilIdle(std::chrono::seconds limit = std::chrono::seconds(30)) {
        // Returns false if the limit passes first, for example after 30 seconds with a file still
        // running.
        return mainQueue().runUntil(
            [&] { return manager->runningFileCount() == 0 && manager->isIdle(); }, limit);
    }

    std::shared_ptr<AutoUploadMediaEntity> recordOf(const std::filesystem::path& file) {
        FetchRequest request(AutoUploadMediaEntity::entityDescription());
        // Matches localIdentifier against the full path string, so pass the path writeFile
        // returned.
        request.whereText(AutoUploadMediaEntity::Attribute::localIdentifier, file.string());
        auto rows = store->mainContext()->fetch<AutoUploadMediaEntity>(request);
        // nullptr when nothing matches; the first row if several do.
        return rows.empty() ? nullptr : rows.front();
    }

    std::size_t receivedCount(const std::string& fileName) {
        std::size_t count = 0;
        for (const auto& upload : host->received()) count += upload.filename == fileName ? 1 : 0;
        return count;
    }

    // Whether start() lets the manager make its upload session
    // (transport/upload/upload_session.h) instead of handing it one.
    bool ownUploadSession = false;
    AutoUploadProcess process;
    TempDir dir;
    OAuthCredential token;
    std::shared_ptr<standin::AccountArea> account;
    std::shared_ptr<standin::UploadArea> host;
    std::string rootUri;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::shared_ptr<ManualNetworkReachability> reachability;
    std::shared_ptr<NetworkManager> network;
    std::shared_ptr<TQAPIManager> api;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FolderManager> folders;
    std::filesystem::path watched;
    Dependencies::Container container;
    // Built at construction so SetUp and start hand the same recording objects to the container
    // and to the manager.
    std::shared_ptr<RecordingImageAnalysis> analysis = std::make_shared<RecordingImageAnalysis>();
    std::shared_ptr<RecordingAutoAnalytics> analytics = std::make_shared<RecordingAutoAnalytics>();
    std::shared_ptr<AutoUploadManager> manager;
    std::mutex notesMutex;
    std::vector<AutoNote> notes;
    std::vector<ScopedObserver> observers;
};

}  // namespace tolvane::test

#pragma once
// The upload manager against the stand-in service, through the real object
// store, request queue and operation scheduler: one store file per test, a
// signed-in user, one gallery the stand-in knows, and the manager built
// from a container of its own. Notifications are recorded; the test drives
// the main queue by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/media_bytes.h"
#include "api/limits/upload_limits_manager.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "core/dependencies/dependencies.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "platform/notification_center.h"
#include "standin/routes_duplicates_presets.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "uploads/upload_manager.h"
#include "uploads/recording_image_analysis.h"
#include "uploads/test_upload_maker.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {

// Built-in limits only: nothing is fetched while classifying.
class DefaultLimitsProvider final : public UploadLimitsProvider {
public:
    // Answers at once with no limits, so classifying falls back to the built-in ones; a null
    // completion is simply skipped.
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    // The synchronous form has nothing cached either.
    UploadLimitsPtr uploadLimits(const std::string&) override { return nullptr; }
    void clearCache() override {}
};

// Keeps every tracked event and signal in the order they arrive, for tests to inspect afterwards.
class RecordingAnalytics final : public UploadAnalytics {
public:
    void track(const AppEvent& event) override { events.push_back(event); }
    void signal(const std::string& name, const std::map<std::string, std::string>& parameters) override {
        signals.emplace_back(name, parameters);
    }
    std::vector<AppEvent> events;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> signals;
};

// The row and album list are copied out of userInfo only when present; hasAlbums tells an absent
// key from an empty list, while hasAsset only records that the asset key existed.
struct PostedNote {
    std::string name;
    std::shared_ptr<UploadEntity> row;
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    bool hasAlbums = false;
    bool hasAsset = false;
    bool onMainThread = false;
};

class UploadManagerTest : public StandinTest {
protected:
    static constexpr const char* kGalleryUri = "/api/v2/album/G1";
    static constexpr const char* kNodeID = "N1";
    static constexpr const char* kUser = "ana";

    void SetUp() override {
        // The test thread becomes the main queue's thread before anything else, and work left over
        // from earlier is run, so isMainThread and runUntil refer to this thread.
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        token = standin.issueToken();
        setToken(token);
        // The source reads currentToken under the mutex on every call, so a later setToken changes
        // what operations on other threads send.
        TQAPI::setStoredTokenSourceForTesting([this] {
            std::lock_guard lock(tokenMutex);
            return currentToken;
        });

        store = DataManager::open(dir / "Tolvane.sqlite");
        reachability = std::make_shared<ManualNetworkReachability>();
        network = std::make_shared<NetworkManager>(reachability, std::make_shared<ApplicationPowerManager>());
        api = TQAPIManager::create(standin.sessionConfiguration());
        limits = std::make_shared<UploadLimitsManager>(std::make_shared<DefaultLimitsProvider>());
        container.registerDependency(store);
        container.registerDependency(store->mainContext(), "mainContext");
        container.registerDependency(network);
        container.registerDependency(limits, "UploadLimitsManager");
        // The same API manager is registered once more under its protocol type, named
        // "apiNodeStore".
        container.registerDependency(std::shared_ptr<TQAPIManagerProtocol>(api), "apiNodeStore");
        uploads = std::make_shared<TestUploadMaker>(standin.server(), kNodeID, kUser);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(uploads));
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysis));

        auto context = store->mainContext();
        UserRecordValues user;
        user.uri = std::string("/api/v2/user/") + kUser;
        user.username = kUser;
        UserEntity::createOrUpdate(user, *context);
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kGalleryUri, true, *context);
        gallery->setName("Trip");
        gallery->setNodeID(kNodeID);
        context->save();
        standin::duplicatesPresetsArea(standin.server())->addAlbum(kNodeID);

        for (const char* name : {UploadNotification::uploadsQueued, UploadNotification::uploadStarted,
                                 UploadNotification::uploadCompleted, UploadNotification::uploadsCleared,
                                 UploadNotification::uploadingAuthError}) {
            // Only these five names are recorded; the observers are kept until TearDown clears
            // them after the manager is gone.
            observers.emplace_back(NotificationCenter::defaultCenter(),
                                   NotificationCenter::defaultCenter().addObserver(
                                       name, [this](const Notification& note) { record(note); }));
        }
    }

    void TearDown() override {
        standin.server().clearFaults();
        standin.server().releaseHeld();
        // Let outstanding operations report before the manager goes (those
        // waiting for a network a test took away, too).
        reachability->setConnection(ReachabilityConnection::wifi);
        network->processWaitingOperations();
        // Waits at most five seconds and asserts nothing if rows are still running then.
        if (manager) mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, std::chrono::seconds(5));
        manager.reset();
        observers.clear();
        // Each release is followed by a turn of the queue so the work it posts runs before the
        // next object goes.
        mainQueue().runPending();
        network.reset();
        mainQueue().runPending();
        TQAPI::setStoredTokenSourceForTesting({});
    }

    void record(const Notification& note) {
        std::lock_guard lock(notesMutex);
        PostedNote posted;
        posted.name = note.name;
        // Taken at record time, so tests can check which thread posted.
        posted.onMainThread = isMainThread();
        if (auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload)) posted.row = *row;
        if (auto albums = note.value<std::vector<std::shared_ptr<UploadAlbumEntity>>>(UploadNotificationKey::albums)) {
            posted.albums = *albums;
            posted.hasAlbums = true;
        }
        posted.hasAsset = note.userInfo.count(UploadNotificationKey::asset) > 0;
        notes.push_back(std::move(posted));
    }

    // With a file name, only notes whose row's source file has that name count, so notes carrying
    // no row are skipped.
    std::size_t countNotes(const std::string& name, const std::string& file = {}) {
        std::lock_guard lock(notesMutex);
        std::size_t count = 0;
        for (const auto& note : notes) {
            if (note.name != name) continue;
            if (!file.empty() && (!note.row || note.row->sourceFileURL().filename() != file)) continue;
            ++count;
        }
        return count;
    }

    // Makes the manager; unpaused unless asked.
    void makeManager(bool unpause = true) {
        manager = UploadManager::create(analytics, container);
        // Passing false leaves the manager in whatever pause state it starts with.
        if (unpause) manager->setPause(std::nullopt);
    }

    std::filesystem::path writeFile(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        // The content passes through mediaBytes with the path, so the bytes on disk need not equal
        // content.
        std::ofstream(path, std::ios::binary) << test::mediaBytes(path, content);
        return path;
    }

    FileMediaAssetRef asset(const std::filesystem::path& path, FileType type = FileType::image) {
        return std::make_shared<FileMediaAsset>(path, type);
    }

    // The callback writes into a local, so this returns only after the queue has run it; on a
    // timeout the expectation fails and an empty outcome comes back.
    QueueUploadsOutcome queue(std::vector<FileMediaAssetRef> assets) {
        std::optional<QueueUploadsOutcome> outcome;
        manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), kGalleryUri),
                              [&](const QueueUploadsOutcome& result) { outcome = result; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QueueUploadsOutcome{});
    }

    // Runs the main queue until no row waits or runs and no operation is out.
    bool waitUntilIdle(std::chrono::seconds limit = std::chrono::seconds(20)) {
        // Both conditions must hold at once: no row counted as running and no upload still active.
        return mainQueue().runUntil([&] { return manager->runningRowCount() == 0 && !manager->hasActiveUploads(); },
                                    limit);
    }

    // Matches on the identifier built from file and gallery uri, returning the first match or
    // null.
    std::shared_ptr<UploadEntity> row(const std::filesystem::path& file) {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereText(UploadEntity::Attribute::uniqueIdentifier,
                          UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
        auto rows = store->mainContext()->fetch<UploadEntity>(request);
        return rows.empty() ? nullptr : rows.front();
    }

    std::int16_t statusOf(const std::filesystem::path& file) {
        auto found = row(file);
        // -100 stands for "no row", so a test can tell a missing row from a stored status.
        return found ? found->rawStatus() : std::int16_t{-100};
    }

    // The token the request builders read (operations read it on their threads).
    void setToken(std::optional<OAuthCredential> value) {
        std::lock_guard lock(tokenMutex);
        currentToken = std::move(value);
    }

    // Declared before store, so the store is destroyed before the temp directory holding its file.
    TempDir dir;
    OAuthCredential token;
    std::mutex tokenMutex;
    std::optional<OAuthCredential> currentToken;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<ManualNetworkReachability> reachability;
    std::shared_ptr<NetworkManager> network;
    std::shared_ptr<TQAPIManager> api;
    std::shared_ptr<UploadLimitsManager> limits;
    std::shared_ptr<TestUploadMaker> uploads;
    // Built here so SetUp can register it as the ImageAnalysisHandOff and tests can read what it
    // recorded.
    std::shared_ptr<RecordingImageAnalysis> analysis = std::make_shared<RecordingImageAnalysis>();
    Dependencies::Container container;
    std::shared_ptr<UploadAlbumEntity> gallery;
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<UploadManager> manager;
    std::mutex notesMutex;
    std::vector<PostedNote> notes;
    std::vector<ScopedObserver> observers;
};

}  // namespace tolvane::test

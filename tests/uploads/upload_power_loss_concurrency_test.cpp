// A machine that loses its power mid-drain loses the store's commits that
// were not synced yet. None of those losses may send a file twice or run a
// replacement twice: rows are started on disk before their transfers begin,
// and a row whose transfer may have landed goes back to the plain duplicate
// check, even one the person told to "Upload anyway" or "Replace". The
// power loss is SQLite's file-system layer putting back every write not yet
// synced; the service is the stand-in's upload host.

#include <gtest/gtest.h>

#include <map>

#include "platform/clock.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "support/sqlite_disk_layer.h"
#include "uploads/file_upload_maker.h"
#include "uploads/late_copy_window.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Strategy = UploadEntity::DuplicateUploadStrategy;

class UploadPowerLossTest : public test::UploadManagerTest {
protected:
    static constexpr const char* kNodeUri = "/api/v2/node/N1";

    // Every store of the suite opens through the layer, which goes only
    // after the fixtures (and their stores) have.
    static void SetUpTestSuite() { layer = new test::SqliteDiskLayer(); }
    static void TearDownTestSuite() {
        delete layer;
        layer = nullptr;
    }

    void SetUp() override {
        UploadManagerTest::SetUp();
        gallery->setUri(kNodeUri);
        store->mainContext()->save();
        host = standin::uploadArea(standin.server());
        registerServices();
        setCurrentClock(&clock);
    }

    void TearDown() override {
        host->releaseStalled();
        layer->holdSyncs(false);
        UploadManagerTest::TearDown();
        setCurrentClock(nullptr);
    }

    void registerServices() {
        auto session = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>(session)),
                                     "__default__", true);
        container.registerDependency(store);
        container.registerDependency(network);
    }

    QueueUploadsOutcome queueHere(std::vector<FileMediaAssetRef> assets) {
        std::optional<QueueUploadsOutcome> outcome;
        manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), kNodeUri),
                              [&](const QueueUploadsOutcome& result) { outcome = result; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QueueUploadsOutcome{});
    }

    std::shared_ptr<UploadEntity> rowHere(const std::filesystem::path& file) {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
        auto rows = store->mainContext()->fetch<UploadEntity>(request);
        return rows.empty() ? nullptr : rows.front();
    }

    // The power goes: unsynced writes are undone, the process ends (its
    // operations with it, its store closed on a disk that takes nothing
    // more), and the machine starts again with the store on disk.
    void losePowerAndStartAgain() {
        layer->cutPower();
        // The process is gone with the power: whatever of its runs would
        // still start in this one process sends nothing (what it writes is
        // dropped). The operations the store's thread hands over once its
        // dropped sync returns are on the scheduler after makeDurable().
        manager->setPause(UploadPause::userRequested());
        store->persistentStore()->makeDurable();
        host->releaseStalled();
        network->cancelOperationsWhere([](NetworkOperation&) { return true; });
        mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 10s);
        manager.reset();
        mainQueue().runPending();
        const auto file = store->persistentStore()->file();
        // Nothing of the old process holds the store any more.
        container.registerDependency(std::make_shared<int>(0), "mainContext", true);
        container.registerDependency(std::make_shared<int>(0), "__default__", true);
        gallery.reset();
        store.reset();
        mainQueue().runPending();
        layer->powerOn();
        store = DataManager::open(file);
        container.registerDependency(store->mainContext(), "mainContext", true);
        registerServices();
        FetchRequest request(UploadAlbumEntity::entityDescription());
        gallery = store->mainContext()->fetch<UploadAlbumEntity>(request).front();
    }

    std::map<std::string, int> completeUploads() const {
        std::map<std::string, int> counts;
        for (const auto& upload : host->received()) counts[upload.filename] += upload.complete ? 1 : 0;
        return counts;
    }
    int replacementsOf(const std::string& name) const {
        int count = 0;
        for (const auto& upload : host->received()) {
            if (upload.filename != name || !upload.complete) continue;
            for (const auto& [header, value] : upload.headers) count += header == "X-Tolv-ImageUri" && !value.empty();
        }
        return count;
    }

    // Three rows: a new file, a duplicate the person told to "Upload
    // anyway", one told to "Replace". The power goes while they are being
    // sent (`syncsHeld`: while the disk has not synced their starts yet).
    void loseThePowerWhileRowsUnderEachStrategyAreSent(bool syncsHeld) {
        const auto plain = writeFile("plain.jpg", std::string(8 * 1024, 'p'));
        const auto anyway = writeFile("anyway.jpg", std::string(8 * 1024, 'a'));
        const auto replace = writeFile("replace.jpg", std::string(8 * 1024, 'r'));
        makeManager();
        queueHere({asset(anyway), asset(replace)});
        ASSERT_TRUE(waitUntilIdle());
        queueHere({asset(anyway), asset(replace)});  // the service has them: duplicates
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_EQ(rowHere(anyway)->rawStatus(), 7);
        ASSERT_EQ(rowHere(replace)->rawStatus(), 7);
        manager->setPause(UploadPause::userRequested());
        queueHere({asset(plain)});
        manager->resolveDuplicates({rowHere(anyway)}, Strategy::allowDuplicate);
        manager->resolveDuplicates({rowHere(replace)}, Strategy::replaceOriginal);
        mainQueue().runPending();
        auto before = completeUploads();
        for (const char* name : {"plain.jpg", "anyway.jpg", "replace.jpg"}) {
            host->script(name, standin::UploadScript::storeThenStall());
        }

        layer->trackUnsyncedWrites();
        if (syncsHeld) layer->holdSyncs(true);
        manager->setPause(std::nullopt);
        // Stored at the service, their replies not yet back. With the starts
        // not on disk, nothing may have been sent at all.
        const bool sent = mainQueue().runUntil([&] { return host->waitForStalled(3, 5ms); }, syncsHeld ? 3s : 20s);
        if (!syncsHeld) ASSERT_TRUE(sent);
        losePowerAndStartAgain();

        for (const char* name : {"plain.jpg", "anyway.jpg", "replace.jpg"}) host->script(name, standin::UploadScript());

        makeManager();
        clock.advance(longestLateCopyWindow() + 1s);
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                clock.advance(1s);  // releases whatever a hold still keeps
                return manager->runningRowCount() == 0 && !manager->hasActiveUploads();
            },
            30s));
        auto after = completeUploads();
        for (const char* name : {"plain.jpg", "anyway.jpg", "replace.jpg"}) {
            EXPECT_EQ(after[name] - before[name], 1) << name << " sent once in all";
        }
        EXPECT_EQ(replacementsOf("replace.jpg"), 1) << "replaced once";
        // Each row ends reported: sent, or found at the service.
        for (const auto& file : {plain, anyway, replace}) {
            const auto status = rowHere(file)->rawStatus();
            EXPECT_TRUE(status == 4 || status == 7) << file << ": " << status;
        }
    }

    static test::SqliteDiskLayer* layer;
    ManualClock clock;
    std::shared_ptr<standin::UploadArea> host;
};

test::SqliteDiskLayer* UploadPowerLossTest::layer = nullptr;

TEST_F(UploadPowerLossTest, StartsLostBeforeTheirSyncSentNothing) { loseThePowerWhileRowsUnderEachStrategyAreSent(true); }

TEST_F(UploadPowerLossTest, RowsWhoseCopiesLandedAreNotSentOrReplacedAgain) {
    loseThePowerWhileRowsUnderEachStrategyAreSent(false);
}

}  // namespace
}  // namespace tolvane

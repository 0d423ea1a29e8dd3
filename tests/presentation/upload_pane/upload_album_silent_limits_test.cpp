// A gallery pane and the upload pump while the service never answers the
// account's upload limits: tiles are filled and uploads start from the limits
// at hand, nobody waits for the service, and the answer, once it comes,
// gives the tiles and the queue the account's kinds.

#include <gtest/gtest.h>

#include "api/limits/known_upload_limits.h"
#include "presentation/upload_pane/recording_pane.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

// Keeps every asking completion unanswered until the test answers; counts
// the calls of the blocking form, each of which would hold its caller for
// the provider's whole waiting time.
class SilentLimitsService final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        std::lock_guard lock(mutex_);
        ++asks;
        pending_.push_back(std::move(completion));
    }
    UploadLimitsPtr uploadLimits(const std::string&) override {
        ++blockingAsks;
        return nullptr;
    }
    void clearCache() override {}
    void answer(UploadLimitsPtr limits) {
        std::vector<Completion> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
        }
        for (auto& completion : pending) completion(limits);
    }
    std::atomic<int> asks{0};
    std::atomic<int> blockingAsks{0};

private:
    std::mutex mutex_;
    std::vector<Completion> pending_;
};

UploadLimitsPtr limitsTakingRaw() {
    auto limit = [](FileType type, std::set<std::string> accepted) {
        UploadLimitFields fields;
        fields.type = type;
        fields.acceptedFileExtensions = std::move(accepted);
        return std::make_shared<const UploadLimit>(std::move(fields));
    };
    UploadLimitsFields fields;
    fields.imageUploadLimit = limit(FileType::image, {"jpg"});
    fields.rawUploadLimit = limit(FileType::raw, {"dng"});
    fields.uri = "/api/v2/user/ana!uploadlimits";
    return std::make_shared<const BaseUploadLimits>(std::move(fields));
}

class UploadPaneSilentLimitsTest : public UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        limits = std::make_shared<UploadLimitsManager>(service);
        container.registerDependency(limits, "UploadLimitsManager", true);
        makeManager(false);
    }
    void TearDown() override {
        source.reset();
        UploadManagerTest::TearDown();
    }

    // Queued rows, one file each; the RAW ones started last, so the pump
    // meets them first.
    void addQueuedRows(int jpgs, int raws) {
        auto context = store->mainContext();
        for (int i = 0; i < jpgs + raws; ++i) {
            const bool raw = i >= jpgs;
            const auto file = writeFile(fmt::format("f{}.{}", i, raw ? "dng" : "jpg"), fmt::format("photo {}", i));
            auto row = UploadEntity::findOrCreate(file, kGalleryUri, *context);
            row->setRawStatus(UploadCode::queued);
            row->setDateStarted(double(i));
        }
        context->save();
    }

    // Every tile's content, as a pane filling its grid reads it.
    std::map<FileType, int> fillEveryTile(int& blank) {
        std::map<FileType, int> kinds;
        blank = 0;
        for (int s = 0; s < source->numberOfSections(); ++s) {
            for (int i = 0; i < source->numberOfItems(s); ++i) {
                const auto content = source->itemContent({s, i});
                if (content.asset) ++kinds[content.asset->uploadType()];
                else ++blank;
            }
        }
        return kinds;
    }

    std::shared_ptr<SilentLimitsService> service = std::make_shared<SilentLimitsService>();
    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
    std::shared_ptr<UploadAlbumDataSource> source;
};

TEST_F(UploadPaneSilentLimitsTest, TilesFillAndUploadsStartWithoutWaitingForTheLimits) {
    addQueuedRows(990, 10);
    UploadAlbumDataSourceServices services;
    services.uploadManager = manager;
    services.dataManager = store;
    services.classifyFile = makeSignedInFileClassifier(limits, store->mainContext());
    source = UploadAlbumDataSource::create(gallery, std::move(services));
    source->setDelegate(pane);
    source->reloadUploads();
    // The first screen's rows come first; every tile is filled from the whole listing.
    ASSERT_TRUE(mainQueue().runUntil([&] { return source->appliedListings() == 2 && source->holdsEveryRow(); }));

    int blank = 0;
    auto kinds = fillEveryTile(blank);
    EXPECT_EQ(kinds[FileType::image], 990);
    EXPECT_EQ(blank, 10) << "the defaults take no RAW file";
    EXPECT_EQ(service->blockingAsks.load(), 0) << "no tile waited for the service";
    EXPECT_EQ(service->asks.load(), 1) << "a thousand tiles asked once";

    manager->setPause(std::nullopt);
    std::size_t started = 0;
    for (const auto& row : gallery->uploads()) {
        const auto code = row->rawStatus();
        if (code == UploadCode::preparing || code == UploadCode::uploading) ++started;
        if (pathExtension(row->sourceFileURL()) == "dng") {
            EXPECT_EQ(code, UploadCode::queued) << "a RAW row waits for the account's kinds, it does not fail";
        }
    }
    EXPECT_EQ(started, 5u) << "the pump passed the waiting RAW rows and filled its places";
    EXPECT_EQ(service->blockingAsks.load(), 0) << "the pump waited for nobody";

    // The answer comes on the thread that received it; the pane reads its
    // tiles again from the main queue, now with the account's kinds.
    manager->setPause(UploadPause::userRequested());
    const int reloads = pane->reloads;
    std::thread([&] { service->answer(limitsTakingRaw()); }).join();
    ASSERT_TRUE(mainQueue().runUntil([&] { return pane->reloads > reloads; }));
    kinds = fillEveryTile(blank);
    EXPECT_EQ(kinds[FileType::raw], 10);
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(service->blockingAsks.load(), 0);
}

TEST_F(UploadPaneSilentLimitsTest, TheLimitsAnswerStartsTheRowsThatWaitedForIt) {
    addQueuedRows(0, 3);
    manager->setPause(std::nullopt);
    for (const auto& row : gallery->uploads()) EXPECT_EQ(row->rawStatus(), UploadCode::queued);
    service->answer(limitsTakingRaw());
    ASSERT_TRUE(mainQueue().runUntil([&] {
        auto rows = gallery->uploads();
        return std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r->rawStatus() == UploadCode::queued; });
    }));
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& row : gallery->uploads()) EXPECT_EQ(row->rawStatus(), UploadCode::success);
    EXPECT_EQ(service->blockingAsks.load(), 0);
}

TEST_F(UploadPaneSilentLimitsTest, AFailedLimitsAnswerLetsTheDefaultsDecide) {
    addQueuedRows(0, 1);
    manager->setPause(std::nullopt);
    service->answer(nullptr);
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().front()->rawStatus() == UploadCode::error; }));
    EXPECT_EQ(service->blockingAsks.load(), 0);
}

}  // namespace
}  // namespace tolvane::test

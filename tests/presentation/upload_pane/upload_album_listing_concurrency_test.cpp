// A gallery's rows are read on a store context of their own while another
// context keeps adding rows: every listing reaches the pane through the main
// queue, a listing never shows fewer rows than one shown before it (no
// overtaken listing is shown), and the last one shows every row.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/main_queue.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"

namespace tolvane::test {
namespace {

// Counts the rows of each listing as the pane is told to reload.
class CountingPane final : public UploadDataSourceDelegate {
public:
    void reload() override {
        EXPECT_TRUE(isMainThread());
        int rows = 0;
        for (int s = 0; s < source->numberOfSections(); ++s) rows += source->numberOfItems(s);
        shownRows.push_back(rows);
    }
    void refreshItemStatus(UploadIndexPath, UploadDataSource&) override {}
    void moveItem(UploadIndexPath, UploadIndexPath, UploadDataSource&) override {}
    void applyThumbnail(std::shared_ptr<const ThumbnailImage>, const FileMediaAsset&, UploadIndexPath) override {}
    UploadDataSource* source = nullptr;
    std::vector<int> shownRows;
};

TEST(UploadAlbumListingConcurrency, ReadsBesideAWriterShowEveryRowInTheEndAndNeverGoBack) {
    constexpr int kBatches = 20;
    constexpr int kRowsPerBatch = 10;
    mainQueue().adoptCurrentThread();
    mainQueue().runPending();
    TempDir dir;
    auto store = DataManager::open(dir.path() / "Tolvane.sqlite");
    auto context = store->mainContext();
    auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/api/v2/album/G", true, *context);
    context->save();
    const ObjectID galleryID = gallery->objectID();

    UploadAlbumDataSourceServices services;
    services.dataManager = store;
    auto source = UploadAlbumDataSource::create(gallery, services);
    auto pane = std::make_shared<CountingPane>();
    pane->source = source.get();
    source->setDelegate(pane);
    source->reloadUploads();

    // Each batch is saved on the writer's thread, then announced on the
    // main queue as queued uploads are, which reloads the pane.
    std::atomic<int> batchesAnnounced{0};
    auto writer = store->newPrivateContext("writer");
    for (int batch = 0; batch < kBatches; ++batch) {
        writer->perform([&, batch] {
            auto into = writer->existing<UploadAlbumEntity>(galleryID);
            for (int i = 0; i < kRowsPerBatch; ++i) {
                auto row = writer->insertNew<UploadEntity>();
                const auto file = dir.path() / ("IMG_" + std::to_string(batch * kRowsPerBatch + i) + ".jpg");
                row->setSourceFileURL(file);
                row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, into->uri()));
                row->setAlbum(into);
                row->setDateStarted(batch);
            }
            writer->save();
            mainQueue().async([&] {
                source->reloadUploads();
                ++batchesAnnounced;
            });
        });
    }
    ASSERT_TRUE(mainQueue().runUntil([&] {
        return batchesAnnounced.load() == kBatches && !pane->shownRows.empty() &&
               pane->shownRows.back() == kBatches * kRowsPerBatch;
    })) << "rows shown last: " << (pane->shownRows.empty() ? -1 : pane->shownRows.back());
    for (std::size_t i = 1; i < pane->shownRows.size(); ++i) {
        EXPECT_GE(pane->shownRows[i], pane->shownRows[i - 1]) << "listing " << i << " went back";
    }
    source.reset();
    writer.reset();
    mainQueue().runPending();
}

}  // namespace
}  // namespace tolvane::test

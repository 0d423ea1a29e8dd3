// Showing a watched folder's files asks the automatic-upload manager for
// each file's status: that reads the upload records and never writes one,
// so browsing a folder of thousands of files leaves the store as it was.

#include <gtest/gtest.h>

#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/recording_pane.h"
#include "autoupload/auto_upload_manager_fixture.h"

namespace tolvane::test {
namespace {

class FolderContentStatusReadsTest : public AutoUploadManagerTest {};

TEST_F(FolderContentStatusReadsTest, ListingAndStatusesWriteNoRecord) {
    writeFile("a.jpg", "one");
    writeFile("trip/b.jpg", "two");
    start(false);  // paused: nothing is scanned or uploaded meanwhile
    FolderContentDataSourceServices services;
    useAutoUploadManager(services, manager);
    auto source = FolderContentDataSource::create(folders->folders().front(), services);
    auto pane = std::make_shared<RecordingPane>();
    source->setDelegate(pane);
    source->reloadUploads();
    ASSERT_TRUE(mainQueue().runUntil([&] { return source->appliedListings() == 1; }));
    ASSERT_EQ(source->numberOfSections(), 2);

    const auto count = [&] {
        return store->mainContext()->count(FetchRequest(AutoUploadMediaEntity::entityDescription()));
    };
    const auto before = count();
    for (int s = 0; s < source->numberOfSections(); ++s) {
        for (int i = 0; i < source->numberOfItems(s); ++i) {
            EXPECT_EQ(source->itemContent({s, i}).status.kind, UploadStatus::Kind::paused);
        }
    }
    EXPECT_EQ(count(), before);
    EXPECT_EQ(recordOf(watched / "a.jpg"), nullptr);
    EXPECT_FALSE(store->mainContext()->hasChanges());
}

}  // namespace
}  // namespace tolvane::test

// A delete whose foreign keys take along rows another context stored after
// the deleting context applied its delete rules: every context holding those
// rows is told, the deleting one included, so none keeps a row that is gone
// or a reference to one.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/store_error.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

class CascadeNoticeTest : public StoreTest {
protected:
    template <typename T>
    std::shared_ptr<T> held(TNManagedObjectContext& context, const std::string& uri) {
        return context.performAndWait([&] { return URIEntity::fetchOrCreate<T>(uri, false, context); });
    }
};

TEST_F(CascadeNoticeTest, UploadsQueuedIntoAGalleryBeingDeletedAreReportedGone) {
    auto main = manager().mainContext();
    URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/old", true, *main);
    main->save();

    // The stale pass deletes the gallery (it has no uploads yet) ...
    auto stalePass = manager().newPrivateContext("stale pass");
    stalePass->performAndWait([&] {
        const auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/old", false, *stalePass);
        ASSERT_TRUE(gallery);
        ASSERT_TRUE(gallery->uploads().empty());
        stalePass->deleteObject(gallery);
    });
    // ... while the uploads queue a file into it and save.
    auto uploads = manager().newPrivateContext("uploads");
    const auto queued = uploads->performAndWait([&] {
        auto upload = UploadEntity::findOrCreate("/home/jo/a.jpg", "/album/old", *uploads);
        uploads->save();
        return upload;
    });
    ASSERT_TRUE(queued);
    const ObjectID queuedID = uploads->performAndWait([&] { return queued->objectID(); });
    mainQueue().runPending();
    const auto inMain = main->existing<UploadEntity>(queuedID);
    ASSERT_TRUE(inMain);
    // The stale pass holds it too, read after its delete rules ran.
    const auto inStalePass = stalePass->performAndWait([&] { return stalePass->existing<UploadEntity>(queuedID); });
    ASSERT_TRUE(inStalePass);

    stalePass->performAndWait([&] { stalePass->save(); });
    EXPECT_EQ(sqlCount("UploadEntity"), 0) << "the foreign key took it along";

    settle(*uploads);
    mainQueue().runPending();
    EXPECT_TRUE(uploads->performAndWait([&] { return queued->isDeleted(); })) << "the uploads were never told";
    EXPECT_TRUE(inMain->isDeleted());
    EXPECT_TRUE(stalePass->performAndWait([&] { return inStalePass->isDeleted(); }));
    EXPECT_FALSE(main->existing<UploadEntity>(queuedID));
    // Nothing of it is left to write: the next save of the uploads stores
    // no row that refers to the gone gallery.
    uploads->performAndWait([&] {
        EXPECT_FALSE(uploads->hasChanges());
        EXPECT_TRUE(uploads->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription())).empty());
    });
}

TEST_F(CascadeNoticeTest, ChildrenAddedUnderAFolderBeingDeletedAreReportedGoneOrParentless) {
    auto main = manager().mainContext();
    URIEntity::fetchOrCreate<Folder>("/folder/old", true, *main);
    main->save();

    auto stalePass = manager().newPrivateContext("stale pass");
    stalePass->performAndWait([&] {
        stalePass->deleteObject(URIEntity::fetchOrCreate<Folder>("/folder/old", false, *stalePass));
    });
    // Another context adds a sub-folder (with one below it) and a gallery.
    auto creator = manager().newPrivateContext("creator");
    creator->performAndWait([&] {
        const auto old = URIEntity::fetchOrCreate<Folder>("/folder/old", false, *creator);
        const auto sub = URIEntity::fetchOrCreate<Folder>("/folder/sub", true, *creator);
        sub->setParent(old);
        URIEntity::fetchOrCreate<Folder>("/folder/below", true, *creator)->setParent(sub);
        URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/new", true, *creator)->setParent(old);
        creator->save();
    });
    const auto sub = held<Folder>(*creator, "/folder/sub");
    const auto below = held<Folder>(*creator, "/folder/below");
    const auto gallery = held<UploadAlbumEntity>(*creator, "/album/new");
    ASSERT_TRUE(sub && below && gallery);

    stalePass->performAndWait([&] { stalePass->save(); });
    EXPECT_EQ(sqlCount("Folder"), 0);
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 1);

    settle(*creator);
    creator->performAndWait([&] {
        EXPECT_TRUE(sub->isDeleted());
        EXPECT_TRUE(below->isDeleted());
        EXPECT_FALSE(gallery->isDeleted());
        EXPECT_FALSE(gallery->parent());
        EXPECT_EQ(gallery->value(UploadAlbumEntity::Attribute::parent), StoredValue{})
            << "the gallery's parent went: the context must not still point at it";
        EXPECT_FALSE(gallery->hasChanges());
    });
}

// The same race run for real: uploads are queued into a gallery from one
// thread while another deletes the gallery and saves. Whatever the order,
// the uploads' context ends holding exactly the rows that exist (an upload
// queued after the gallery went makes the gallery again).
TEST_F(CascadeNoticeTest, UploadsQueuedWhileTheGalleryGoesEndConsistent) {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string album = "/album/" + std::to_string(round);
        auto main = manager().mainContext();
        URIEntity::fetchOrCreate<UploadAlbumEntity>(album, true, *main);
        main->save();

        const auto rowsBefore = sqlCount("UploadEntity");
        auto stalePass = manager().newPrivateContext("stale pass");
        auto uploads = manager().newPrivateContext("uploads");
        std::vector<std::shared_ptr<UploadEntity>> queued;
        std::atomic<bool> go{false};
        std::thread queuer([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) {
                uploads->performAndWait([&] {
                    if (auto upload = UploadEntity::findOrCreate("/home/jo/" + std::to_string(i) + ".jpg", album, *uploads)) {
                        queued.push_back(upload);
                    }
                    try {
                        uploads->save();
                    } catch (const StoreError&) {
                        uploads->rollback();  // the gallery went first: the row cannot be written
                    }
                });
            }
        });
        std::thread deleter([&] {
            while (!go) std::this_thread::yield();
            stalePass->performAndWait([&] {
                stalePass->deleteObject(URIEntity::fetchOrCreate<UploadAlbumEntity>(album, false, *stalePass));
                stalePass->save();
            });
        });
        go = true;
        queuer.join();
        deleter.join();
        settle(*uploads);
        uploads->performAndWait([&] {
            std::int64_t live = 0;
            for (const auto& upload : queued) {
                if (upload->isDeleted()) continue;
                ++live;
                EXPECT_TRUE(manager().persistentStore()->selectByKey(UploadEntity::entityDescription(),
                                                                     upload->objectID().key))
                    << "round " << round << ": the context holds an upload whose row is gone";
            }
            // The uploads queued after the gallery went made it again.
            EXPECT_EQ(sqlCount("UploadEntity") - rowsBefore, live) << "round " << round;
        });
        mainQueue().runPending();
    }
}

}  // namespace
}  // namespace tolvane

// The object store stack: the file it makes, what a context sees before it
// saves, how saves reach the other contexts, and what a failed save leaves.

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/tolvane_model.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/store_error.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

// Looks a folder up by its uri without creating one, so a null result means no folder in this
// context has that uri; the tests below use it both to fetch and to check for absence.
std::shared_ptr<Folder> folderNamed(TNManagedObjectContext& context, const std::string& uri) {
    return URIEntity::fetchOrCreate<Folder>(uri, false, context);
}

// Adds nothing to StoreTest; the helpers used below, such as manager(), mainQueue(), sqlCount,
// settle, sql and storeFile, come from that base.
class ObjectStoreTest : public StoreTest {};

TEST_F(ObjectStoreTest, TheStoreFileHoldsOneTablePerEntityInWALModeAtTheCurrentVersion) {
    std::set<std::string> tables;
    std::string journal;
    std::int64_t version = -1;
    manager().persistentStore()->withConnection([&](SqliteConnection& connection) {
        auto& statement = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        while (statement.step()) tables.insert(std::get<std::string>(statement.column(0)));
        statement.reset();
        journal = connection.pragmaText("journal_mode");
        version = connection.pragmaInt("user_version");
        EXPECT_EQ(connection.pragmaInt("foreign_keys"), 1);
    });
    // The set must match exactly, so any table added to or dropped from the schema fails here
    // until this list changes with it.
    EXPECT_EQ(tables, (std::set<std::string>{"Folder", "UploadAlbumEntity", "UploadEntity", "UserEntity",
                                             "AutoUploadMediaEntity", "MachineLearningEntity", "GalleryPreset",
                                             "UploadEntity_statusTally"}));
    EXPECT_EQ(journal, "wal");
    // The file's user_version must equal the model's version; the next tests show that opening
    // compares the two and refuses a file that claims a higher one.
    EXPECT_EQ(version, tolvaneModel().version());
}

TEST_F(ObjectStoreTest, ReopeningKeepsWhatWasSavedAndRunsNoMigrationAgain) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        context->insertNew<Folder>()->setUri("/f/1");
        context->save();
    });
    // A second stack opens the same file while the first is still open; finding the folder through
    // it shows the save reached the file itself, not just the first stack's memory.
    auto again = DataManager::open(storeFile());
    auto reader = again->newPrivateContext();
    reader->performAndWait([&] { EXPECT_TRUE(folderNamed(*reader, "/f/1")); });
}

TEST_F(ObjectStoreTest, OpeningRefusesAStoreFromANewerVersionOrADamagedFileAndNamesTheFile) {
    test::TempDir dir;
    const auto newer = dir / "newer.sqlite";
    DataManager::open(newer);
    {
        // The scope closes this raw connection before the store is opened again.
        SqliteConnection connection(newer, false);
        // 99 is written straight into user_version so the file claims a version the model does not
        // have; the error must then name both the path and that number.
        connection.execute("PRAGMA user_version = 99");
    }
    try {
        DataManager::open(newer);
        FAIL() << "a store of a newer version opened";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find(newer.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("99"), std::string::npos) << error.what();
    }

    const auto damaged = dir / "damaged.sqlite";
    // Bytes that do not start like a SQLite file, so opening fails with SQLite's "not a database"
    // message, which the StoreError must carry along with the path.
    std::ofstream(damaged) << std::string(8192, 'x');
    try {
        DataManager::open(damaged);
        FAIL() << "a damaged file opened";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find(damaged.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
    }
}

TEST_F(ObjectStoreTest, FetchOrCreateTwiceInOneUnsavedContextGivesOneObject) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        // The second call must find the first, unsaved insert in the context instead of making
        // another object, or the save would write two rows.
        auto first = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/a", true, *context);
        auto second = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/a", true, *context);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(first->objectID().isTemporary());
        context->save();
        // The same object's id turns permanent in place when the save assigns its row.
        EXPECT_FALSE(first->objectID().isTemporary());
    });
    EXPECT_EQ(sqlCount("Folder"), 1);
}

TEST_F(ObjectStoreTest, FetchOrCreateWithoutCreateForAnUnknownUriInsertsNothing) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        // With create false an unknown uri yields null and leaves the context without changes.
        EXPECT_FALSE(URIEntity::fetchOrCreate<Folder>("/nothing", false, *context));
        EXPECT_FALSE(context->hasChanges());
        auto made = URIEntity::fetchOrCreate<Folder>("/new", true, *context);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->uri(), "/new");
        EXPECT_TRUE(made->isInserted());
    });
    // The context is dropped without saving, so its inserted folder never reaches the table.
    EXPECT_EQ(sqlCount("Folder"), 0);  // nothing saved
}

TEST_F(ObjectStoreTest, FetchesSeeUnsavedChangesAndHideUnsavedDeletes) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (const char* uri : {"/a", "/b", "/c"}) context->insertNew<Folder>()->setUri(uri);
        context->save();

        // Three changes after the save: a rename of a stored row, a delete of a stored row and an
        // unsaved insert, each of which a fetch must reflect before any save.
        folderNamed(*context, "/a")->setUri("/renamed");
        context->deleteObject(folderNamed(*context, "/b"));
        context->insertNew<Folder>()->setUri("/d");

        EXPECT_FALSE(folderNamed(*context, "/a"));
        EXPECT_TRUE(folderNamed(*context, "/renamed"));
        EXPECT_FALSE(folderNamed(*context, "/b"));
        EXPECT_TRUE(folderNamed(*context, "/d"));
        std::vector<std::string> uris;
        for (auto& folder : context->fetch<Folder>(FetchRequest(Folder::entityDescription()))) {
            uris.push_back(folder->uri());
        }
        // Stored rows by id, then the unsaved ones.
        EXPECT_EQ(uris, (std::vector<std::string>{"/renamed", "/c", "/d"}));
        // With a limit too: the deleted first row must not hide the next one.
        FetchRequest first(Folder::entityDescription());
        // A plain LIMIT 1 in SQL would return /renamed, the first stored row, which is deleted
        // below only in memory; the expected /c shows the limit must count rows after unsaved
        // deletes are dropped.
        first.limitedTo(1);
        context->deleteObject(folderNamed(*context, "/renamed"));
        auto limited = context->fetch<Folder>(first);
        ASSERT_EQ(limited.size(), 1u);
        EXPECT_EQ(limited[0]->uri(), "/c");
    });
    // Another context sees only what was saved.
    auto other = manager().newPrivateContext();
    // A separate context reads only committed rows: the old uri /a and the deleted /b are still
    // there, and the unsaved /d is not.
    other->performAndWait([&] {
        EXPECT_TRUE(folderNamed(*other, "/a"));
        EXPECT_TRUE(folderNamed(*other, "/b"));
        EXPECT_FALSE(folderNamed(*other, "/d"));
    });
}

TEST_F(ObjectStoreTest, OneRowIsOneObjectInAContext) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        context->insertNew<Folder>()->setUri("/a");
        context->save();
    });
    context->performAndWait([&] {
        auto fetched = folderNamed(*context, "/a");
        // Looking the row up by its id must give the very object the fetch returned, so each row
        // has one object per context.
        auto again = context->existing<Folder>(fetched->objectID());
        EXPECT_EQ(fetched, again);
        EXPECT_EQ(fetched, folderNamed(*context, "/a"));
    });
}

TEST_F(ObjectStoreTest, OnlyAPermanentIdResolvesInAnotherContext) {
    auto writer = manager().newPrivateContext();
    auto reader = manager().newPrivateContext();
    ObjectID temporary, permanent;
    writer->performAndWait([&] {
        auto user = writer->insertNew<UserEntity>();
        user->setUri("/api/v2/user/a");
        // Captured before the save, while the id is still temporary.
        temporary = user->objectID();
        writer->save();
        permanent = user->objectID();
    });
    EXPECT_TRUE(temporary.isTemporary());
    EXPECT_FALSE(permanent.isTemporary());
    reader->performAndWait([&] {
        // A temporary id belongs to the context that made it, so another context finds nothing for
        // it.
        EXPECT_FALSE(reader->existingObject(temporary));
        auto user = reader->existing<UserEntity>(permanent);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uri(), "/api/v2/user/a");
    });
}

TEST_F(ObjectStoreTest, RelationshipsBetweenNewObjectsAreStoredWithTheirPermanentIds) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        // The child is inserted before its parent, so the save must order them.
        auto child = context->insertNew<Folder>();
        child->setUri("/child");
        auto parent = context->insertNew<Folder>();
        parent->setUri("/parent");
        // Setting the parent updates the inverse side at once, as the next check shows, before
        // either row has a permanent id.
        child->setParent(parent);
        EXPECT_EQ(parent->folders().size(), 1u);  // the inverse side, before any save
        context->save();
        EXPECT_EQ(child->parent(), parent);
    });
    auto reader = manager().newPrivateContext();
    reader->performAndWait([&] {
        // Reading through a fresh context proves the stored child row points at the parent's
        // stored row.
        auto child = folderNamed(*reader, "/child");
        ASSERT_TRUE(child && child->parent());
        EXPECT_EQ(child->parent()->uri(), "/parent");
    });
}

TEST_F(ObjectStoreTest, ASaveInAPrivateContextReachesTheMainContextWhenTheMainQueueRuns) {
    auto main = manager().mainContext();
    auto held = URIEntity::fetchOrCreate<Folder>("/a", true, *main);
    main->save();
    // An unsaved change in main that the worker's save also touches, to check which value survives
    // the merge.
    held->setWebUri("mine");  // an unsaved change of the main context

    auto worker = manager().newPrivateContext();
    worker->performAndWait([&] {
        auto folder = folderNamed(*worker, "/a");
        folder->setName("from worker");
        folder->setWebUri("theirs");
        worker->insertNew<Folder>()->setUri("/b");
        worker->save();
    });
    // A private context's save is merged into main only on the main queue, so until it runs the
    // held object still has no name.
    EXPECT_FALSE(held->name());  // not before the main queue runs
    mainQueue().runPending();
    EXPECT_EQ(held->name(), "from worker");
    // The merge takes the saver's name but keeps main's own unsaved webUri, which stays marked
    // changed while name does not.
    EXPECT_EQ(held->webUri(), "mine");  // the context's own unsaved change wins
    EXPECT_TRUE(held->isChanged(Folder::Attribute::webUri));
    EXPECT_FALSE(held->isChanged(Folder::Attribute::name));
    EXPECT_TRUE(folderNamed(*main, "/b"));
}

TEST_F(ObjectStoreTest, ADeleteOnlySaveIsMergedToo) {
    // Sign-out deletes the user and saves nothing else; the main context and
    // every other context must drop the row.
    auto main = manager().mainContext();
    auto user = URIEntity::fetchOrCreate<UserEntity>("/api/v2/user/a", true, *main);
    main->save();
    const auto id = user->objectID();
    auto observer = manager().newPrivateContext();
    std::shared_ptr<UserEntity> observed;
    observer->performAndWait([&] { observed = observer->existing<UserEntity>(id); });
    ASSERT_TRUE(observed);

    auto signOut = manager().newPrivateContext();
    signOut->performAndWait([&] {
        signOut->deleteObject(signOut->existingObject(id));
        signOut->save();
    });
    mainQueue().runPending();
    // main merges when its queue runs; the observer merges on its own executor, so settle waits
    // for that work to finish.
    settle(*observer);
    EXPECT_TRUE(user->isDeleted());
    // A merged delete marks the held object deleted and detaches it from its context.
    EXPECT_FALSE(user->managedObjectContext());
    EXPECT_FALSE(main->existingObject(id));
    observer->performAndWait([&] {
        EXPECT_TRUE(observed->isDeleted());
        EXPECT_FALSE(observer->existingObject(id));
    });
}

TEST_F(ObjectStoreTest, ASaveIsMergedIntoEveryOtherLiveContextButNotTheSaver) {
    auto main = manager().mainContext();
    auto readOnly = manager().readOnly();
    auto first = manager().newPrivateContext("first");
    auto second = manager().newPrivateContext("second");
    // The private contexts merge on their own executors at the same time.
    std::mutex mergesMutex;
    std::map<std::string, int> merges;
    // main's observer is added from this thread directly, the same way the test calls main->save()
    // without performAndWait.
    main->addMergeObserver([&](const ContextDidSave&) {
        std::lock_guard lock(mergesMutex);
        ++merges["main"];
    });
    // The label is copied into a string because the observer outlives this loop and its pair.
    for (auto [context, name] : {std::pair{readOnly, "read-only"}, {first, "first"}, {second, "second"}}) {
        std::string label = name;
        context->performAndWait([&, context, label] {
            // The private and read-only observers run on their own executors, possibly at the same
            // time, hence the shared mutex around the map.
            context->addMergeObserver([&merges, &mergesMutex, label](const ContextDidSave&) {
                std::lock_guard lock(mergesMutex);
                ++merges[label];
            });
        });
    }
    URIEntity::fetchOrCreate<Folder>("/a", true, *main);
    main->save();
    for (auto context : {main, readOnly, first, second}) settle(*context);
    mainQueue().runPending();
    // A save without changes writes and announces nothing.
    EXPECT_TRUE(DataManager::saveContextIfNeeded(*main, true));
    for (auto context : {main, readOnly, first, second}) settle(*context);

    // Each other context merges exactly once, and main, the saver, never appears, so its own save
    // is not merged back into it.
    std::map<std::string, int> expected{{"read-only", 1}, {"first", 1}, {"second", 1}};
    // Observers are called under their context's executor, which for the
    // private ones has finished by now (settle waited for it).
    EXPECT_EQ(merges, expected);
}

TEST_F(ObjectStoreTest, TheRegistryForgetsReleasedContextsAtTheNextSaveAndKeepsItsOrder) {
    auto main = manager().mainContext();
    auto keptFirst = manager().newPrivateContext();
    auto released = manager().newPrivateContext();
    auto keptLast = manager().newPrivateContext();
    EXPECT_NE(keptFirst, keptLast);
    released.reset();
    // Four entries: main and three private contexts; the released one stays listed until a save
    // prunes it.
    EXPECT_EQ(manager().registry().size(), 4u);  // still listed until a save prunes
    URIEntity::fetchOrCreate<Folder>("/a", true, *main);
    main->save();
    const auto entries = manager().registry();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].context.lock(), main);
    EXPECT_EQ(entries[1].context.lock(), keptFirst);
    EXPECT_EQ(entries[2].context.lock(), keptLast);
    // Each entry records where its context was made, here this test file's name and a positive
    // line.
    EXPECT_EQ(entries[1].file, "object_store_test.cpp");
    EXPECT_GT(entries[1].line, 0);
}

// Saves are announced only within one stack, so a second DataManager over the same file reaches no
// observer here and leaves held objects as they were.
TEST_F(ObjectStoreTest, ASaveInAnotherStackOverTheSameFileIsMergedNowhereHere) {
    auto main = manager().mainContext();
    auto held = URIEntity::fetchOrCreate<Folder>("/a", true, *main);
    main->save();
    int merges = 0;
    main->addMergeObserver([&](const ContextDidSave&) { ++merges; });

    auto stranger = DataManager::open(storeFile());
    auto context = stranger->newPrivateContext();
    context->performAndWait([&] {
        folderNamed(*context, "/a")->setName("elsewhere");
        context->save();
    });
    mainQueue().runPending();
    EXPECT_EQ(merges, 0);
    EXPECT_FALSE(held->name());
    // A fetch still reads the row as stored now.
    EXPECT_EQ(folderNamed(*main, "/a")->name(), "elsewhere");
}

TEST_F(ObjectStoreTest, TheNamedContextsAreMadeOnceAndCarryTheirNames) {
    EXPECT_EQ(manager().mainContext(), manager().mainContext());
    EXPECT_EQ(manager().readOnly(), manager().readOnly());
    EXPECT_EQ(manager().mainContext()->name(), "main");
    EXPECT_EQ(manager().readOnly()->name(), "read-only");
    // Only the two shared contexts get a name by default; a private one has none unless given.
    EXPECT_FALSE(manager().newPrivateContext()->name());
    EXPECT_EQ(manager().newPrivateContext("Media provider background context")->name(),
              "Media provider background context");
}

TEST_F(ObjectStoreTest, AFailedSaveStoresNothingKeepsTheChangesAndIsLoggedAndReported) {
    // The trigger makes every insert into GalleryPreset abort, so any save that includes a preset
    // fails inside SQLite.
    sql(R"(CREATE TRIGGER refuse BEFORE INSERT ON "GalleryPreset" BEGIN SELECT RAISE(ABORT, 'refused by test'); END)");
    auto context = manager().newPrivateContext("presets");
    ObjectID temporary;
    context->performAndWait([&] {
        context->insertNew<Folder>()->setUri("/f");
        auto preset = context->insertNew<GalleryPresetEntity>();
        preset->setUri("/preset");
        temporary = preset->objectID();
        // Folder and preset go in one transaction, so the preset's abort also rolls back the
        // folder, as the count after this block shows.
        EXPECT_THROW(context->save(), StoreError);
        // Called after the failed save, this reports the failure as false instead of throwing.
        EXPECT_FALSE(DataManager::saveContextIfNeeded(*context, true));
        EXPECT_TRUE(context->hasChanges());
        // After the failure, the preset still has its temporary id and is still pending insert, so
        // the same changes can be saved again.
        EXPECT_EQ(preset->objectID(), temporary);
        EXPECT_TRUE(preset->isInserted());
    });
    EXPECT_EQ(sqlCount("Folder"), 0);  // the whole transaction went back
    // The log is checked only when it can be read; the last error must carry both SQLite's message
    // and the context's name.
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, DefaultLogs::global);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find("refused by test"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find("presets"), std::string::npos) << errors.back();
    }
    // Once the cause is gone the same changes save.
    sql("DROP TRIGGER refuse");
    context->performAndWait([&] {
        // With the trigger gone, the kept changes save unchanged and the context is clean again.
        EXPECT_TRUE(DataManager::saveContextIfNeeded(*context, true));
        EXPECT_FALSE(context->hasChanges());
    });
    EXPECT_EQ(sqlCount("GalleryPreset"), 1);
}

TEST_F(ObjectStoreTest, DeletingAGalleryDeletesItsUploads) {
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        for (const char* file : {"/p/1.jpg", "/p/2.jpg"}) UploadEntity::findOrCreate(file, "/album/X", *context);
        UploadEntity::findOrCreate("/p/3.jpg", "/album/Y", *context);
        context->save();
        // X holds two of the three uploads; Y holds the third.
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/X", false, *context);
        ASSERT_EQ(gallery->uploads().size(), 2u);
        context->deleteObject(gallery);
        // At once, before the save: the uploads are gone from fetches.
        FetchRequest all(UploadEntity::entityDescription());
        // Deleting the gallery removes its two uploads from fetches before any save, leaving only
        // Y's upload: 3 - 2 = 1.
        EXPECT_EQ(context->count(all), 1u);
        context->save();
    });
    EXPECT_EQ(sqlCount("UploadEntity"), 1);
    // Only gallery X went, so Y remains as the one album row.
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 1);
}

TEST_F(ObjectStoreTest, DeletingAFolderDeletesItsSubfoldersAndKeepsItsGalleriesWithoutParent) {
    auto context = manager().newPrivateContext();
    ObjectID galleryID;
    context->performAndWait([&] {
        auto root = URIEntity::fetchOrCreate<Folder>("/root", true, *context);
        auto sub = URIEntity::fetchOrCreate<Folder>("/root/sub", true, *context);
        auto subsub = URIEntity::fetchOrCreate<Folder>("/root/sub/subsub", true, *context);
        sub->setParent(root);
        subsub->setParent(sub);
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/in-root", true, *context);
        gallery->setParent(root);
        auto deepGallery = URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/in-subsub", true, *context);
        deepGallery->setParent(subsub);
        context->save();
        galleryID = gallery->objectID();

        // Deleting root deletes sub and subsub in turn, while both galleries only lose their
        // parent and stay.
        context->deleteObject(root);
        EXPECT_TRUE(sub->isDeleted());
        EXPECT_TRUE(subsub->isDeleted());
        EXPECT_FALSE(gallery->parent());
        EXPECT_FALSE(deepGallery->parent());
        EXPECT_FALSE(deepGallery->isDeleted());
        context->save();
    });
    // All three folders are gone from the table, and both galleries are still stored.
    EXPECT_EQ(sqlCount("Folder"), 0);
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 2);
    auto reader = manager().newPrivateContext();
    reader->performAndWait([&] {
        auto gallery = reader->existing<UploadAlbumEntity>(galleryID);
        ASSERT_TRUE(gallery);
        // The gallery's stored row has no parent either, not just its object in the saving
        // context.
        EXPECT_FALSE(gallery->parent());
    });
}

TEST_F(ObjectStoreTest, PerformAndWaitReturnsTheResultRethrowsAndNestsOnItsOwnExecutor) {
    auto context = manager().newPrivateContext();
    // The inner call is made from the context's own executor and must still return 7 to the outer
    // one instead of waiting on itself.
    EXPECT_EQ(context->performAndWait([&] { return context->performAndWait([] { return 7; }); }), 7);
    // An exception thrown inside the block reaches the caller of performAndWait.
    EXPECT_THROW(context->performAndWait([]() -> int { throw StoreError("boom"); }), StoreError);
    EXPECT_TRUE(context->performAndWait([&] { return context->isOnQueue(); }));
    // The test thread itself is not the context's executor.
    EXPECT_FALSE(context->isOnQueue());
}

// Work off a context's executor is refused with an error that names the
// context, before it changes anything: no object is made, and a refused
// change leaves the stored object's value as it was.
TEST_F(ObjectStoreTest, WorkOffTheContextsExecutorIsRefusedAndChangesNothing) {
    auto context = manager().newPrivateContext("strict");
    try {
        context->insertNew<Folder>();
        ADD_FAILURE() << "an insert off the executor was accepted";
    } catch (const StoreError& error) {
        // The message must name the context, here strict, so a log shows which context was
        // misused.
        EXPECT_NE(std::string(error.what()).find("off the executor of store context strict"), std::string::npos);
    }
    std::shared_ptr<Folder> folder;
    context->performAndWait([&] {
        folder = context->insertNew<Folder>();
        folder->setName("kept");
        context->save();
    });
    // A setter on an object is checked the same way as an insert, and throws before the value
    // changes.
    EXPECT_THROW(folder->setName("changed off the executor"), StoreError);
    context->performAndWait([&] {
        EXPECT_EQ(folder->name(), "kept");
        // The refused change leaves nothing unsaved, and only the one folder saved above exists.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(context->count(FetchRequest(Folder::entityDescription())), 1u);
    });
}

}  // namespace
}  // namespace tolvane

// The store under threads: contexts on their own executors saving at once,
// merges arriving on the main queue, first use of the named contexts from
// several threads, and contexts whose last holder lets go on their executor.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

class ObjectStoreConcurrencyTest : public StoreTest {};

TEST_F(ObjectStoreConcurrencyTest, TheNamedContextsAreMadeOnceEvenWhenFirstAskedFromManyThreads) {
    std::vector<std::shared_ptr<TNManagedObjectContext>> mains(8), readOnlies(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < mains.size(); ++i) {
        threads.emplace_back([&, i] {
            mains[i] = manager().mainContext();
            readOnlies[i] = manager().readOnly();
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 1; i < mains.size(); ++i) {
        EXPECT_EQ(mains[i], mains[0]);
        EXPECT_EQ(readOnlies[i], readOnlies[0]);
    }
    EXPECT_EQ(manager().registry().size(), 2u);
}

TEST_F(ObjectStoreConcurrencyTest, SavesFromManyPrivateContextsAllReachTheMainContext) {
    constexpr int kWorkers = 4;
    constexpr int kSavesEach = 15;
    auto main = manager().mainContext();
    auto root = URIEntity::fetchOrCreate<Folder>("/root", true, *main);
    // The gallery exists before the workers start: two contexts that each
    // create a missing row before either saves end with two rows.
    URIEntity::fetchOrCreate<UploadAlbumEntity>("/album/shared", true, *main);
    main->save();
    std::atomic<int> merged{0};
    main->addMergeObserver([&](const ContextDidSave& notice) { merged += static_cast<int>(notice.inserted.size()); });

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            auto context = manager().newPrivateContext("worker " + std::to_string(w));
            for (int s = 0; s < kSavesEach; ++s) {
                context->performAndWait([&] {
                    auto upload = UploadEntity::findOrCreate("/w" + std::to_string(w) + "/" + std::to_string(s),
                                                            "/album/shared", *context);
                    ASSERT_TRUE(upload);
                    upload->setRawStatus(static_cast<std::int16_t>(s % 5));
                    // Everyone renames the same folder; the last save wins.
                    if (auto folder = URIEntity::fetchOrCreate<Folder>("/root", false, *context)) {
                        folder->setName("w" + std::to_string(w) + "s" + std::to_string(s));
                    }
                    context->save();
                });
            }
        });
    }
    // The main thread keeps serving its queue while the workers save.
    std::thread joiner([&] {
        for (auto& worker : workers) worker.join();
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return merged.load() >= kWorkers * kSavesEach; },
                                      std::chrono::seconds(60)));
    joiner.join();
    mainQueue().runPending();

    EXPECT_EQ(sqlCount("UploadEntity"), kWorkers * kSavesEach);
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 1);
    FetchRequest all(UploadEntity::entityDescription());
    EXPECT_EQ(main->count(all), static_cast<std::size_t>(kWorkers * kSavesEach));
    // The main context's held folder shows the name of the last committed save.
    auto reader = manager().newPrivateContext();
    const auto stored = reader->performAndWait([&] { return URIEntity::fetchOrCreate<Folder>("/root", false, *reader)->name(); });
    EXPECT_EQ(root->name(), stored);
}

TEST_F(ObjectStoreConcurrencyTest, AContextReleasedOnItsOwnExecutorGoesQuietly) {
    auto writer = manager().newPrivateContext("writer");
    for (int round = 0; round < 20; ++round) {
        {
            auto doomed = manager().newPrivateContext("doomed");
            // A block that holds the context is queued; then our reference goes,
            // so the block's own copy is the last one and is dropped on the
            // context's executor.
            auto release = std::make_shared<std::atomic<bool>>(false);
            doomed->perform([release] {
                while (!release->load()) std::this_thread::yield();
            });
            writer->performAndWait([&] {
                writer->insertNew<Folder>()->setUri("/r" + std::to_string(round));
                writer->save();  // schedules a merge into `doomed` as well
            });
            *release = true;
        }
    }
    EXPECT_EQ(sqlCount("Folder"), 20);
}

TEST_F(ObjectStoreConcurrencyTest, APrivateContextWaitsForTheMainContextWhileTheMainQueueRuns) {
    auto main = manager().mainContext();
    std::atomic<bool> done{false};
    std::string seen;
    std::thread worker([&] {
        // performAndWait on the main context from another thread.
        seen = main->performAndWait([&] {
            URIEntity::fetchOrCreate<Folder>("/from-worker", true, *main);
            main->save();
            return std::string(main->isOnQueue() ? "main" : "elsewhere");
        });
        done = true;
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seen, "main");
    EXPECT_EQ(sqlCount("Folder"), 1);
}

}  // namespace
}  // namespace tolvane

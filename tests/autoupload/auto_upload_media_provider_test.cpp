/*
 * Tests the per-folder media provider against a real store file and a temporary watched folder
 * "W". The fixture opens the store and builds the folder. start() makes the provider with 10 and
 * 5, which the tests bear out as the batch size and the failure count at which a file is given up.
 * It then waits for the provider's first recount. Each test lays out files on disk and records in
 * the store, takes batches through fetch(), and reads the counts, the retry time or the delegate's
 * calls. Upload results arrive as posted completion notifications, and waitForQueue() follows each
 * one before anything is checked. The process's manual clock drives every wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "autoupload/auto_upload_media_provider.h"
#include "autoupload/autoupload_test_support.h"
#include "autoupload/folder_manager.h"
#include "core/logging/log_system.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/persistent_store.h"
#include "store/stack/sqlite_connection.h"
#include "support/older_store.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::touchFile;

// A file's modification time, to the nanosecond.
void setModificationTime(const fs::path& file, WallTime time) {
    // Splits the time since the epoch into whole seconds and the nanoseconds left over, and gives
    // the same pair for both access and modification time. For 1.25 s after the epoch, tv_sec is 1
    // and tv_nsec is 250000000.
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Keeps the cancelOperations flag of each change call, in order, so a test can compare the whole
// sequence.
class Delegate final : public AutoBackupMediaProviderDelegate {
public:
    void mediaProviderDidChange(AutoUploadMediaProvider&, bool cancelOperations) override {
        calls.push_back(cancelOperations);
    }
    std::vector<bool> calls;
};

class AutoUploadMediaProviderTest : public ::testing::Test {
protected:
    // W is created before the folder object is made, so the folder names a directory that exists.
    AutoUploadMediaProviderTest() {
        store = DataManager::open(dir / "Tolvane.sqlite");
        fs::create_directories(dir / "W");
        folder = AutoUploadFolder::make(dir / "W");
    }
    // Drops the provider and drains the main queue while the store, folder and temporary directory
    // are still alive; members are destroyed only after this body, in reverse order of
    // declaration.
    ~AutoUploadMediaProviderTest() override {
        provider.reset();
        mainQueue().runPending();
    }

    // Each provider gets its own private context of the store, and the call returns only once
    // settleCounts has seen the first recount.
    std::shared_ptr<AutoUploadMediaProvider> start() {
        provider = AutoUploadMediaProvider::make(folder, store->newPrivateContext("Media provider background context"),
                                                 10, 5);
        settleCounts();
        return provider;
    }
    // Waits for the first (or a requested) recount to land.
    void settleCounts() {
        // remainingMedia() stays empty until a recount lands; runUntil gives up after 10 s and the
        // assertion then fails. waitForQueue lets the provider's own queue finish after the count
        // appears.
        ASSERT_TRUE(mainQueue().runUntil([&] { return provider->remainingMedia().has_value(); }, 10s));
        provider->waitForQueue();
    }
    // File names only, in batch order, so tests can compare against plain string lists.
    std::vector<std::string> names(const std::vector<FileMediaAssetRef>& batch) const {
        std::vector<std::string> result;
        for (const auto& file : batch) result.push_back(file->url().filename().string());
        return result;
    }
    // Records are keyed by the full path string of the file. Returns nullptr when none exists,
    // which tests use to tell whether a fetch created one.
    std::shared_ptr<AutoUploadMediaEntity> record(const std::string& name) {
        auto context = store->mainContext();
        FetchRequest request(AutoUploadMediaEntity::entityDescription());
        request.whereText(AutoUploadMediaEntity::Attribute::localIdentifier, (dir / "W" / name).string());
        auto rows = context->fetch<AutoUploadMediaEntity>(request);
        return rows.empty() ? nullptr : rows.front();
    }
    // A stored record, written in the main context as the manager would.
    void storeRecord(const std::string& name, bool uploaded, int errorCount, std::optional<WallTime> date = {}) {
        auto context = store->mainContext();
        auto row = AutoUploadMediaEntity::fetchOrCreate(dir / "W" / name, FileType::image, *context);
        ASSERT_TRUE(row);
        row->setIsUploaded(uploaded);
        row->setErrorCount(static_cast<std::int16_t>(errorCount));
        row->setModificationDate(date);
        context->save();
    }
    // Prefers the folder's own listed asset for the same URL over the bare one built here, whose
    // date is empty. The error key is set only for a failure, and waitForQueue makes sure the
    // provider has handled the notice before the caller checks anything.
    void complete(const std::string& name, bool failed) {
        auto asset = std::make_shared<FileMediaAsset>(dir / "W" / name, FileType::image,
                                                      std::optional<WallTime>());
        for (const auto& listed : folder->contents()) {
            if (listed->url() == asset->url()) asset = listed;
        }
        UserInfo info{{UploadNotificationKey::asset, asset}};
        if (failed) info[UploadNotificationKey::error] = std::string("failed");
        NotificationCenter::defaultCenter().post(UploadNotification::autoUploadCompleted, nullptr, info);
        provider->waitForQueue();
    }
    // The store made a store of the version before the watched files' image
    // origin and the marks' one name (as an older program left it), then opened again by this one.
    void openAsAnOlderStore() {
        // The provider is dropped and the queue drained before the SQL for version 6 runs on the
        // store's connection. reopen() then makes DataManager open the altered file again.
        provider.reset();
        mainQueue().runPending();
        store->persistentStore()->withConnection([](SqliteConnection& connection) {
            connection.execute(test::sqlBackToVersion(6));
        });
        reopen();
    }
    // The provider goes before the store because it holds a context made from it; draining the
    // queue in between runs any work it left before the store closes.
    void reopen() {
        provider.reset();
        store.reset();
        mainQueue().runPending();
        store = DataManager::open(dir / "Tolvane.sqlite");
    }
    // Runs the fetch on a separate thread joined at once, so it is off the test thread that the
    // process made the main queue's thread.
    std::vector<FileMediaAssetRef> fetch() {
        std::vector<FileMediaAssetRef> batch;
        std::thread worker([&] { batch = provider->fetchUnprocessedMedia(); });
        worker.join();
        return batch;
    }

    // Declared first, so the main queue, clock and mount table are set up before the directory and
    // store and torn down after them.
    test::AutoUploadProcess process;
    test::TempDir dir;
    std::shared_ptr<DataManager> store;
    AutoUploadFolderRef folder;
    std::shared_ptr<AutoUploadMediaProvider> provider;
};

// With no files, remaining is a present but empty set, not an absent one, and both counts are
// zero.
TEST_F(AutoUploadMediaProviderTest, AnEmptyFolderGivesAnEmptyBatchAndZeroCounts) {
    start();
    EXPECT_TRUE(fetch().empty());
    EXPECT_EQ(provider->estimatedMediaCount(), 0);
    EXPECT_EQ(provider->completedMediaCount(), 0);
    EXPECT_TRUE(provider->remainingMedia()->empty());
}

// Twenty-five files f00 to f24: the first batch is f00 to f09. Only files in a batch get a record,
// and with no upload recorded the next fetch offers the same ten.
TEST_F(AutoUploadMediaProviderTest, TwentyFiveNewFilesComeTenAtATimeInListingOrder) {
    for (int i = 0; i < 25; ++i) touchFile(dir / "W" / fmt::format("f{:02d}.jpg", i));
    start();
    EXPECT_EQ(provider->estimatedMediaCount(), 25);
    const auto batch = fetch();
    ASSERT_EQ(batch.size(), 10u);
    EXPECT_EQ(names(batch).front(), "f00.jpg");
    EXPECT_EQ(names(batch).back(), "f09.jpg");
    EXPECT_TRUE(record("f09.jpg"));
    EXPECT_FALSE(record("f10.jpg")) << "files after the batch get no record";
    EXPECT_EQ(names(fetch()), names(batch)) << "nothing recorded an upload: the same ten again";
}

// a.jpg is uploaded with a date equal to its disk time, so it is skipped. b.jpg reached five
// failures and is given up, logged and counted as finished. d.jpg, at four failures, is still
// offered. The new c.jpg is offered and recorded.
TEST_F(AutoUploadMediaProviderTest, UploadedFailedAndNewFiles) {
    test::CapturedLog log;
    touchFile(dir / "W/a.jpg");
    touchFile(dir / "W/b.jpg");
    touchFile(dir / "W/c.jpg");
    touchFile(dir / "W/d.jpg");
    setModificationTime(dir / "W/a.jpg", process.clock.now());
    storeRecord("a.jpg", true, 0, process.clock.now());
    storeRecord("b.jpg", false, 5);
    storeRecord("d.jpg", false, 4);
    start();
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"c.jpg", "d.jpg"}));
    EXPECT_TRUE(record("c.jpg"));
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const SystemLogFileEntry& e) {
        return e.level == LogLevel::error &&
               e.message == (dir / "W/b.jpg").string() + ", has failed 5 times, will not try again.";
    }));
    EXPECT_EQ(provider->completedMediaCount(), 1) << "a file given up is finished, never uploaded";
    EXPECT_EQ(provider->givenUpMediaCount(), 1);
    EXPECT_EQ(provider->remainingMedia()->size(), 2u) << "c.jpg and d.jpg";
}

// After the store is taken back to the older version and reopened, records given up without a
// failed version are judged again. failed.jpg and refused.jpg are offered, refused.jpg's error
// count goes back to zero, and the uploaded sent.jpg stays uploaded.
TEST_F(AutoUploadMediaProviderTest, FilesAnOlderVersionGaveUpAreJudgedOnceMoreWhenThisVersionOpensItsStore) {
    // Given up by an older program: refused for its content as its stricter
    // check read it, or failed too often; their records know no version.
    for (const char* name : {"failed.jpg", "refused.jpg", "sent.jpg"}) touchFile(dir / "W" / name);
    setModificationTime(dir / "W/sent.jpg", process.clock.now());
    storeRecord("failed.jpg", false, 5);
    storeRecord("refused.jpg", false, 5);
    storeRecord("sent.jpg", true, 0, process.clock.now());
    openAsAnOlderStore();
    start();
    EXPECT_EQ(provider->givenUpMediaCount(), 0);
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"failed.jpg", "refused.jpg"}));
    EXPECT_EQ(record("refused.jpg")->errorCount(), 0);
    EXPECT_TRUE(record("sent.jpg")->isUploaded());

    // Refused again by this version: it stays given up, the store's next
    // openings judge nothing again.
    {
        // The failed version pairs the file's size with the listed asset's modification date. The
        // loop finds the listed asset by URL, and the assertion fails if none matched.
        auto row = record("refused.jpg");
        row->setErrorCount(5);
        const auto size = fs::file_size(dir / "W/refused.jpg");
        const auto look = folder->contents();
        for (const auto& asset : look) {
            if (asset->url() == dir / "W/refused.jpg") {
                row->setFailedVersion(AutoUploadMediaEntity::Version{size, *asset->modificationDate()});
            }
        }
        ASSERT_TRUE(row->failedVersion());
        store->mainContext()->save();
    }
    // A plain reopen, not an older store: a record carrying a failed version stays given up, and
    // only failed.jpg is offered.
    reopen();
    start();
    EXPECT_EQ(provider->givenUpMediaCount(), 1);
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"failed.jpg"}));
    EXPECT_EQ(record("refused.jpg")->errorCount(), 5);
}

// Each case pairs a recorded upload date with a disk date. A file is offered only when its disk
// date is more than one second after the recorded one: 1 s exactly is not, 1001 ms is. A record
// with no date is never offered, even an hour later.
TEST_F(AutoUploadMediaProviderTest, AnUploadedFileComesBackOnlyWhenChangedMoreThanASecondLater) {
    // An hour ago: every version on disk has settled by now.
    const WallTime uploaded = process.clock.now() - 1h;
    struct Case {
        const char* name;
        std::optional<WallTime> recorded;
        WallTime onDisk;
        bool offered;
    };
    const Case cases[] = {
        {"same.jpg", uploaded, uploaded, false},
        {"exactly1s.jpg", uploaded, uploaded + 1s, false},
        {"later.jpg", uploaded, uploaded + 1001ms, true},
        {"nodate.jpg", std::nullopt, uploaded + 1h, false},
    };
    for (const auto& c : cases) {
        touchFile(dir / "W" / c.name);
        setModificationTime(dir / "W" / c.name, c.onDisk);
        storeRecord(c.name, true, 0, c.recorded);
    }
    start();
    EXPECT_EQ(names(fetch()), std::vector<std::string>{"later.jpg"});
    EXPECT_EQ(provider->completedMediaCount(), 4) << "a changed upload still counts as finished";
}

// A failure does not count, and neither does a success whose record is not marked uploaded. A
// success counts once the record says uploaded, and a second notice for the same file adds
// nothing.
TEST_F(AutoUploadMediaProviderTest, CompletionsMoveFilesFromRemainingToCompletedButFailuresDoNot) {
    touchFile(dir / "W/a.jpg");
    touchFile(dir / "W/b.jpg");
    start();
    EXPECT_EQ(provider->completedMediaCount(), 0);
    complete("a.jpg", true);
    EXPECT_EQ(provider->completedMediaCount(), 0);
    // A run cut off (a pause, a cancelled run) ends without an error too,
    // its record not uploaded: not counted.
    storeRecord("b.jpg", false, 0);
    complete("b.jpg", false);
    EXPECT_EQ(provider->completedMediaCount(), 0) << "a cut-off run counted as uploaded";
    // The manager records the upload before it tells of it.
    storeRecord("a.jpg", true, 0);
    complete("a.jpg", false);
    EXPECT_EQ(provider->completedMediaCount(), 1);
    EXPECT_EQ(provider->remainingMedia()->size(), 1u);
    complete("a.jpg", false);
    EXPECT_EQ(provider->completedMediaCount(), 1) << "counted once";
}

// Twelve files, the first ten failing: the next fetch skips the failed ten and offers f10 and f11.
// The retry time is one first delay from now, and once the clock passes it the ten come back and
// no retry time remains.
TEST_F(AutoUploadMediaProviderTest, AFailedFileWaitsSoLaterFilesGetTheirTurn) {
    for (int i = 0; i < 12; ++i) touchFile(dir / "W" / fmt::format("f{:02d}.jpg", i));
    start();
    const auto first = fetch();
    ASSERT_EQ(first.size(), 10u);
    for (const auto& file : first) complete(file->url().filename().string(), true);
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"f10.jpg", "f11.jpg"}));
    ASSERT_TRUE(provider->nextRetryTime());
    EXPECT_EQ(*provider->nextRetryTime() - process.clock.monotonicNow(), AutoUploadMediaProvider::retryDelay(1));

    process.clock.advance(AutoUploadMediaProvider::retryDelay(1));
    EXPECT_EQ(fetch().size(), 10u) << "after the wait the failed files are offered again";
    EXPECT_FALSE(provider->nextRetryTime());
}

// A wait that runs out after a fetch left its file waiting, but before the
// manager asks when to scan next (a timer fired a little early, the scan
// took a while), is still said: else no scan would come, and the file would
// never go.
TEST_F(AutoUploadMediaProviderTest, AWaitThatRanOutSinceTheLastFetchStillAsksForAScan) {
    // Two ways to make a.jpg wait, each with the length of its wait: a failed completion, or a
    // resend time on its record 10 s ahead.
    struct Case {
        const char* road;
        std::function<void()> makeWait;  // leaves a.jpg waiting at the next fetch
        std::chrono::nanoseconds wait;
    };
    const Case cases[] = {
        {"after a failure", [&] { complete("a.jpg", true); }, AutoUploadMediaProvider::retryDelay(1)},
        {"for a late copy",
         [&] {
             auto row = record("a.jpg");
             ASSERT_TRUE(row);
             row->setResendNotBefore(process.clock.now() + 10s);
             store->mainContext()->save();
         },
         10s},
    };
    // Each case starts from an empty W and a new provider. a.jpg is dated an hour back so it has
    // settled and the first fetch offers it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        fs::remove_all(dir / "W");
        fs::create_directories(dir / "W");
        touchFile(dir / "W/a.jpg");
        setModificationTime(dir / "W/a.jpg", process.clock.now() - 1h);
        start();
        ASSERT_EQ(names(fetch()), std::vector<std::string>{"a.jpg"});
        c.makeWait();
        ASSERT_TRUE(fetch().empty()) << "a.jpg waits";

        // Moving 5 ms past the wait: nextRetryTime must still report a time, at or before now, and
        // the next fetch must offer a.jpg.
        process.clock.advance(c.wait + 5ms);
        const auto next = provider->nextRetryTime();
        ASSERT_TRUE(next) << "the wait ran out after the fetch that left a.jpg waiting";
        EXPECT_LE(*next, process.clock.monotonicNow());
        EXPECT_EQ(names(fetch()), std::vector<std::string>{"a.jpg"});
        EXPECT_FALSE(provider->nextRetryTime()) << "nothing waits once a.jpg was offered";
    }
}

// One attempt waits 30 s, two 60 s, four 240 s. A very high count is held at 1800 s.
TEST_F(AutoUploadMediaProviderTest, RetryDelaysGrowAndAreBounded) {
    EXPECT_EQ(AutoUploadMediaProvider::retryDelay(1), 30s);
    EXPECT_EQ(AutoUploadMediaProvider::retryDelay(2), 60s);
    EXPECT_EQ(AutoUploadMediaProvider::retryDelay(4), 240s);
    EXPECT_EQ(AutoUploadMediaProvider::retryDelay(100), 1800s);
}

// Four posts give three calls. A change to this folder gives false, and so does turning RAW on.
// Turning RAW off gives true. A change to another folder gives no call.
TEST_F(AutoUploadMediaProviderTest, FolderChangesReachTheDelegate) {
    start();
    auto delegate = std::make_shared<Delegate>();
    provider->setDelegate(delegate);
    auto& center = NotificationCenter::defaultCenter();
    center.post(FolderManagerNotification::folderChanged, nullptr, UserInfo{{"folder", folder}});
    folder->setUploadRaw(true);
    center.post(FolderManagerNotification::includeRawChanged, nullptr, UserInfo{{"folder", folder}});
    folder->setUploadRaw(false);
    center.post(FolderManagerNotification::includeRawChanged, nullptr, UserInfo{{"folder", folder}});
    center.post(FolderManagerNotification::folderChanged, nullptr,
                UserInfo{{"folder", AutoUploadFolder::make(dir / "other")}});
    EXPECT_EQ(delegate->calls, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace tolvane

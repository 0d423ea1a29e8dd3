// The upload manager end to end against the stand-in: the road of one row
// for every outcome of the duplicate check and the upload, the pump's
// limit and order, the user's actions and sign-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "core/files/md5_digest.h"
#include "autoupload/folder_manager.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "store/account/authenticated_user_manager.h"
#include "support/media_bytes.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/in_flight.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Strategy = UploadEntity::DuplicateUploadStrategy;

class UploadManagerRoadTest : public test::UploadManagerTest {};

TEST_F(UploadManagerRoadTest, NewFileIsUploadedAndTheSourceIsLeftUnchanged) {
    const auto file = writeFile("new.jpg", "jpeg bytes of a new photo");
    const auto before = std::filesystem::last_write_time(file);
    const auto digest = md5HexDigest(file);
    makeManager();
    auto outcome = queue({asset(file)});
    EXPECT_EQ(outcome.rowsQueued, 1u);
    ASSERT_TRUE(waitUntilIdle());
    // The uploaded image goes on to image analysis, by path.
    const auto handedOver = analysis->requests();
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0].file, file);
    EXPECT_EQ(handedOver[0].identifier, UploadEntity::uniqueIdentifierFor(file, kGalleryUri));

    auto uploaded = row(file);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->rawStatus(), 4);
    EXPECT_TRUE(uploaded->albumImageUri().has_value());
    EXPECT_GT(uploaded->rawDateFinished(), 0);
    EXPECT_EQ(uploads->putsOf(digest), 1);
    EXPECT_EQ(countNotes(UploadNotification::uploadStarted, "new.jpg"), 1u);
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "new.jpg"), 1u);
    EXPECT_EQ(countNotes(UploadNotification::uploadsQueued), 1u);
    EXPECT_FALSE(manager->inFlightProgress(uploaded->objectID()));
    ASSERT_FALSE(analytics->events.empty());
    EXPECT_EQ(analytics->events.back(), AppEvents::uploadComplete(FileType::image, false));

    // The user's file is read, never moved or changed.
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(md5HexDigest(file), digest);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

// Progress crosses to the main thread only while someone follows it (the
// command without --progress does not): unfollowed, no report is posted and
// the row ends the same.
TEST_F(UploadManagerRoadTest, ProgressIsPostedOnlyWhileFollowed) {
    std::atomic<int> followedReports{0}, unfollowedReports{0};
    ScopedObserver progress(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                UploadNotification::uploadProgressUpdate, [&](const Notification& note) {
                                    auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
                                    if (!row) return;
                                    const auto name = (*row)->sourceFileURL().filename();
                                    if (name == "followed.jpg") ++followedReports;
                                    if (name == "unfollowed.jpg") ++unfollowedReports;
                                }));
    const auto followed = writeFile("followed.jpg", std::string(256 * 1024, 'f'));
    const auto unfollowed = writeFile("unfollowed.jpg", std::string(256 * 1024, 'u'));
    makeManager();
    queue({asset(followed)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(followed), 4);
    EXPECT_GT(followedReports.load(), 0);

    manager->setFollowsProgress(false);
    queue({asset(unfollowed)});
    ASSERT_TRUE(waitUntilIdle());
    mainQueue().runPending();
    EXPECT_EQ(statusOf(unfollowed), 4);
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "unfollowed.jpg"), 1u);
    EXPECT_EQ(unfollowedReports.load(), 0);
}

TEST_F(UploadManagerRoadTest, VideoUploadIsNotHandedToImageAnalysis) {
    const auto file = writeFile("clip.mp4", "video bytes");
    makeManager();
    queue({asset(file, FileType::video)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
    mainQueue().runPending();
    EXPECT_TRUE(analysis->requests().empty());
}

TEST_F(UploadManagerRoadTest, DuplicateWithoutAChoiceWaitsForTheUserAndNothingIsSent) {
    const auto file = writeFile("dup.jpg", "already on the service");
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, {md5HexDigest(file), "dup.jpg", "/api/v2/image/EXIST-0", std::nullopt});
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    auto found = row(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->rawStatus(), 7);
    EXPECT_EQ(found->duplicateImageUri(), "/api/v2/image/EXIST-0");
    EXPECT_EQ(uploads->putCount(), 0);
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "dup.jpg"), 2u);  // after the check, at the end
}

TEST_F(UploadManagerRoadTest, ResolvedDuplicatesUploadAsTheUserChose) {
    const auto allow = writeFile("allow.jpg", "a copy the user wants twice");
    const auto replace = writeFile("replace.jpg", "a better version");
    auto area = standin::duplicatesPresetsArea(standin.server());
    area->addImage(kNodeID, {md5HexDigest(allow), "allow.jpg", "/api/v2/image/A-0", std::nullopt});
    area->addImage(kNodeID, {md5HexDigest(replace), "replace.jpg", "/api/v2/image/R-0", std::nullopt});
    makeManager();
    queue({asset(allow), asset(replace)});
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusOf(allow), 7);
    ASSERT_EQ(statusOf(replace), 7);

    manager->resolveDuplicates({row(allow)}, Strategy::allowDuplicate);
    manager->resolveDuplicates({row(replace)}, Strategy::replaceOriginal);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(allow), 4);
    EXPECT_EQ(statusOf(replace), 4);
    EXPECT_EQ(row(replace)->rawDuplicateStrategy(), 1);
    EXPECT_EQ(uploads->targetOf("allow.jpg"), ManualUploadTarget::node(kGalleryUri));
    EXPECT_EQ(uploads->targetOf("replace.jpg"), ManualUploadTarget::image("/api/v2/image/R-0"));
    ASSERT_EQ(analytics->signals.size(), 2u);
    EXPECT_EQ(analytics->signals[1].first, "Upload.ResolveDuplicates");
    EXPECT_EQ(analytics->signals[1].second.at("Strategy"), "Replace Original");
    EXPECT_EQ(analytics->signals[1].second.at("Count"), "1");
}

TEST_F(UploadManagerRoadTest, ReplaceWithoutTheImageToReplaceFailsBeforeAnythingIsSent) {
    const auto file = writeFile("orphan.jpg", "bytes");
    makeManager(false);
    queue({asset(file)});
    auto queued = row(file);
    queued->setRawStatus(12);  // startable, replace existing
    queued->setRawDuplicateStrategy(1);
    store->mainContext()->save();
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 5);
    EXPECT_EQ(row(file)->errorMessage(), localized("Duplicate media URI not found."));
    EXPECT_EQ(uploads->putCount(), 0);
    EXPECT_EQ(standin.server().requests("/api/v2/user/ana!imagesignature").size(), 0u);
}

TEST_F(UploadManagerRoadTest, ReplacementsWithoutTheirImageEndLikeEveryFailedStartAndLeaveTheirPlaces) {
    makeManager(false);
    const auto photo = writeFile("older.jpg", "an older photo");
    queue({asset(photo)});
    std::vector<std::filesystem::path> orphans;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(2ms);
        orphans.push_back(writeFile("orphan" + std::to_string(i) + ".jpg", "bytes " + std::to_string(i)));
        queue({asset(orphans.back())});
        auto queued = row(orphans.back());
        queued->setRawStatus(12);  // startable, replace existing, but no image to replace
        queued->setRawDuplicateStrategy(1);
    }
    store->mainContext()->save();
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : orphans) {
        const auto name = file.filename().string();
        EXPECT_EQ(statusOf(file), 5) << name;
        EXPECT_EQ(row(file)->errorMessage(), localized("Duplicate media URI not found.")) << name;
        EXPECT_GT(row(file)->rawDateFinished(), 0) << name;
        EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, name), 1u) << name;
    }
    // The five newest rows took every place and failed: the older row
    // started in their place within the same pump.
    EXPECT_EQ(statusOf(photo), 4);
    EXPECT_EQ(uploads->putCount(), 1);
}

TEST_F(UploadManagerRoadTest, DeletedFileEndsInErrorWithoutAnUpload) {
    const auto file = writeFile("gone.jpg", "soon deleted");
    makeManager(false);
    queue({asset(file)});
    std::filesystem::remove(file);
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 5);
    EXPECT_EQ(row(file)->errorMessage(), localized("upload_file_access_error"));
    EXPECT_EQ(uploads->putCount(), 0);
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "gone.jpg"), 2u);
    ASSERT_FALSE(analytics->events.empty());
    EXPECT_EQ(analytics->events.back().action, "Upload Error");
}

TEST_F(UploadManagerRoadTest, AFileWhoseContentIsRefusedIsNeverSentAndSaysWhy) {
    // Written as they are, not as media: an unpacked archive's "photo.jpg"
    // that is a private key, and a JPEG's marker in front of a text. A PNG
    // under a JPEG's name (as editors save them) is a picture and is sent.
    const auto key = dir / "id.jpg";
    std::ofstream(key, std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
    const auto marked = dir / "marked.jpg";
    std::ofstream(marked, std::ios::binary) << "\xFF\xD8\xFF then a shopping list";
    const auto png = dir / "renamed.jpg";
    std::ofstream(png, std::ios::binary) << test::mediaBytes("x.png", "a screenshot");
    // An empty file: the service would only refuse it after the transfer.
    const auto empty = dir / "empty.png";
    std::ofstream(empty, std::ios::binary).flush();
    // A photo whose copy broke off inside its header: damaged, not something else.
    const auto cut = dir / "cut.jpg";
    std::ofstream(cut, std::ios::binary) << test::mediaBytes("x.jpg", "a photo").substr(0, 12);
    const auto good = writeFile("good.jpg", "a photo");
    makeManager();
    queue({asset(key), asset(marked), asset(png), asset(empty), asset(cut), asset(good)});
    ASSERT_TRUE(waitUntilIdle());
    const std::pair<std::filesystem::path, const char*> refused[] = {{key, "upload_file_not_its_kind"},
                                                                      {marked, "upload_file_not_its_kind"},
                                                                      {empty, "upload_file_empty"},
                                                                      {cut, "upload_file_damaged"}};
    for (const auto& [file, reason] : refused) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(statusOf(file), 5);
        EXPECT_EQ(row(file)->errorMessage(), localized(reason));
    }
    EXPECT_EQ(statusOf(good), 4);
    EXPECT_EQ(statusOf(png), 4);
    EXPECT_EQ(uploads->putCount(), 2);
}

TEST_F(UploadManagerRoadTest, RefusedUploadKeepsTheServiceMessage) {
    const auto file = writeFile("huge.jpg", "pretend this is big");
    uploads->failWith("huge.jpg", {uploadAPIErrorDescription(66), false, std::nullopt, std::nullopt});
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 5);
    EXPECT_EQ(row(file)->errorMessage(), localized("uploaderror_remote_too_large"));
    EXPECT_GT(row(file)->rawDateFinished(), 0);
}

// Once the service refused the sign-in on one file, the next file's requests
// are answered here and nothing of it goes: its tile says it was not sent
// and goes once signed in, not that the service refused it.
TEST_F(UploadManagerRoadTest, AFileNotSentForAnotherFilesRefusedSignInSaysSo) {
    const auto refused = writeFile("refused.jpg", "refused by the service");
    const auto held = writeFile("held.jpg", "never sent");
    setToken(OAuthCredential{"unknown-token", "unknown-secret"});
    makeManager();
    queue({asset(refused)});
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusOf(refused), 5);
    const auto requestsBefore = standin.server().requests().size();
    queue({asset(held)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(standin.server().requests().size(), requestsBefore) << "the refused token went out again";
    EXPECT_EQ(statusOf(held), 5);
    EXPECT_EQ(row(refused)->errorMessage(), localized("upload_auth_error"));
    EXPECT_EQ(row(held)->errorMessage(), localized("upload_not_sent_sign_in_refused"));
    EXPECT_EQ(uploads->putCount(), 0);
}

TEST_F(UploadManagerRoadTest, RefusedCredentialGivesOneNoticeForTheWholeBurst) {
    std::vector<FileMediaAssetRef> files;
    for (int i = 0; i < 3; ++i) files.push_back(asset(writeFile("f" + std::to_string(i) + ".jpg", "x" + std::to_string(i))));
    setToken(OAuthCredential{"unknown-token", "unknown-secret"});
    makeManager();
    queue(files);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) {
        EXPECT_EQ(statusOf(file->url()), 5);
        // The tile says what the alert says, not that the reply was odd.
        EXPECT_EQ(row(file->url())->errorMessage(), localized("upload_auth_error"));
    }
    mainQueue().runPending();
    EXPECT_EQ(countNotes(UploadNotification::uploadingAuthError), 1u);
    {
        std::lock_guard lock(notesMutex);
        for (const auto& note : notes) {
            if (note.name == UploadNotification::uploadingAuthError) {
                EXPECT_TRUE(note.onMainThread);
            }
        }
    }
    // After the sign-out that notice leads to, a new refusal is a new burst.
    manager->handleLogout();
    EXPECT_EQ(countNotes(UploadNotification::uploadsCleared), 1u);
}

TEST_F(UploadManagerRoadTest, CredentialRefusedByTheUploadHostIsAnnouncedOnceToo) {
    std::vector<FileMediaAssetRef> files;
    for (int i = 0; i < 3; ++i) {
        const auto name = "r" + std::to_string(i) + ".jpg";
        files.push_back(asset(writeFile(name, "r" + std::to_string(i))));
        uploads->failWith(name, {"Unauthorized", true, std::nullopt, std::nullopt});
    }
    makeManager();
    queue(files);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) {
        EXPECT_EQ(statusOf(file->url()), 5);
        EXPECT_EQ(row(file->url())->errorMessage(), "Unauthorized");
    }
    EXPECT_EQ(countNotes(UploadNotification::uploadingAuthError), 1u);
    // Queueing again is the user acting anew: a new refusal is told again.
    uploads->failWith("late.jpg", {"Unauthorized", true, std::nullopt, std::nullopt});
    queue({asset(writeFile("late.jpg", "late"))});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(countNotes(UploadNotification::uploadingAuthError), 2u);
}

TEST_F(UploadManagerRoadTest, QueueWhoseSaveFailsIsReportedAndNotAnnounced) {
    // Another connection makes the store refuse new upload rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "Tolvane.sqlite").c_str(), &db), SQLITE_OK);
    auto exec = [&](const char* sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    exec("CREATE TRIGGER refuse_uploads BEFORE INSERT ON \"UploadEntity\" BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto file = writeFile("unsaved.jpg", "never stored");
    makeManager();
    auto outcome = queue({asset(file)});
    EXPECT_EQ(outcome.kind, QueueUploadsOutcome::Kind::saveFailed);
    EXPECT_EQ(outcome.rowsQueued, 0u);
    EXPECT_NE(outcome.error.find("refused"), std::string::npos) << outcome.error;
    EXPECT_EQ(countNotes(UploadNotification::uploadsQueued), 0u);
    EXPECT_FALSE(row(file));

    exec("DROP TRIGGER refuse_uploads;");
    sqlite3_close(db);
    outcome = queue({asset(file)});
    EXPECT_EQ(outcome.kind, QueueUploadsOutcome::Kind::stored);
    EXPECT_EQ(countNotes(UploadNotification::uploadsQueued), 1u);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
}

TEST_F(UploadManagerRoadTest, SevenQueuedFilesStartFiveNewestFirst) {
    makeManager(false);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 7; ++i) {
        files.push_back(writeFile("seven" + std::to_string(i) + ".jpg", "content " + std::to_string(i)));
        queue({asset(files.back())});  // one request each: later files are newer
        std::this_thread::sleep_for(2ms);
    }
    uploads->holdChecks();
    manager->setPause(std::nullopt);
    // Right after the pump: five rows taken, the two oldest still queued.
    EXPECT_EQ(statusOf(files[0]), 0);
    EXPECT_EQ(statusOf(files[1]), 0);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(statusOf(files[i]), 11) << i;
    uploads->releaseChecks();
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) EXPECT_EQ(statusOf(file), 4);
}

TEST_F(UploadManagerRoadTest, EveryDigestReadAheadIsTheOneItsCheckUses) {
    // One request: the first pump starts five rows before anything was read
    // ahead; each later row is started after its digest was, and the list
    // named right after its start no longer holds it.
    std::vector<FileMediaAssetRef> assets;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(writeFile("ahead" + std::to_string(i) + ".jpg", "ahead content " + std::to_string(i)));
        assets.push_back(asset(files.back()));
    }
    makeManager();
    EXPECT_EQ(queue(assets).rowsQueued, 12u);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) EXPECT_EQ(statusOf(file), 4) << file;
    EXPECT_EQ(manager->digestPrefetcher().digestsRead(), 7u);
    EXPECT_EQ(manager->digestPrefetcher().digestsUsed(), 7u);
}

TEST_F(UploadManagerRoadTest, AFinishedRowAndTheRowStartedInItsPlaceShareOneTransaction) {
    // Every save of the main and queueing contexts reaches this one: per
    // save, how many rows it stored as started (preparing) and as finished.
    struct Save {
        int started = 0;
        int finished = 0;
    };
    std::vector<Save> saves;
    auto watcher = store->newPrivateContext("watcher");
    watcher->performAndWait([&] {
        watcher->addMergeObserver([&](const ContextDidSave& notice) {
            Save save;
            for (const auto& object : notice.updated) {
                for (const auto& [property, value] : object.values) {
                    if (property != UploadEntity::Attribute::rawStatus) continue;
                    const auto* code = std::get_if<std::int64_t>(&value);
                    if (code && *code == UploadCode::preparing) ++save.started;
                    if (code && *code == UploadCode::success) ++save.finished;
                }
            }
            saves.push_back(save);
        });
    });
    // A finish is announced only once the store keeps it.
    std::vector<std::string> announcedUnstored;
    ScopedObserver finished(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                UploadNotification::uploadCompleted, [&](const Notification& note) {
                                    auto row = note.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
                                    if (!row || !*row) return;
                                    const ObjectID id = (*row)->objectID();
                                    auto reader = store->newPrivateContext("reader");
                                    const auto stored = reader->performAndWait([&] {
                                        auto found = reader->existing<UploadEntity>(id);
                                        return found ? found->rawStatus() : std::int16_t{-1};
                                    });
                                    if (stored != 4) announcedUnstored.push_back((*row)->sourceFileURL().filename());
                                }));
    constexpr int count = 12;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < count; ++i) {
        assets.push_back(asset(writeFile("one" + std::to_string(i) + ".jpg", "one commit " + std::to_string(i))));
    }
    makeManager();
    EXPECT_EQ(queue(assets).rowsQueued, static_cast<std::size_t>(count));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(mainQueue().runUntil([&] { return countNotes(UploadNotification::uploadCompleted) == count; }));
    watcher->performAndWait([] {});  // merges posted before this have run
    EXPECT_TRUE(announcedUnstored.empty()) << announcedUnstored.front();
    // The queue, the first five starts, then the starts and ends reported
    // (several at once when they come together). The seven later starts
    // ride on the ends before them: no save stores a start of its own but
    // the first.
    int startsAlone = 0;
    int startsWithEnds = 0;
    int finishes = 0;
    for (const auto& save : saves) {
        if (save.started > 0 && save.finished == 0) ++startsAlone;
        if (save.finished > 0) startsWithEnds += save.started;
        finishes += save.finished;
    }
    EXPECT_EQ(startsAlone, 1);
    EXPECT_EQ(startsWithEnds, count - 5);
    EXPECT_EQ(finishes, count);
    EXPECT_LE(saves.size(), static_cast<std::size_t>(2 + 2 * count));
}

// A run killed while it sent a file may still have that copy on its way:
// the rows it left in flight marked go back to the queue but are held back
// for the late-copy window (by the process clock), and their duplicate check
// then finds their own copy that landed meanwhile (uploaded, not sent a
// second time). A row left in flight unmarked sent nothing: it goes at once.
TEST_F(UploadManagerRoadTest, RestartHoldsRowsLeftInFlightUntilALateCopyCanNoLongerLand) {
    ManualClock clock;
    setCurrentClock(&clock);
    struct Restore {
        ~Restore() { setCurrentClock(nullptr); }
    } restore;
    const auto a = writeFile("a.jpg", "a");
    const auto b = writeFile("b.jpg", "b");
    const auto c = writeFile("c.jpg", "c");
    const auto d = writeFile("d.jpg", "d");
    makeManager(false);
    queue({asset(a), asset(b), asset(c), asset(d)});
    // a and b were let go (marked) by the killed run; d was killed while
    // its check was out, before its file could go.
    row(a)->setRawStatus(1);
    row(a)->setInFlightSince(clock.now());
    row(b)->setRawStatus(11);
    row(b)->setInFlightSince(clock.now());
    row(d)->setRawStatus(1);
    store->mainContext()->save();
    manager.reset();
    mainQueue().runPending();

    makeManager(false);  // a new process would start paused as well
    EXPECT_EQ(statusOf(a), 0);
    EXPECT_EQ(statusOf(b), 0);
    EXPECT_EQ(statusOf(d), 0);
    EXPECT_EQ(manager->heldRows().size(), 2u);
    manager->setPause(std::nullopt);
    ASSERT_TRUE(mainQueue().runUntil([&] { return statusOf(c) == 4 && statusOf(d) == 4; }, 20s));
    mainQueue().runPending();
    // Only the rows that never sent went; the other two wait.
    EXPECT_EQ(uploads->putCount(), 2);
    EXPECT_EQ(statusOf(a), 0);
    EXPECT_EQ(statusOf(b), 0);

    // Asked again during their holds, neither finds its copy: both wait.
    clock.advance(wholeBodyHold(std::filesystem::file_size(a)) - 1s);
    mainQueue().runPending();
    EXPECT_EQ(manager->heldRows().size(), 2u);
    EXPECT_EQ(uploads->putCount(), 2);
    // The killed run's copy of a.jpg lands late.
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, standin::StandinImage{md5HexDigest(a), "a.jpg", "/api/v2/image/LATE-0", std::nullopt});
    clock.advance(1s);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(a), 4);  // its own copy found: uploaded, not sent again
    EXPECT_EQ(statusOf(b), 4);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(a)), 0);
    EXPECT_EQ(uploads->putCount(), 3);
    EXPECT_TRUE(manager->heldRows().empty());
}

// A row held for a late copy asks whether it crossed at growing intervals
// during its hold: its own copy found ends the hold at once (uploaded, with
// that image, never sent again); a row whose copy has not crossed waits on.
TEST_F(UploadManagerRoadTest, AHeldRowWhoseOwnCopyCrossedEndsItsHoldWhenItIsAskedAgain) {
    ManualClock clock;
    setCurrentClock(&clock);
    // The manager goes before the clock: b.jpg's hold keeps a timer on it.
    struct Restore {
        std::shared_ptr<UploadManager>& manager;
        ~Restore() {
            manager.reset();
            setCurrentClock(nullptr);
        }
    } restore{manager};
    const auto a = writeFile("a.jpg", "a");
    const auto b = writeFile("b.jpg", "b");
    makeManager(false);
    queue({asset(a), asset(b)});
    // Both let go (marked) by a killed run.
    for (const auto& file : {a, b}) {
        row(file)->setRawStatus(1);
        row(file)->setInFlightSince(clock.now());
    }
    store->mainContext()->save();
    manager.reset();
    mainQueue().runPending();

    makeManager(false);
    ASSERT_EQ(manager->heldRows().size(), 2u);
    manager->setPause(std::nullopt);
    // a.jpg's copy crossed; b.jpg's is still on its way.
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, standin::StandinImage{md5HexDigest(a), "a.jpg", "/api/v2/image/LATE-0", std::nullopt});
    clock.advance(kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil([&] { return statusOf(a) == 4; }, 20s));
    mainQueue().runPending();
    EXPECT_EQ(row(a)->albumImageUri(), "/api/v2/image/LATE-0");
    EXPECT_FALSE(row(a)->inFlightSince());
    EXPECT_FALSE(row(a)->resendNotBefore());
    EXPECT_EQ(statusOf(b), 0);
    EXPECT_EQ(manager->heldRows().size(), 1u);
    EXPECT_EQ(uploads->putCount(), 0);
}

TEST_F(UploadManagerRoadTest, RowsThatCannotStartFailAndLetOlderRowsThrough) {
    makeManager(false);
    const auto photo = writeFile("old.jpg", "an older photo");
    queue({asset(photo)});
    std::vector<std::filesystem::path> unknown;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(2ms);
        unknown.push_back(writeFile("note" + std::to_string(i) + ".xyz", "not media"));
        queue({asset(unknown.back())});
    }
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : unknown) {
        EXPECT_EQ(statusOf(file), 5);
        EXPECT_EQ(row(file)->errorMessage(), localized("upload_security_scope_error"));
    }
    EXPECT_EQ(statusOf(photo), 4);
}

TEST_F(UploadManagerRoadTest, QueueingARunningFileAgainLeavesItsRunAlone) {
    const auto file = writeFile("busy.jpg", "in flight");
    uploads->holdChecks();
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(uploads->waitForHeldCheck());
    mainQueue().runPending();
    ASSERT_EQ(statusOf(file), 1);
    auto again = queue({asset(file)});
    EXPECT_EQ(again.rowsQueued, 0u);
    EXPECT_EQ(again.rowsSkipped, 1u);
    EXPECT_EQ(statusOf(file), 1);
    uploads->releaseChecks();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(uploads->putCount(), 1);

    // A finished row queued again runs again.
    auto third = queue({asset(file)});
    EXPECT_EQ(third.rowsQueued, 1u);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 7);  // the service has it now
}

TEST_F(UploadManagerRoadTest, PauseCancelsAndResetsOnceAndResumePumps) {
    const auto file = writeFile("paused.jpg", "held");
    uploads->holdChecks();
    // Without a network the started row waits in the scheduler, so its start
    // hook has not run when the network comes back below.
    reachability->setConnection(ReachabilityConnection::unavailable);
    makeManager();
    queue({asset(file)});
    ASSERT_EQ(statusOf(file), 11);
    reachability->setConnection(ReachabilityConnection::wifi);
    network->processWaitingOperations();
    ASSERT_TRUE(uploads->waitForHeldCheck());
    // The start hook ran on the check's thread; its report waits on the main
    // queue while the pause comes.
    manager->setPause(UploadPause::userRequested());
    EXPECT_EQ(statusOf(file), 0);
    manager->setPause(UploadPause::scheduled(WallTime{}));  // another reason: nothing more
    mainQueue().runPending();
    EXPECT_EQ(statusOf(file), 0);  // the late start hook does not bring it back
    EXPECT_EQ(countNotes(UploadNotification::uploadStarted), 0u);
    EXPECT_EQ(manager->runningRowCount(), 0u);
    EXPECT_EQ(manager->displayStatus(*row(file)).kind, UploadStatus::Kind::paused);
    uploads->releaseChecks();
    mainQueue().runPending();
    EXPECT_EQ(statusOf(file), 0);

    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(manager->displayStatus(*row(file)).kind, UploadStatus::Kind::completed);
}

TEST_F(UploadManagerRoadTest, CancelledRowStaysCancelledAndFreesItsPlace) {
    const auto file = writeFile("cancel.jpg", "to be cancelled");
    uploads->holdChecks();
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(uploads->waitForHeldCheck());
    mainQueue().runPending();
    ASSERT_EQ(statusOf(file), 1);
    EXPECT_TRUE(manager->cancelUploads({row(file)}));
    EXPECT_EQ(statusOf(file), 6);
    uploads->releaseChecks();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 6);
    EXPECT_EQ(row(file)->errorMessage(), std::nullopt);
    EXPECT_EQ(manager->displayStatus(*row(file)).message, localized("upload_canceled"));
    EXPECT_EQ(manager->failedUploadCount(), 1);

    // Cancelled rows are offered "Retry", and retry takes them.
    EXPECT_TRUE(manager->retryUpload(row(file)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
}

TEST_F(UploadManagerRoadTest, CancelOfAFinishedRowChangesNothingButIsAnnounced) {
    const auto file = writeFile("done.jpg", "done");
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    const auto before = countNotes(UploadNotification::uploadCompleted, "done.jpg");
    manager->cancelUploads({row(file)});
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "done.jpg"), before + 1);
}

TEST_F(UploadManagerRoadTest, ClearingARunningRowCancelsItsOperationsFirst) {
    const auto file = writeFile("clear.jpg", "cleared while held");
    const auto other = writeFile("other.jpg", "waits");
    uploads->holdChecks();
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(uploads->waitForHeldCheck());
    mainQueue().runPending();
    EXPECT_TRUE(manager->clearUploads({row(file)}, ScreenName::detailView));
    EXPECT_FALSE(row(file));
    EXPECT_EQ(manager->runningRowCount(), 0u);
    EXPECT_EQ(analytics->events.back(), AppEvents::clearCompletedUploads(ScreenName::detailView));
    uploads->releaseChecks();
    queue({asset(other)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(row(file));  // nothing brought it back
    EXPECT_EQ(statusOf(other), 4);
}

// How the refused account came to be signed in.
enum class SignedInBy {
    thisRun,         // the sign-in sheet, during this run
    restoredAtStart  // an earlier run's sign-in, found in the store at start
};

// The service refuses the account's token on an upload; the alert's
// sign-out keeps the queue and the watched folders for that account,
// however it signed in. `signInAgainAs` then signs in (the user row a
// sign-in stores, a good token, the sign-in's notice).
class RefusedSignInTest : public UploadManagerRoadTest, public ::testing::WithParamInterface<SignedInBy> {
protected:
    void refuseAfterOneFileWent() {
        settings = std::make_shared<UserDefaults>(dir / "group-defaults.json");
        container.registerDependency(settings);
        // As the sign-in left the store: the account's row marked signed in.
        auto context = store->mainContext();
        UserEntity::current(*context)->setAuthenticated(true);
        context->save();
        AuthenticatedUserManager::Services services;
        services.dataManager = store;
        services.queue = api;
        services.hasToken = [this] {
            std::lock_guard lock(tokenMutex);
            return currentToken.has_value();
        };
        services.clearToken = [this] { setToken(std::nullopt); };
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        // A start signed in from the store tells the manager nothing more.
        if (GetParam() == SignedInBy::thisRun) users->userDidSignIn(UserEntity::current(*context)->objectID());

        // Made before the upload manager, as the application makes them.
        folders = std::make_unique<FolderManager>(settings);
        std::filesystem::create_directories(dir / "Camera");
        folders->add(AutoUploadFolder::make(dir / "Camera"));
        makeManager();
        queue({asset(sent)});
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_EQ(statusOf(sent), 4);
        // The token is revoked at the service: the next file is refused.
        standin.server().removeToken(token.key);
        queue({asset(refused)});
        ASSERT_TRUE(waitUntilIdle());
        mainQueue().runPending();
        ASSERT_EQ(statusOf(refused), 5);
        ASSERT_EQ(countNotes(UploadNotification::uploadingAuthError), 1u);
        // "Please sign in again to keep uploading." and its sign-out.
        users->logoutAfterRefusal();
        mainQueue().runPending();
    }

    void signInAgainAs(const std::string& user) {
        auto context = store->mainContext();
        UserRecordValues values;
        values.uri = std::string("/api/v2/user/") + user;
        values.username = user;
        auto row = UserEntity::createOrUpdate(values, *context);
        row->setAuthenticated(true);
        context->save();
        token = standin.issueToken();
        setToken(token);
        users->userDidSignIn(row->objectID());
        NotificationCenter::defaultCenter().post(UploadNotification::userLoggedIn);
        mainQueue().runPending();
    }

    std::vector<std::string> watched() const {
        std::vector<std::string> paths;
        for (const auto& folder : folders->folders()) paths.push_back(folder->url().string());
        return paths;
    }

    void TearDown() override {
        folders.reset();
        UploadManagerRoadTest::TearDown();
    }

    std::filesystem::path sent = writeFile("sent.jpg", "went before the refusal");
    std::filesystem::path refused = writeFile("refused.jpg", "refused with the token");
    std::shared_ptr<UserDefaults> settings;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::unique_ptr<FolderManager> folders;
};

TEST_P(RefusedSignInTest, TheSameAccountSigningInAgainKeepsItsWorkAndTheRefusedFileGoesOnce) {
    refuseAfterOneFileWent();
    // Signed out, the gallery still holds both rows, and the folder is watched.
    EXPECT_EQ(statusOf(sent), 4);
    EXPECT_EQ(statusOf(refused), 5);
    EXPECT_EQ(watched(), std::vector<std::string>{(dir / "Camera").string()});

    signInAgainAs(kUser);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(refused), 4);
    EXPECT_EQ(statusOf(sent), 4);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(refused)), 1);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(sent)), 1);
    EXPECT_EQ(countNotes(UploadNotification::uploadsCleared), 0u);
    EXPECT_EQ(watched(), std::vector<std::string>{(dir / "Camera").string()});
    // The next start finds the folder too.
    EXPECT_EQ(FolderManager(settings).folders().size(), 1u);
}

TEST_P(RefusedSignInTest, AnotherAccountSigningInStartsClean) {
    refuseAfterOneFileWent();
    signInAgainAs("bob");
    EXPECT_FALSE(row(sent));
    EXPECT_FALSE(row(refused));
    EXPECT_EQ(countNotes(UploadNotification::uploadsCleared), 1u);
    EXPECT_TRUE(watched().empty());
    EXPECT_TRUE(FolderManager(settings).folders().empty()) << "the next start finds no folder";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads->putsOf(md5HexDigest(refused)), 0);
}

INSTANTIATE_TEST_SUITE_P(HowTheAccountSignedIn, RefusedSignInTest,
                         ::testing::Values(SignedInBy::thisRun, SignedInBy::restoredAtStart),
                         [](const ::testing::TestParamInfo<SignedInBy>& info) {
                             return info.param == SignedInBy::thisRun ? "SignedInThisRun" : "RestoredAtStart";
                         });

TEST_F(UploadManagerRoadTest, SignOutDeletesGalleriesAndTheirRows) {
    const auto file = writeFile("mine.jpg", "mine");
    makeManager();
    queue({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut);
    EXPECT_FALSE(row(file));
    EXPECT_TRUE(manager->destinationAlbums().empty());
    std::lock_guard lock(notesMutex);
    auto cleared = std::find_if(notes.begin(), notes.end(),
                                [](const auto& note) { return note.name == UploadNotification::uploadsCleared; });
    ASSERT_NE(cleared, notes.end());
    EXPECT_FALSE(cleared->hasAlbums);
}

}  // namespace
}  // namespace tolvane

// The automatic-upload manager end to end: watched folder, media provider,
// object store, node creation, duplicate check and upload against the
// stand-in, under the real operation scheduler.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <cmath>
#include <thread>

#include <unistd.h>

#include <sqlite3.h>

#include "support/media_bytes.h"
#include "api/duplicates/detect_duplicate_file_operation.h"
#include "api/nodes/create_node_operation.h"
#include "autoupload/auto_upload_manager_fixture.h"
#include "autoupload/upload_scheduler.h"
#include "core/string_helpers.h"
#include "transport/upload/file_upload_operation.h"
#include "uploads/in_flight.h"

namespace tolvane {
namespace {

using test::AutoNote;

std::string numbered(int i) { return fmt::format("f{:02}.jpg", i); }

std::optional<std::string> header(const standin::ReceivedUpload& upload, const std::string& name) {
    for (const auto& [key, value] : upload.headers) {
        if (asciiLowercased(key) == asciiLowercased(name)) return value;
    }
    return std::nullopt;
}

class AutoUploadManagerEndToEnd : public test::AutoUploadManagerTest {
protected:
    std::optional<standin::AccountNode> childNamed(const std::string& parentUri, const std::string& name) {
        for (const auto& child : account->children(parentUri)) {
            if (child.name == name) return child;
        }
        return std::nullopt;
    }

    void changeFile(const std::filesystem::path& file, const std::string& content, std::chrono::seconds later) {
        const auto before = std::filesystem::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << test::mediaBytes(file, content);
        std::filesystem::last_write_time(file, before + later);
    }

    // What a change inside the watched folder tells the providers.
    void announceChange() {
        NotificationCenter::defaultCenter().post(
            FolderManagerNotification::folderChanged, folders.get(),
            UserInfo{{FolderManagerNotification::folderKey, folders->folders().front()}});
    }
};

TEST_F(AutoUploadManagerEndToEnd, TwentyFiveNewFilesGoUpTenAtATimeInListingOrderIntoTheMirroredGallery) {
    for (int i = 0; i < 25; ++i) writeFile(numbered(i), "content of " + numbered(i));
    start();
    ASSERT_TRUE(waitUntilIdle());

    std::vector<std::string> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(startedFiles(), expected);

    // The second batch starts only after the first one has ended, and so on.
    std::vector<std::string> sequence;
    {
        std::lock_guard lock(notesMutex);
        for (const auto& note : notes) {
            if (note.name == UploadNotification::autoUploadStarted) sequence.push_back("S");
            if (note.name == UploadNotification::autoUploadCompleted) sequence.push_back("C");
        }
    }
    std::vector<std::string> batches;
    for (std::size_t i = 0; i < sequence.size();) {
        std::size_t started = 0;
        while (i < sequence.size() && sequence[i] == "S") ++started, ++i;
        std::size_t completed = 0;
        while (i < sequence.size() && sequence[i] == "C") ++completed, ++i;
        batches.push_back(fmt::format("{}/{}", started, completed));
    }
    EXPECT_EQ(batches, (std::vector<std::string>{"10/10", "10/10", "5/5"}));

    // One private base folder, one gallery named after the watched folder.
    auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->type, "Folder");
    EXPECT_EQ(base->privacy, "Private");
    ASSERT_EQ(account->children(rootUri).size(), 1u);
    auto gallery = childNamed(base->uri, "Photos");
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->type, "Album");
    EXPECT_EQ(account->children(base->uri).size(), 1u);

    ASSERT_EQ(host->received().size(), 25u);
    for (const auto& upload : host->received()) {
        EXPECT_TRUE(upload.complete) << upload.filename;
        EXPECT_EQ(header(upload, "X-Tolv-NodeUri"), gallery->uri) << upload.filename;
        EXPECT_EQ(header(upload, "X-Tolv-UploadType"), "Auto") << upload.filename;
    }
    for (int i = 0; i < 25; ++i) {
        auto record = recordOf(watched / numbered(i));
        ASSERT_TRUE(record) << numbered(i);
        EXPECT_TRUE(record->isUploaded()) << numbered(i);
        EXPECT_TRUE(record->imageUri().has_value()) << numbered(i);
        EXPECT_TRUE(record->modificationDate().has_value()) << numbered(i);
    }
    // Progress entries go with their uploads.
    EXPECT_EQ(manager->inFlightProgressCount(), 0u);
    // One analytics event per batch with its size.
    std::vector<long long> queued;
    for (const auto& event : analytics->events) {
        if (event.action == "Auto Upload Media Queued") queued.push_back(event.value.value_or(-1));
    }
    EXPECT_EQ(queued, (std::vector<long long>{10, 10, 5}));
    EXPECT_FALSE(manager->hasRetryTimer());
    // Every uploaded image goes on to image analysis, by path.
    const auto handedOver = analysis->requests();
    ASSERT_EQ(handedOver.size(), 25u);
    std::set<std::filesystem::path> files;
    for (const auto& request : handedOver) {
        EXPECT_EQ(request.identifier, request.file.string());
        EXPECT_EQ(request.file.parent_path(), watched) << request.file;
        EXPECT_FALSE(request.imageURI.empty()) << request.file;
        files.insert(request.file);
    }
    EXPECT_EQ(files.size(), 25u);
}

TEST_F(AutoUploadManagerEndToEnd, AFileChangedAfterItsUploadReplacesTheServiceImage) {
    const auto file = writeFile("Trips/2024/Rome/a.jpg", "first version");
    start();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(host->received().size(), 1u);

    // Sub-folders become folders, the file's own folder the gallery.
    auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
    ASSERT_TRUE(base);
    auto photos = childNamed(base->uri, "Photos");
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->type, "Folder");
    auto trips = childNamed(photos->uri, "Trips");
    ASSERT_TRUE(trips);
    EXPECT_EQ(trips->type, "Folder");
    auto year = childNamed(trips->uri, "2024");
    ASSERT_TRUE(year);
    auto rome = childNamed(year->uri, "Rome");
    ASSERT_TRUE(rome);
    EXPECT_EQ(rome->type, "Album");

    auto record = recordOf(file);
    ASSERT_TRUE(record && record->imageUri());
    const std::string imageUri = *record->imageUri();

    changeFile(file, "second version", std::chrono::seconds(5));
    announceChange();
    ASSERT_TRUE(waitUntilIdle());

    ASSERT_EQ(host->received().size(), 2u);
    const auto replacement = host->received().back();
    EXPECT_EQ(header(replacement, "X-Tolv-ImageUri"), imageUri);
    EXPECT_FALSE(header(replacement, "X-Tolv-NodeUri"));
    record = recordOf(file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_EQ(record->errorCount(), 0);
    // The recorded date is the new version's, as a listing reads it.
    std::optional<WallTime> listed;
    for (const auto& asset : folders->folders().front()->contents()) {
        if (asset->url() == file) listed = asset->modificationDate();
    }
    ASSERT_TRUE(listed && record->modificationDate());
    EXPECT_LT(std::abs(std::chrono::duration<double>(*record->modificationDate() - *listed).count()), 1e-3);
    EXPECT_EQ(startedFiles(), (std::vector<std::string>{"a.jpg", "a.jpg"}));
}

TEST_F(AutoUploadManagerEndToEnd, AChangedFileWhoseImageIsUnknownGoesUpAsANewFile) {
    const auto file = writeFile("a.jpg", "first version");
    start();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(host->received().size(), 1u);
    const auto gallery = header(host->received().front(), "X-Tolv-NodeUri");
    ASSERT_TRUE(gallery);
    {
        auto record = recordOf(file);
        ASSERT_TRUE(record);
        record->setImageUri(std::nullopt);
        store->mainContext()->save();
    }

    changeFile(file, "second version", std::chrono::seconds(5));
    announceChange();
    ASSERT_TRUE(waitUntilIdle());

    // Not silently dropped: the new version went into the gallery.
    ASSERT_EQ(host->received().size(), 2u);
    EXPECT_EQ(header(host->received().back(), "X-Tolv-NodeUri"), gallery);
    auto record = recordOf(file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_TRUE(record->imageUri().has_value());
    EXPECT_EQ(notesNamed(UploadNotification::autoUploadStarted).size(), 2u);
}

TEST_F(AutoUploadManagerEndToEnd, AFileFailingFiveTimesIsNoLongerOfferedAndShowsTheError) {
    const auto bad = writeFile("bad.jpg", "refused");
    writeFile("good.jpg", "accepted");
    host->script("bad.jpg", standin::UploadScript::failWithCode(64));  // a terminal refusal
    start();

    for (int failures = 1; failures <= AutoUploadManager::maxRetries; ++failures) {
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                auto record = recordOf(bad);
                return record && record->errorCount() == failures && manager->runningFileCount() == 0 &&
                       manager->hasRetryTimer();
            },
            std::chrono::seconds(30)))
            << "failure " << failures;
        EXPECT_EQ(receivedCount("bad.jpg"), static_cast<std::size_t>(failures));
        // The wait after the failure: nothing is offered before it is over.
        process.clock.advance(AutoUploadMediaProvider::retryDelay(failures) - std::chrono::seconds(1));
        mainQueue().runPending();
        EXPECT_EQ(receivedCount("bad.jpg"), static_cast<std::size_t>(failures));
        process.clock.advance(std::chrono::seconds(1));
        mainQueue().runPending();
    }
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(manager->hasRetryTimer());
    EXPECT_EQ(receivedCount("bad.jpg"), 5u);
    EXPECT_EQ(receivedCount("good.jpg"), 1u);
    auto record = recordOf(bad);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->errorCount(), 5);
    EXPECT_FALSE(record->isUploaded());

    std::size_t failedCompletions = 0;
    for (const auto& note : notesNamed(UploadNotification::autoUploadCompleted)) {
        if (note.file == "bad.jpg") {
            EXPECT_TRUE(note.hasError);
            ++failedCompletions;
        }
    }
    EXPECT_EQ(failedCompletions, 5u);

    const auto status = manager->uploadStatus(std::make_shared<FileMediaAsset>(bad, FileType::image));
    EXPECT_EQ(status.kind, UploadStatus::Kind::fatalError);
    // Why it was given up: the service's answer to its last attempt.
    EXPECT_EQ(status.message, localized("uploaderror_remote_unknown_file_type"));

    // The user's retry offers it once more.
    host->script("bad.jpg", standin::UploadScript{});
    manager->retryAsset(std::make_shared<FileMediaAsset>(bad, FileType::image));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(receivedCount("bad.jpg"), 6u);
    EXPECT_TRUE(recordOf(bad)->isUploaded());
}

TEST_F(AutoUploadManagerEndToEnd, FilesFailingWithoutATerminalAnswerWaitWhileLaterFilesGoFirst) {
    for (int i = 0; i < 12; ++i) writeFile(numbered(i), "content of " + numbered(i));
    host->script(numbered(0), standin::UploadScript::resetConnection());
    host->script(numbered(1), standin::UploadScript::resetConnection());
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && manager->hasRetryTimer(); }, std::chrono::seconds(30)));

    // The second scan skipped the two failed files for the two never tried.
    auto started = startedFiles();
    ASSERT_EQ(started.size(), 12u);
    EXPECT_EQ(started[10], numbered(10));
    EXPECT_EQ(started[11], numbered(11));
    // A connection failure is not the file's fault: nothing is counted in
    // the record, and the file stays unfinished.
    auto record = recordOf(watched / numbered(0));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->errorCount(), 0);
    EXPECT_FALSE(record->isUploaded());

    host->script(numbered(0), standin::UploadScript{});
    host->script(numbered(1), standin::UploadScript{});
    // Their whole bodies went unanswered: they wait for a copy that may
    // still cross before they go again.
    process.clock.advance(std::max(AutoUploadMediaProvider::retryDelay(1),
                                   wholeBodyHold(std::nullopt) + std::chrono::seconds(1)));
    mainQueue().runPending();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(recordOf(watched / numbered(0))->isUploaded());
    EXPECT_TRUE(recordOf(watched / numbered(1))->isUploaded());
    EXPECT_EQ(startedFiles().size(), 14u);
}

TEST_F(AutoUploadManagerEndToEnd, ARefusedCredentialAtGalleryCreationIsReportedOnceOnTheMainThread) {
    for (int i = 0; i < 3; ++i) writeFile(numbered(i), "content of " + numbered(i));
    account->failNext(rootUri + "!children", standin::ScriptedFailure::status(401), std::nullopt, 3);
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return notesNamed(UploadNotification::autoUploadCompleted).size() == 3 && manager->runningFileCount() == 0; },
        std::chrono::seconds(30)));
    mainQueue().runPending();

    const auto refusals = notesNamed(UploadNotification::uploadingAuthError);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusals.front().onMainThread);
    EXPECT_TRUE(host->received().empty());
    for (int i = 0; i < 3; ++i) {
        auto record = recordOf(watched / numbered(i));
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->isUploaded());
        EXPECT_EQ(record->errorCount(), 0);
    }
    // The failed gallery creation counts as a failure for the waiting.
    for (const auto& note : notesNamed(UploadNotification::autoUploadCompleted)) EXPECT_TRUE(note.hasError);
}

// The service stops accepting the token while the folder's files wait for
// their gallery: one request meets the refusal, one notice goes out, and
// nothing more is tried, however long the files wait, until a new sign-in.
TEST_F(AutoUploadManagerEndToEnd, ARefusedSignInIsTriedOnceNotOncePerWaitingFile) {
    const int files = 3 * AutoUploadManager::batchSize;
    for (int i = 0; i < files; ++i) writeFile(numbered(i), "content of " + numbered(i));
    standin.server().removeToken(token.key);
    auto signedWithToken = [&] {
        std::size_t count = 0;
        const std::string signature = "oauth_token=\"" + token.key + "\"";
        for (const auto& request : standin.server().requests()) {
            count += request.header("Authorization").value_or("").find(signature) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    start();
    ASSERT_TRUE(waitUntilIdle());
    // Files wait for their retries as long as a person leaves the alert up.
    for (int round = 0; round < 6; ++round) {
        process.clock.advance(std::chrono::minutes(1));
        mainQueue().runPending();
        ASSERT_TRUE(waitUntilIdle());
    }
    EXPECT_EQ(signedWithToken(), 1u) << "the refused token was sent again";
    std::size_t creations = 0;  // the gallery's path made sure of: reads and creations below the root
    for (const auto& request : standin.server().requests()) creations += request.path.starts_with(rootUri) ? 1 : 0;
    EXPECT_EQ(creations, 1u);
    EXPECT_EQ(notesNamed(UploadNotification::uploadingAuthError).size(), 1u);
    EXPECT_TRUE(host->received().empty());

    // A new sign-in: the files go.
    token = standin.issueToken();
    account->signIn(token.key, kUser);
    // Every file's wait after its failed attempt is over by now.
    process.clock.advance(AutoUploadMediaProvider::retryDelay(AutoUploadManager::maxRetries));
    mainQueue().runPending();
    manager->requestScan();
    // On a busy machine, files whose chains waited on the refused creation
    // may report their failure only now, and wait their first retry delay
    // from now: time passes for them as it does for a person.
    const auto allSent = [&] {
        return host->received().size() == static_cast<std::size_t>(files) && manager->isIdle() &&
               manager->runningFileCount() == 0;
    };
    for (int round = 0; round < 4 && !allSent(); ++round) {
        if (mainQueue().runUntil(allSent, std::chrono::seconds(15))) break;
        process.clock.advance(AutoUploadMediaProvider::retryDelay(1));
        mainQueue().runPending();
    }
    ASSERT_TRUE(allSent())
        << host->received().size() << " received; idle " << manager->isIdle() << ", running "
        << manager->runningFileCount() << "; requests: " << [&] {
               std::string paths;
               for (const auto& request : standin.server().requests()) paths += request.path + " ";
               return paths;
           }();
}

// The store held the account as signed in at start (no sign-in during this
// run) when the service stopped taking its token: the alert's sign-out keeps
// the watched folder, and once the same account signs in again the refused
// file goes, once.
TEST_F(AutoUploadManagerEndToEnd, ARefusedSignInRestoredAtStartKeepsTheWatchedFolderForTheSameAccount) {
    writeFile("a.jpg", "refused with the token");
    standin.server().removeToken(token.key);
    start();
    ASSERT_TRUE(waitUntilIdle());
    mainQueue().runPending();
    ASSERT_EQ(notesNamed(UploadNotification::uploadingAuthError).size(), 1u);
    ASSERT_TRUE(host->received().empty());

    // "Please sign in again to keep uploading." and its sign-out.
    users->logoutAfterRefusal();
    mainQueue().runPending();
    ASSERT_EQ(folders->folders().size(), 1u) << "the sign-out removed the watched folder";
    EXPECT_EQ(FolderManager(defaults).folders().size(), 1u) << "the next start finds no watched folder";

    // The same account signs in again: its row stored and marked, a new token.
    token = standin.issueToken();
    account->signIn(token.key, kUser);
    auto context = store->mainContext();
    UserRecordValues user;
    user.uri = std::string("/api/v2/user/") + kUser;
    user.username = kUser;
    user.rootUri = rootUri;
    auto row = UserEntity::createOrUpdate(user, *context);
    row->setAuthenticated(true);
    context->save();
    users->userDidSignIn(row->objectID());
    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedIn);
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return receivedCount("a.jpg") == 1 && manager->isIdle() && manager->runningFileCount() == 0; },
        std::chrono::seconds(30)))
        << receivedCount("a.jpg") << " received";
    EXPECT_EQ(receivedCount("a.jpg"), 1u);
    EXPECT_EQ(folders->folders().size(), 1u);
}

TEST_F(AutoUploadManagerEndToEnd, APauseCancelsTheWorkAndItsEndScansAgain) {
    for (int i = 0; i < 3; ++i) writeFile(numbered(i), std::string(64 * 1024, static_cast<char>('a' + i)));
    for (int i = 0; i < 3; ++i) host->script(numbered(i), standin::UploadScript::stallAfterBytes(1024));
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(3, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(20)));
    const auto uploading = manager->workState(folders->folders().front());
    ASSERT_TRUE(uploading);
    EXPECT_EQ(uploading->kind, AutoUploadWorkState::Kind::uploading);
    EXPECT_EQ(uploading->total, 3);
    EXPECT_EQ(uploading->completed, 0);
    // The tile of a file in flight, as the folder's listing names it.
    const auto listing = folders->folders().front()->contents();
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(manager->uploadStatus(listing.front()).kind, UploadStatus::Kind::uploading);
    // Offered again while its upload runs: not queued a second time.
    EXPECT_FALSE(manager->queueAsset(listing.front(), manager->mediaProviders().front()));
    EXPECT_EQ(manager->runningFileCount(), 3u);
    manager->setPause(UploadPause::userRequested());
    // The stand-in holds the bodies until the cancelled transfers are over,
    // so none of them can still end as uploaded.
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningFileCount() == 0; }, std::chrono::seconds(30)));
    host->releaseStalled();
    // Cancelled: announced without an error, nothing recorded, no scan.
    const auto completed = notesNamed(UploadNotification::autoUploadCompleted);
    ASSERT_EQ(completed.size(), 3u);
    for (const auto& note : completed) EXPECT_FALSE(note.hasError);
    for (int i = 0; i < 3; ++i) {
        auto record = recordOf(watched / numbered(i));
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->isUploaded());
        EXPECT_EQ(record->errorCount(), 0);
    }
    EXPECT_EQ(startedFiles().size(), 3u);
    EXPECT_EQ(manager->workState(folders->folders().front())->kind, AutoUploadWorkState::Kind::paused);

    for (int i = 0; i < 3; ++i) host->script(numbered(i), standin::UploadScript{});
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    // Cut off mid-way, their copies might still land: they wait until none
    // can, and their duplicate checks would find one.
    EXPECT_EQ(startedFiles().size(), 3u);
    process.clock.advance(wholeBodyHold(std::nullopt) + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil([&] { return startedFiles().size() == 6u; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(startedFiles().size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(recordOf(watched / numbered(i))->isUploaded());
}

TEST_F(AutoUploadManagerEndToEnd, TheUploadScheduleReleasesTheManagersFirstPauseAndHoldsItAgain) {
    writeFile("a.jpg", "a");
    start(/*unpause=*/false);
    mainQueue().runPending();
    ASSERT_TRUE(manager->pause());
    EXPECT_TRUE(startedFiles().empty());

    std::optional<UploadPause> manualPause = UploadPause::userRequested();
    UploadScheduler scheduler(defaults, PauseControl{[&] { return manualPause; }, [&](auto pause) { manualPause = pause; }},
                              PauseControl{[&] { return manager->pause(); }, [&](auto pause) { manager->setPause(pause); }});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(receivedCount("a.jpg"), 1u);

    scheduler.setUserPaused(true);
    EXPECT_EQ(manager->pause(), UploadPause::userRequested());
    EXPECT_EQ(manager->workState(folders->folders().front())->kind, AutoUploadWorkState::Kind::paused);
}

TEST_F(AutoUploadManagerEndToEnd, SignOutForgetsTheRecordsTheProvidersAndThePrivacy) {
    const auto file = writeFile("a.jpg", "a");
    start();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(recordOf(file));
    ASSERT_TRUE(manager->privacyLevel());
    const auto folder = folders->folders().front();

    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut, nullptr);
    mainQueue().runPending();
    EXPECT_FALSE(recordOf(file));
    EXPECT_TRUE(manager->mediaProviders().empty());
    EXPECT_FALSE(manager->privacyLevel());
    // Nothing tracked: the folder has no state of its own any more.
    EXPECT_FALSE(manager->workState(folder));
}

TEST_F(AutoUploadManagerEndToEnd, GalleriesTakeThePrivacyOfTheStoredBaseFolderOnceTheAccountIsLoaded) {
    writeFile("a.jpg", "a");
    auto context = store->mainContext();
    auto root = URIEntity::fetchOrCreate<Folder>(rootUri, false, *context);
    ASSERT_TRUE(root);
    context->deleteObject(root);
    // A folder left without a parent, with a public base folder of its own:
    // never the account's root, so never where the privacy comes from.
    auto stray = URIEntity::fetchOrCreate<Folder>(rootUri + "-stray", true, *context);
    stray->setName("left over");
    auto strayBase = URIEntity::fetchOrCreate<Folder>(rootUri + "-stray-base", true, *context);
    strayBase->setName(AutoUploadManager::baseFolderName);
    strayBase->setRawPrivacyLevel(0);
    strayBase->setParent(stray);
    context->save();

    start();
    mainQueue().runPending();
    // No account root stored yet: no level, no scan.
    EXPECT_FALSE(manager->privacyLevel());
    EXPECT_TRUE(startedFiles().empty());

    root = URIEntity::fetchOrCreate<Folder>(rootUri, true, *context);
    root->setName("ann");
    auto base = URIEntity::fetchOrCreate<Folder>(rootUri + "-base", true, *context);
    base->setName(AutoUploadManager::baseFolderName);
    base->setRawPrivacyLevel(1);
    base->setParent(root);
    context->save();
    NotificationCenter::defaultCenter().post("AuthenticatedUserManager.userDataRefresh", nullptr);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(manager->privacyLevel(), NodePrivacyLevel::unlisted);
    auto created = childNamed(rootUri, AutoUploadManager::baseFolderName);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->privacy, "Unlisted");
    auto gallery = childNamed(created->uri, "Photos");
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->privacy, "Unlisted");
    EXPECT_EQ(receivedCount("a.jpg"), 1u);
}

TEST_F(AutoUploadManagerEndToEnd, WithoutANetworkTheQueuedFilesWaitAndGoWhenItReturns) {
    for (int i = 0; i < 2; ++i) writeFile(numbered(i), "content of " + numbered(i));
    reachability->setConnection(ReachabilityConnection::unavailable);
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return startedFiles().size() == 2; }, std::chrono::seconds(10)));
    auto state = manager->workState(folders->folders().front());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::waiting);
    EXPECT_EQ(state->total, 2);
    EXPECT_FALSE(manager->isIdle());
    EXPECT_TRUE(host->received().empty());
    // Manual uploads waiting in the same scheduler go before these.
    const auto held = network->operationsWithIdentifiers(
        {CreateNodeOperation::kIdentifier, DetectDuplicateFileOperation::kIdentifier, FileUploadOperation::kIdentifier});
    // One gallery creation for both files (they share the folder's gallery),
    // then a check and an upload each.
    EXPECT_EQ(held.size(), 5u);
    for (const auto& operation : held) EXPECT_EQ(operation->queuePriority(), Operation::lowQueuePriority);

    reachability->setConnection(ReachabilityConnection::wifi);
    network->processWaitingOperations();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(host->received().size(), 2u);
    // The provider counts completions on its own queue.
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            state = manager->workState(folders->folders().front());
            // A scan's state carries the counts too: wait for rest.
            return state && state->completed == 2 && manager->isIdle();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::idle);
    EXPECT_EQ(state->completed, 2);
    EXPECT_DOUBLE_EQ(state->estimatedProgress, 1.0);
}

TEST_F(AutoUploadManagerEndToEnd, CellularConnectionsHoldNewScansUnlessAllowed) {
    writeFile("a.jpg", "a");
    reachability->setConnection(ReachabilityConnection::cellular);
    start();
    mainQueue().runPending();
    EXPECT_FALSE(manager->isIdle());
    EXPECT_EQ(manager->workState(folders->folders().front())->kind, AutoUploadWorkState::Kind::needsWifi);
    EXPECT_TRUE(startedFiles().empty());

    defaults->set(AutoUploadManager::allowCellularKey, true);
    manager->requestScan();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(receivedCount("a.jpg"), 1u);
}

TEST_F(AutoUploadManagerEndToEnd, AFileWithoutAGalleryPathWaitsWithoutAnnouncingAStartAndIsNotGivenUp) {
    writeFile("a.jpg", "a");
    start();
    ASSERT_TRUE(waitUntilIdle());
    {
        std::lock_guard lock(notesMutex);
        notes.clear();
    }
    // A file the folder does not hold (its folder was moved meanwhile).
    const auto stray = dir.path() / "Elsewhere" / "b.jpg";
    std::filesystem::create_directories(stray.parent_path());
    std::ofstream(stray) << "b";
    auto asset = std::make_shared<FileMediaAsset>(stray, FileType::image);
    EXPECT_FALSE(manager->queueAsset(asset, manager->mediaProviders().front()));
    mainQueue().runPending();
    EXPECT_TRUE(notesNamed(UploadNotification::autoUploadStarted).empty());
    EXPECT_EQ(manager->runningFileCount(), 0u);
    auto record = recordOf(stray);
    EXPECT_TRUE(!record || record->errorCount() == 0);
    EXPECT_EQ(manager->uploadStatus(asset).kind, UploadStatus::Kind::queued);
}

TEST_F(AutoUploadManagerEndToEnd, FilesListedBeforeTheirFolderWasRenamedWaitAndGoUpWhenItIsRenamedBack) {
    for (int i = 0; i < 3; ++i) writeFile(numbered(i), "content of " + numbered(i));
    start();
    // The scan lists the folder; its batch waits for the main queue.
    const auto folder = folders->folders().front();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager->workState(folder)->kind == AutoUploadWorkState::Kind::scanning &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_NE(manager->workState(folder)->kind, AutoUploadWorkState::Kind::scanning);
    const auto renamed = dir.path() / "Holiday";
    std::filesystem::rename(watched, renamed);
    folder->presentedItemDidMove(renamed);

    ASSERT_TRUE(waitUntilIdle());
    // The batch named files that are no longer inside the folder: never
    // announced, not given up, and the next scan at once found them by
    // their new paths.
    for (int i = 0; i < 3; ++i) {
        auto old = recordOf(watched / numbered(i));
        EXPECT_TRUE(!old || old->errorCount() == 0) << numbered(i);
        auto moved = recordOf(renamed / numbered(i));
        ASSERT_TRUE(moved) << numbered(i);
        EXPECT_TRUE(moved->isUploaded());
    }
    EXPECT_EQ(startedFiles().size(), 3u);
    EXPECT_EQ(host->received().size(), 3u);
    auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
    ASSERT_TRUE(base);
    EXPECT_TRUE(childNamed(base->uri, "Holiday"));

    // Renamed back: the files at the first paths go up after their wait.
    std::filesystem::rename(renamed, watched);
    folder->presentedItemDidMove(watched);
    announceChange();
    ASSERT_TRUE(waitUntilIdle());
    process.clock.advance(AutoUploadMediaProvider::retryDelay(1));
    mainQueue().runPending();
    ASSERT_TRUE(waitUntilIdle());
    for (int i = 0; i < 3; ++i) {
        auto back = recordOf(watched / numbered(i));
        ASSERT_TRUE(back) << numbered(i);
        EXPECT_TRUE(back->isUploaded()) << numbered(i);
    }
    EXPECT_EQ(host->received().size(), 6u);
}

TEST_F(AutoUploadManagerEndToEnd, AReportStillOnItsWayAtSignOutChangesNoRecordOfTheNextAccount) {
    const auto file = writeFile("a.jpg", "a");
    reachability->setConnection(ReachabilityConnection::unavailable);
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return startedFiles().size() == 1; }, std::chrono::seconds(10)));
    // Marks the moment the upload's end was handed to the main queue.
    auto held = network->operationsWithIdentifier(FileUploadOperation::kIdentifier);
    ASSERT_EQ(held.size(), 1u);
    auto upload = held.front();
    auto reported = std::make_shared<std::atomic<bool>>(false);
    auto original = upload->completionBlock();
    ASSERT_TRUE(original);
    upload->setCompletionBlock([original, reported] {
        original();
        *reported = true;
    });
    reachability->setConnection(ReachabilityConnection::wifi);
    network->processWaitingOperations();
    // Its check's end marks the record on the main queue; from then on the
    // upload goes without it.
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(file);
            return record && record->inFlightSince();
        },
        std::chrono::seconds(10)));
    // The main queue does not run: the report waits there, as it would
    // behind other work when the user signs out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*reported && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(*reported);
    ASSERT_EQ(receivedCount("a.jpg"), 1u);

    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut, nullptr);
    EXPECT_FALSE(recordOf(file));
    mainQueue().runPending();
    EXPECT_FALSE(recordOf(file)) << "the report of the account that left made a record again";
    EXPECT_EQ(manager->runningFileCount(), 0u);
    EXPECT_TRUE(notesNamed(UploadNotification::autoUploadCompleted).empty());
}

TEST_F(AutoUploadManagerEndToEnd, FilesWhoseNamesCannotBeSentAreGivenUpAtOnce) {
    const auto lineBreak = writeFile("line\nbreak.jpg", "a");
    const auto notUtf8 = writeFile("caf\xe9.jpg", "b");
    writeFile("good.jpg", "c");
    start();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(receivedCount("good.jpg"), 1u);
    EXPECT_EQ(host->received().size(), 1u);
    EXPECT_EQ(startedFiles(), std::vector<std::string>{"good.jpg"}) << "no gallery or duplicate check for them";
    for (const auto& file : {lineBreak, notUtf8}) {
        auto record = recordOf(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->errorCount(), AutoUploadManager::maxRetries);
        EXPECT_EQ(manager->uploadStatus(std::make_shared<FileMediaAsset>(file, FileType::image)).kind,
                  UploadStatus::Kind::fatalError);
    }
    // Nothing waits to be tried again.
    EXPECT_FALSE(manager->hasRetryTimer());
    EXPECT_EQ(notesNamed(UploadNotification::autoUploadCompleted).size(), 1u);
}

TEST_F(AutoUploadManagerEndToEnd, AnUnreadableFileIsCountedAsFailedUntilItIsGivenUp) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file, so none can be made unreadable here";
    const auto locked = writeFile("locked.jpg", "secret");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    start();
    for (int failures = 1; failures <= AutoUploadManager::maxRetries; ++failures) {
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                auto record = recordOf(locked);
                return record && record->errorCount() == failures && manager->runningFileCount() == 0;
            },
            std::chrono::seconds(30)))
            << "failure " << failures;
        process.clock.advance(AutoUploadMediaProvider::retryDelay(failures));
        mainQueue().runPending();
    }
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(manager->hasRetryTimer());
    EXPECT_EQ(recordOf(locked)->errorCount(), AutoUploadManager::maxRetries);
    EXPECT_EQ(receivedCount("locked.jpg"), 0u);
}

TEST_F(AutoUploadManagerEndToEnd, AFileWhoseContentIsRefusedIsGivenUpAtOnceAndSaysWhy) {
    writeFile("a.jpg", "a");
    const auto key = watched / "x.jpg";
    std::ofstream(key, std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const auto empty = watched / "empty.png";
    std::ofstream(empty, std::ios::binary).flush();
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto keyRecord = recordOf(key);
            auto emptyRecord = recordOf(empty);
            return receivedCount("a.jpg") == 1 && keyRecord && keyRecord->errorCount() > 0 && emptyRecord &&
                   emptyRecord->errorCount() > 0 && manager->runningFileCount() == 0;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    const std::pair<std::filesystem::path, const char*> refused[] = {{key, "upload_file_not_its_kind"},
                                                                      {empty, "upload_file_empty"}};
    for (const auto& [file, reason] : refused) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(recordOf(file)->errorCount(), AutoUploadManager::maxRetries) << "given up at once";
        const auto status = manager->uploadStatus(std::make_shared<FileMediaAsset>(file, FileType::image));
        EXPECT_EQ(status.kind, UploadStatus::Kind::fatalError);
        EXPECT_EQ(status.message, localized(reason));
        EXPECT_EQ(receivedCount(file.filename().string()), 0u);
    }
    // The folder's bar counts the refused files apart, never among the uploaded.
    const auto& provider = manager->mediaProviders().front();
    provider->recount();  // lists the folder in the background, then counts on the provider's queue
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            provider->waitForQueue();
            return provider->completedMediaCount() + provider->givenUpMediaCount() == 3;
        },
        std::chrono::seconds(30)));
    const auto state = manager->workState(provider->folder());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::idle);
    EXPECT_EQ(state->completed, 1) << "a.jpg only";
    EXPECT_EQ(state->total, 3);
    EXPECT_EQ(state->givenUp, 2);
}

TEST_F(AutoUploadManagerEndToEnd, AFolderWhoseVolumeIsAttachedAfterStartUpIsUploadedThen) {
    writeFile("a.jpg", "a");
    auto folder = AutoUploadFolder::make(watched);
    folder->setError(FolderError::notAttached());  // the card is not in yet
    folders->add(folder);
    manager = AutoUploadManager::create(
        {nullptr, analytics, std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true)}, container);
    manager->configureMediaProviders();
    manager->setPause(std::nullopt);
    mainQueue().runPending();
    EXPECT_TRUE(manager->mediaProviders().empty());

    // What the folder does when the mount table shows its volume again.
    folder->setError(std::nullopt);
    folders->volumeMounted(folder);
    ASSERT_EQ(manager->mediaProviders().size(), 1u);
    ASSERT_TRUE(mainQueue().runUntil([&] { return receivedCount("a.jpg") == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(manager->mediaProviders().size(), 1u);
}

TEST_F(AutoUploadManagerEndToEnd, AStoreThatCannotBeReadDegradesTheFileStatusInsteadOfStopping) {
    const auto file = writeFile("a.jpg", "a");
    start();
    ASSERT_TRUE(waitUntilIdle());
    manager->setPause(UploadPause::userRequested());
    // Another process damages the store under the running application.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store->storeURL().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE AutoUploadMediaEntity", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const auto status = manager->uploadStatus(std::make_shared<FileMediaAsset>(file, FileType::image));
    EXPECT_EQ(status.kind, UploadStatus::Kind::paused);
}

}  // namespace
}  // namespace tolvane

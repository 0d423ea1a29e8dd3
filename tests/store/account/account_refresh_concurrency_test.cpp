// The signed-in user's data refresh against the stand-in's account tree,
// into a real store: paging, unreadable pages, the stale pass, sign-out
// during a walk, a second account, permissions and presets, and the memory
// of the replies given back once the refresh is over.
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "api/presets/gallery_preset.h"
#include "api/tq_api_stored_token.h"
#include "core/logging/log_system.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/quiet_memory_return.h"
#include "standin/routes_account.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/bounded_reply_wait.h"
#include "store/account/site_fetcher.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/records/read_requests.h"
#include "account_refresh_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

using test::AccountRefreshTest;

// Each case is one folder, the number of galleries placed in it, and the "start" values its page
// requests must carry. Pages hold 200 and starts are 1-based, so 0 or 200 children need one
// request at 1, and 201 need a second at 1 + 200 = 201.
TEST_F(AccountRefreshTest, ChildrenAreReadInPagesOf200AndAllStored) {
    struct Case {
        const char* name;
        int children;
        std::vector<std::string> starts;
    };
    const std::vector<Case> cases{
        {"Empty", 0, {"1"}},
        {"Exactly200", 200, {"1"}},
        {"Over200", 201, {"1", "201"}},
    };
    std::map<std::string, std::string> folders;
    for (const auto& c : cases) {
        folders[c.name] = area->addNode(rootUri, c.name, "Folder");
        area->addNodes(folders[c.name], std::string(c.name) + " day ", "Album", c.children);
    }
    // A gallery with 3 images, whose highlight image is checked below, and a page node, which the
    // folder count of 4 shows is never stored as a folder.
    area->addNode(rootUri, "Beach", "Album", 3);
    area->addNode(rootUri, "About", "Page");

    // refresh() gives back an empty optional when the refresh succeeds, so ASSERT_FALSE means it
    // ended without error.
    ASSERT_FALSE(refresh());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> starts;
        // Every request for this folder's children must ask for 200, and the starts collected in
        // order must match the case's list exactly.
        for (const auto& request : pageRequests(folders[c.name])) {
            starts.push_back(request.queryParameters().at("start"));
            EXPECT_EQ(request.queryParameters().at("count"), "200");
        }
        EXPECT_EQ(starts, c.starts);
    }
    // 0 + 200 + 201 galleries from the three folders, plus the one "Beach" gallery, gives 402.
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 200u + 201u + 1u);
    EXPECT_EQ(storedURIs<Folder>().size(), 4u);  // the root and three folders; no page
    EXPECT_TRUE(area->badConfigs().empty());
    EXPECT_FALSE(users->isFetching());

    // Each gallery sits under its folder; the gallery with images came with
    // its highlight image's small size.
    auto context = manager().newPrivateContext();
    // performAndWait runs the block on the private context and returns once it is done; a failed
    // ASSERT inside ends only the block.
    context->performAndWait([&] {
        const auto over = URIEntity::fetchOrCreate<Folder>(folders["Over200"], false, *context);
        ASSERT_TRUE(over);
        EXPECT_EQ(over->galleries().size(), 201u);
        EXPECT_EQ(over->parent()->uri(), rootUri);
        FetchRequest request(UploadAlbumEntity::entityDescription());
        request.whereText(UploadAlbumEntity::Attribute::name, "Beach");
        const auto beach = context->fetch<UploadAlbumEntity>(request);
        ASSERT_EQ(beach.size(), 1u);
        ASSERT_TRUE(beach.front()->highlightImageUrl());
        EXPECT_TRUE(beach.front()->highlightImageUrl()->ends_with(".jpg"));
    });
}

// The first refresh stores all 201 galleries over two pages; the "New" root gallery is added
// afterwards so every failing case can show that nothing of its run was saved.
TEST_F(AccountRefreshTest, AnUnreadableRootOrPageSavesNothingAndDeletesNothing) {
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 201);
    ASSERT_FALSE(refresh());
    const auto galleriesBefore = storedURIs<UploadAlbumEntity>();
    ASSERT_EQ(galleriesBefore.size(), 201u);
    area->addNode(rootUri, "New", "Album");

    // start picks which page of a paged request fails; the root cases leave it unset.
    struct Case {
        const char* what;
        std::string path;
        standin::ScriptedFailure failure;
        std::optional<int> start;
    };
    const std::vector<Case> cases{
        {"second page: error reply", trips + "!children", standin::ScriptedFailure::status(500), 201},
        {"second page: another code", trips + "!children", standin::ScriptedFailure::codeInBody(404), 201},
        {"second page: malformed JSON", trips + "!children", standin::ScriptedFailure::malformedJSON(), 201},
        {"second page: connection reset", trips + "!children", standin::ScriptedFailure::reset(), 201},
        {"root: another code", rootUri, standin::ScriptedFailure::codeInBody(500), std::nullopt},
        {"root: error reply", rootUri, standin::ScriptedFailure::status(404), std::nullopt},
    };
    // failNext arms one failure for the next matching request only, which is why the healthy
    // refresh after the loop succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        area->failNext(c.path, c.failure, c.start);
        const auto failure = refresh();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->source(), UserDataRefreshError::Source::user);
        EXPECT_EQ(failure->userError(), UserManagerError::unknown);
        // Failing Trips' second page must not make "Day 201", seen only on that page, look stale
        // and be deleted.
        EXPECT_EQ(storedURIs<UploadAlbumEntity>(), galleriesBefore);  // "New" not saved, Day 201 not deleted
    }
    // Healthy again: "New" arrives.
    ASSERT_FALSE(refresh());
    // The 201 galleries kept through the failures plus "New" gives 202.
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 202u);
}

// A page's store work runs behind the walk: its failure still comes back
// from the walk, as the store's error, and the next walk starts afresh.
TEST_F(AccountRefreshTest, TheWalkReportsTheStoreFailureOfAPageItHandedOn) {
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 3);
    auto scratch = manager().newPrivateContext("scratch");
    // The fetcher writes into its own scratch context rather than the store's main one;
    // loadExisting comes before any fetch.
    SiteFetcher fetcher(userID, scratch, queue);
    fetcher.loadExisting();
    sql(R"(ALTER TABLE "UploadAlbumEntity" RENAME TO "GalleriesAway")");
    std::optional<UserDataRefreshError> failure;
    try {
        fetcher.fetchChildren(trips);
    } catch (const UserDataRefreshError& error) {
        failure = error;
    }
    // The table is restored before any ASSERT, so a failing check cannot leave the database broken
    // for the next test.
    sql(R"(ALTER TABLE "GalleriesAway" RENAME TO "UploadAlbumEntity")");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->source(), UserDataRefreshError::Source::store);

    // The same fetcher walks the folder again and its scratch context then holds all three
    // galleries, so the failed walk left nothing that blocks the next one.
    fetcher.fetchChildren(trips);
    scratch->performAndWait(
        [&] { EXPECT_EQ(scratch->count(FetchRequest(UploadAlbumEntity::entityDescription())), 3u); });
}

// The walk stores each page while it reads the next: a store that fails
// behind it still ends the refresh with the store's error, and nothing of
// the run is saved.
TEST_F(AccountRefreshTest, AStoreFailureWhileTheWalkReadsOnSavesNothing) {
    // Two folders: Trips needs two pages and Later comes after it, so Later's page is the last one
    // out; 201 + 2 = 203 galleries are stored first.
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 201);
    const std::string later = area->addNode(rootUri, "Later", "Folder");
    area->addNodes(later, "Evening ", "Album", 2);
    ASSERT_FALSE(refresh());
    const auto galleriesBefore = storedURIs<UploadAlbumEntity>();
    ASSERT_EQ(galleriesBefore.size(), 203u);
    // One new gallery under each folder, so both a page read before the failure and the failing
    // page have something to save.
    area->addNode(later, "New", "Album");
    area->addNode(trips, "Newer", "Album");

    // The galleries' table goes away while the last folder's page is out;
    // storing that page (which looks up "New") then fails.
    standin.server().setFault(later + "!children", standin::Fault::holdUntilReleased());
    std::promise<std::optional<UserDataRefreshError>> ended;
    users->refreshUserData([&](std::optional<UserDataRefreshError> failure) { ended.set_value(std::move(failure)); });
    ASSERT_TRUE(standin.server().waitForHeld(1));
    sql(R"(ALTER TABLE "UploadAlbumEntity" RENAME TO "GalleriesAway")");
    standin.server().clearFaults();
    standin.server().releaseHeld();
    // The completion fills the promise; waiting at most 30 s turns a hang into a failure instead
    // of a stuck test.
    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const auto failure = result.get();
    sql(R"(ALTER TABLE "GalleriesAway" RENAME TO "UploadAlbumEntity")");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->source(), UserDataRefreshError::Source::store);
    // The store's error text names the missing table.
    EXPECT_NE(std::string(failure->what()).find("UploadAlbumEntity"), std::string::npos) << failure->what();
    // "Newer" was on a page read before the failure and still is not saved: the whole run is saved
    // or none of it.
    EXPECT_EQ(storedURIs<UploadAlbumEntity>(), galleriesBefore);  // neither "New" nor "Newer"

    ASSERT_FALSE(refresh());
    // 203 + "New" + "Newer" = 205 once the table is back.
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 205u);
}

// Two root galleries, a folder holding one gallery, and a folder holding only a sub-folder, each
// made stale below by hiding it.
TEST_F(AccountRefreshTest, StaleGalleriesGoWhenEmptyAndStayMarkedWithUploadsUntilTheyReturn) {
    const std::string empty = area->addNode(rootUri, "Empty", "Album");
    const std::string kept = area->addNode(rootUri, "Kept", "Album");
    const std::string oldFolder = area->addNode(rootUri, "Old", "Folder");
    const std::string inOld = area->addNode(oldFolder, "Inside", "Album");
    const std::string bare = area->addNode(rootUri, "Bare", "Folder");
    area->addNode(bare, "Sub", "Folder");
    ASSERT_FALSE(refresh());
    {
        auto context = manager().mainContext();
        // An upload tied to "Kept" is what later keeps that gallery in the store once it is stale.
        auto upload = UploadEntity::findOrCreate("/home/jo/Pictures/a.jpg", kept, *context);
        ASSERT_TRUE(upload);
        context->save();
    }
    for (const auto& uri : {empty, kept, oldFolder, bare}) area->setHidden(uri, true);
    ASSERT_FALSE(refresh());

    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        EXPECT_FALSE(URIEntity::fetchOrCreate<UploadAlbumEntity>(empty, false, *context));
        EXPECT_FALSE(URIEntity::fetchOrCreate<UploadAlbumEntity>(inOld, false, *context));
        EXPECT_FALSE(URIEntity::fetchOrCreate<Folder>(oldFolder, false, *context));  // its only gallery went first
        EXPECT_FALSE(URIEntity::fetchOrCreate<Folder>(bare, false, *context));       // sub-folders play no part
        // The stale gallery with an upload survives, marked as deleted on the site, with its
        // upload still attached.
        const auto marked = URIEntity::fetchOrCreate<UploadAlbumEntity>(kept, false, *context);
        ASSERT_TRUE(marked);
        EXPECT_TRUE(marked->deletedExternally());
        EXPECT_EQ(marked->uploads().size(), 1u);
        const auto root = URIEntity::fetchOrCreate<Folder>(rootUri, false, *context);
        ASSERT_TRUE(root);  // the root is never stale
        EXPECT_FALSE(root->deletedExternally());
    });

    // The gallery comes back on the site: stored again, no longer marked.
    area->setHidden(kept, false);
    // Unhidden, "Kept" appears in the walk again and the refresh clears its mark.
    ASSERT_FALSE(refresh());
    auto later = manager().newPrivateContext();
    later->performAndWait([&] {
        const auto back = URIEntity::fetchOrCreate<UploadAlbumEntity>(kept, false, *later);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->deletedExternally());
    });
}

// Two folders, so the sign-out can fall while the last page or a middle page is out.
TEST_F(AccountRefreshTest, SigningOutDuringTheWalkSavesNothing) {
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 3);
    const std::string later = area->addNode(rootUri, "Later", "Folder");
    area->addNodes(later, "Evening ", "Album", 2);
    int refreshes = 0;
    // Counts the refresh notifications posted for this user manager across each case.
    center.addObserver(kUserDataRefreshNotification, users.get(), nullptr, [&](const Notification&) { ++refreshes; });

    struct Case {
        const char* what;
        std::string heldPath;
    };
    // Signed out while the last page is out (the walk then ends normally),
    // and while a page is out that has folders after it (the next request
    // goes without a token and is refused).
    const std::vector<Case> cases{{"last page", later + "!children"}, {"middle page", trips + "!children"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refreshes = 0;
        // Each case signs in afresh, since the previous case signed out.
        signInThroughService();
        standin.server().setFault(c.heldPath, standin::Fault::holdUntilReleased());
        std::promise<std::optional<UserDataRefreshError>> ended;
        users->refreshUserData(
            [&](std::optional<UserDataRefreshError> failure) { ended.set_value(std::move(failure)); });
        ASSERT_TRUE(standin.server().waitForHeld(1));
        // The sign-out happens while the page request is held, so the walk is still running when
        // the user changes.
        EXPECT_TRUE(users->logout());  // on the main thread, as the preferences do
        standin.server().clearFaults();
        standin.server().releaseHeld();
        auto result = ended.get_future();
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        // The refresh reports no error, yet the checks below show it discarded everything it read.
        EXPECT_FALSE(result.get());
        // Lets main-queue work, such as the posting of the notification, run before the checks.
        mainQueue().runPending();
        EXPECT_TRUE(storedURIs<UploadAlbumEntity>().empty());
        EXPECT_TRUE(storedURIs<Folder>().empty());
        EXPECT_TRUE(storedURIs<UserEntity>().empty());
        // Exactly one refresh notification per case, even though the run was discarded.
        EXPECT_EQ(refreshes, 1);
        // The token source is put back to the first account's token, under its mutex, so the next
        // case can sign in again.
        std::lock_guard lock(tokenMutex);
        currentToken = joToken;
    }
    // The discard message is checked only when the log can be read: once per case, two in all.
    if (logIsReadable()) {
        const auto lines = logged(LogLevel::debug, LogSystem::node);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "User changed during fetch, discarding context."), 2);
    }
}

TEST_F(AccountRefreshTest, ASecondAccountIsTheOnlySignedInUserAndItsRootIsTheRoot) {
    // The first account's gallery is stored before the second account signs in.
    area->addNode(rootUri, "Jo's gallery", "Album");
    ASSERT_FALSE(refresh());
    // jo's sign-out could not be saved (the row stays marked); kim signs in.
    const auto kimToken = standin.issueToken();
    standin::AccountUser kim;
    kim.nickName = "kim";
    const std::string kimRoot = area->addAccount(kimToken.key, kim);
    area->addNode(kimRoot, "Kim's gallery", "Album");
    {
        std::lock_guard lock(tokenMutex);
        currentToken = kimToken;
    }
    // signInThroughService gives back the object ID of the user it signed in, compared below with
    // the manager's current user.
    const ObjectID kimID = signInThroughService();

    auto context = manager().newPrivateContext();
    // Only users still flagged as authenticated are fetched; the single name shows that signing in
    // the second account cleared the flag on the first.
    const auto marked = context->performAndWait([&] {
        FetchRequest request(UserEntity::entityDescription());
        request.whereBool(UserEntity::Attribute::authenticated, true);
        std::vector<std::string> names;
        for (const auto& user : context->fetch<UserEntity>(request)) names.push_back(user->username());
        return names;
    });
    EXPECT_EQ(marked, std::vector<std::string>{"kim"});
    ASSERT_EQ(users->currentUserObjectID(), kimID);
    ASSERT_FALSE(refresh());
    // jo's tree was stale for kim's account and went; kim's root is the root.
    const auto roots = users->rootFolderObjectIDs();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(context->performAndWait([&] { return context->existing<Folder>(roots.front())->uri(); }), kimRoot);
    // Only the second account's gallery remains.
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 1u);
}

TEST_F(AccountRefreshTest, PermissionsAndPresetsAreStoredWithTheTree) {
    // presets are the account's own presets, systemPreset the built-in one; neither account preset
    // is marked default here.
    presets = {GalleryPreset("/api/v2/albumtemplate/t1", "Family")};
    systemPreset = GalleryPreset("/api/v2/albumtemplate/system", "Default");
    systemPreset->privacy = NodePrivacyLevel::public_;
    ASSERT_FALSE(refresh());
    // Presets and limits were each asked once, for the signed-in user only.
    EXPECT_EQ(presetUsers, std::vector<std::string>{"jo"});
    EXPECT_EQ(limits->asked, std::vector<std::string>{"jo"});
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        const auto user = context->existing<UserEntity>(userID);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->identityID(), "identity-1");
        const auto rows = context->fetch<GalleryPresetEntity>(FetchRequest(GalleryPresetEntity::entityDescription()));
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            // With no account preset marked default, only the built-in row is the default.
            EXPECT_EQ(row->isDefault(), row->uri() == "/api/v2/albumtemplate/system") << row->uri();
        }
    });

    // A preset no longer offered goes.
    presets.clear();
    ASSERT_FALSE(refresh());
    // Clearing the account's presets deletes "Family"; the built-in preset stays.
    EXPECT_EQ(storedURIs<GalleryPresetEntity>(), std::set<std::string>{"/api/v2/albumtemplate/system"});

    // A failing load, or a permissions reply that is not 200, saves nothing.
    presets = {GalleryPreset("/api/v2/albumtemplate/t2", "Friends")};
    // A preset load that fails ends the refresh with the presets' error.
    presetFailure = GalleryPresetError::remoteError;
    auto failed = refresh();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->source(), UserDataRefreshError::Source::presets);
    EXPECT_EQ(failed->presetError(), GalleryPresetError::remoteError);
    presetFailure.reset();
    // A permissions reply whose body code is 201 rather than 200 fails as an API error.
    area->failNext("/api/v2/permissions", standin::ScriptedFailure::codeInBody(201));
    failed = refresh();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->userError(), UserManagerError::apiError);
    // Neither failed refresh stored "Friends".
    EXPECT_EQ(storedURIs<GalleryPresetEntity>(), std::set<std::string>{"/api/v2/albumtemplate/system"});
    EXPECT_TRUE(users->isFetching()) << "a refresh that failed leaves the flag set";
}

TEST_F(AccountRefreshTest, AnAccountDefaultPresetLeavesTheBuiltInOneAsTheServiceGaveIt) {
    GalleryPreset family("/api/v2/albumtemplate/t1", "Family");
    family.isDefault = true;
    presets = {family};
    systemPreset = GalleryPreset("/api/v2/albumtemplate/system", "Default");
    ASSERT_FALSE(refresh());
    auto context = manager().newPrivateContext();
    context->performAndWait([&] {
        const auto rows = context->fetch<GalleryPresetEntity>(FetchRequest(GalleryPresetEntity::entityDescription()));
        ASSERT_EQ(rows.size(), 2u);
        // The account's default preset is the only default row, so the built-in one is not forced
        // to default.
        for (const auto& row : rows) EXPECT_EQ(row->isDefault(), row->uri() == family.uri()) << row->uri();
    });
}

TEST_F(AccountRefreshTest, ARefreshThatEndsEitherWayGivesItsMemoryBackOnceQuiet) {
    // 450 galleries at 200 per page read as 200 + 200 + 50: three pages.
    area->addNodes(rootUri, "Gallery ", "Album", 450);  // three pages of replies
    ManualClock clock;
    int returns = 0;
    // The memory return runs on the main queue after 2 s of quiet on its own manual clock; the
    // callback counts each return.
    QuietMemoryReturn memory(mainQueue(), 2s, [&] { ++returns; }, clock);
    setQuietMemoryReturnForTesting(&memory);
    struct Case {
        const char* name;
        bool presetsFail;
    };
    // A stored refresh and a failed one must each give the memory back exactly once, and only
    // after the quiet time.
    for (const auto& step : {Case{"stored", false}, Case{"failed", true}}) {
        if (step.presetsFail) presetFailure = GalleryPresetError::remoteError;
        const auto failure = refresh();
        EXPECT_EQ(failure.has_value(), step.presetsFail) << step.name;
        mainQueue().runPending();
        EXPECT_EQ(returns, 0) << step.name << ": not before the quiet time";
        clock.advance(2s);
        mainQueue().runPending();
        EXPECT_EQ(returns, 1) << step.name << ": the replies' memory stays resident in the reading threads' arenas";
        returns = 0;
    }
    // The hook is cleared before the local QuietMemoryReturn goes out of scope.
    setQuietMemoryReturnForTesting(nullptr);
}

TEST_F(AccountRefreshTest, AnEndedRefreshHoldsNothingOfItsWalk) {
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 201);
    // Seen just before the save: the walk's fetcher and the scratch context
    // holding every row it read.
    std::weak_ptr<SiteFetcher> walked;
    std::weak_ptr<TNManagedObjectContext> scratch;
    bool seen = false;
    // The hook runs while the refresh checks its token; whenever a fetcher exists, it is recorded.
    onTokenCheck = [&] {
        if (const auto fetcher = users->siteFetcher()) {
            seen = true;
            walked = fetcher;
            scratch = fetcher->scratchContext();
        }
    };
    ASSERT_FALSE(refresh());
    onTokenCheck = nullptr;
    ASSERT_TRUE(seen) << "the refresh was seen while it walked";
    EXPECT_EQ(storedURIs<UploadAlbumEntity>().size(), 201u);
    EXPECT_TRUE(walked.expired()) << "the fetcher, its maps of every row and its thread outlived the refresh";
    EXPECT_TRUE(scratch.expired()) << "the scratch context outlived the refresh";
    // The manager holds no fetcher once the refresh is over.
    EXPECT_FALSE(users->siteFetcher());

    // A walk that fails on its second page lets go of its fetcher too.
    area->failNext(trips + "!children", standin::ScriptedFailure::status(500), 201);
    ASSERT_TRUE(refresh());
    EXPECT_FALSE(users->siteFetcher());
}

TEST_F(AccountRefreshTest, NobodySignedInIsRefusedBeforeAnyRequest) {
    {
        // With no token, nobody is signed in.
        std::lock_guard lock(tokenMutex);
        currentToken.reset();
    }
    // All requests so far are counted, to show the refusal comes before any request is made.
    const auto before = standin.server().requests().size();
    const auto failure = refresh();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->userError(), UserManagerError::notLoggedIn);
    // Unlike a refresh that fails once started, this refusal leaves the fetching flag clear and no
    // root known.
    EXPECT_FALSE(users->isFetching());
    EXPECT_TRUE(users->rootFolderObjectIDs().empty());
    EXPECT_EQ(standin.server().requests().size(), before);
}

TEST_F(AccountRefreshTest, WaitingForARefreshWhereItCouldNeverEndIsRefusedAtOnce) {
    const auto before = standin.server().requests().size();
    std::promise<std::optional<UserDataRefreshError>> answer;
    queue->send(makeAuthUserRequest(), false,
                [&](const TQAPIResponsePtr&) { answer.set_value(users->refreshUserDataWaiting()); });
    auto result = answer.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const auto failure = result.get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->userError(), UserManagerError::unknown);
    EXPECT_EQ(standin.server().requests().size(), before + 1);  // only the request that carried the wait

    // Nor in a refresh's own completion, which the awaited refresh would queue behind.
    std::promise<std::optional<UserDataRefreshError>> nested;
    // A waiting refresh asked from a refresh's own completion is refused the same way, with the
    // same unknown error.
    users->refreshUserData([&](std::optional<UserDataRefreshError>) { nested.set_value(users->refreshUserDataWaiting()); });
    auto inner = nested.get_future();
    ASSERT_EQ(inner.wait_for(30s), std::future_status::ready);
    const auto innerFailure = inner.get();
    ASSERT_TRUE(innerFailure);
    EXPECT_EQ(innerFailure->userError(), UserManagerError::unknown);
}

}  // namespace
}  // namespace tolvane

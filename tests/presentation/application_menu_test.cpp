/*
 * Checks the pure functions the application menu is built from. appMenuItemState turns a command
 * and an AppMenuFacts snapshot into an enabled flag and an optional title, appMenuPauseResumes
 * picks pause or resume, and appMenuCommandNeedsSignIn splits commands by whether they need an
 * account. Most cases start from signedInWith and run as tables under SCOPED_TRACE. The file also
 * covers the debug-log text and its category list, the about box's version line, the web
 * addresses, and whether the storage product is offered for an upload-limits answer.
 */
#include "presentation/app_menu/application_menu.h"
#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/raw_upload_allowance.h"
#include "presentation/storage_offer_policy.h"

#include <gtest/gtest.h>

#include "core/logging/log_system.h"
#include "core/string_helpers.h"

namespace tolvane {
namespace {

using Kind = AppMenuSelection::Kind;
using C = AppMenuCommand;

// Facts for a signed-in account that has a root folder, so a case that changes only the selection
// (or, for noRoot, only hasRootFolder) shows that one field's effect.
AppMenuFacts signedInWith(AppMenuSelection selection) {
    AppMenuFacts facts;
    facts.signedIn = true;
    facts.hasRootFolder = true;
    facts.selection = std::move(selection);
    return facts;
}

// The titles the entries take from the selection, and when they are
// enabled; none as title: left as it was.
TEST(ApplicationMenu, TitlesAndEnablingFollowTheSelection) {
    // The upload title comes from localized rather than a literal, so the cases expect whatever
    // the string table holds; only the named gallery expects a fixed text.
    const auto upload = localized("upload_photos");
    struct Case {
        const char* what;
        C command;
        AppMenuFacts facts;
        AppMenuItemState expected;
    };
    // Signed in with nothing selected but no root folder: creation is disabled while the title
    // still reads as if at the root.
    AppMenuFacts noRoot = signedInWith({});
    noRoot.hasRootFolder = false;
    // Each expected state is {enabled, title}, and a nullopt title means the entry keeps the title
    // it had. For example, "folder selected" disables upload but resets its title to the plain
    // upload text, while "signed out" disables it and leaves the title untouched.
    const Case cases[] = {
        {"gallery named", C::chooseFilesForUpload, signedInWith({Kind::gallery, "X"}), {true, "Upload Photos and Videos\u2026"}},
        {"gallery unnamed", C::chooseFilesForUpload, signedInWith({Kind::gallery, ""}), {true, upload}},
        {"nothing selected", C::chooseFilesForUpload, signedInWith({}), {false, upload}},
        {"folder selected", C::chooseFilesForUpload, signedInWith({Kind::folder, "Trips"}), {false, upload}},
        {"signed out", C::chooseFilesForUpload, AppMenuFacts{}, {false, std::nullopt}},
        {"gallery in folder", C::createGallery, signedInWith({Kind::folder, "Trips"}), {true, "Create Gallery in \u201CTrips\u201D\u2026"}},
        {"folder in folder", C::createFolder, signedInWith({Kind::folder, "Trips"}), {true, "Create Folder in \u201CTrips\u201D\u2026"}},
        {"import into folder", C::importFolders, signedInWith({Kind::folder, "Trips"}), {true, "Import Folders into \u201CTrips\u201D\u2026"}},
        {"gallery at the root", C::createGallery, signedInWith({}), {true, "Create Gallery\u2026"}},
        {"folder at the root", C::createFolder, signedInWith({}), {true, "Create Folder\u2026"}},
        {"no root folder", C::createGallery, noRoot, {false, "Create Gallery\u2026"}},
        {"a gallery keeps the title", C::createGallery, signedInWith({Kind::gallery, "X"}), {false, std::nullopt}},
        {"a nameless folder keeps it", C::createFolder, signedInWith({Kind::folder, ""}), {false, std::nullopt}},
        {"a watched folder keeps it", C::importFolders, signedInWith({Kind::other, ""}), {false, std::nullopt}},
        {"signed out creates nothing", C::createGallery, AppMenuFacts{}, {false, std::nullopt}},
        {"preferences signed in", C::openPreferences, signedInWith({}), {true, std::nullopt}},
        {"preferences signed out", C::openPreferences, AppMenuFacts{}, {false, std::nullopt}},
        {"about signed out", C::openAboutPanel, AppMenuFacts{}, {true, std::nullopt}},
        {"log copy signed out", C::copyDebugLogs, AppMenuFacts{}, {true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the whole AppMenuItemState fails a case on wrong enabling and wrong title
        // alike.
        EXPECT_EQ(appMenuItemState(c.command, c.facts), c.expected);
    }
}

// Clear needs at least one finished upload; retry needs a failed upload or a given-up
// watched-folder file; signing out disables both whatever the counts.
TEST(ApplicationMenu, ClearAndRetryOnlyWhenTheyWouldChangeSomething) {
    auto facts = signedInWith({});
    EXPECT_FALSE(appMenuItemState(C::clearCompletedUploads, facts).enabled);
    EXPECT_FALSE(appMenuItemState(C::retryAllUploadAlbums, facts).enabled);
    // One finished upload enables clear but not retry.
    facts.finishedUploads = 1;
    EXPECT_TRUE(appMenuItemState(C::clearCompletedUploads, facts).enabled);
    EXPECT_FALSE(appMenuItemState(C::retryAllUploadAlbums, facts).enabled) << "a success is nothing to retry";
    facts.failedUploads = 2;
    EXPECT_TRUE(appMenuItemState(C::retryAllUploadAlbums, facts).enabled);
    // A watched folder's file given up is retried by it too.
    facts.failedUploads = 0;
    facts.givenUpWatchedFiles = 1;
    EXPECT_TRUE(appMenuItemState(C::retryAllUploadAlbums, facts).enabled);
    // The counts stay nonzero here (one finished, one given up), so signing out is the only change
    // that can disable both entries.
    facts.signedIn = false;
    EXPECT_FALSE(appMenuItemState(C::clearCompletedUploads, facts).enabled);
    EXPECT_FALSE(appMenuItemState(C::retryAllUploadAlbums, facts).enabled);
}

// In these cases the title offers resume only when both manual and automatic uploads are paused.
// The entry is disabled when nothing could be paused, e.g. the schedule paused automatic uploads
// and no manual upload is active.
TEST(ApplicationMenu, PauseOrResumeFollowsBothUploadRoads) {
    const auto pause = localized("pause_menu_title");
    const auto resume = localized("resume_menu_title");
    // If the two localized titles were equal, a case expecting pause would also pass when the code
    // chose resume.
    ASSERT_NE(pause, resume);
    struct Case {
        const char* what;
        bool manualPaused, autoPaused, active, autoIdle;
        AppMenuItemState expected;
        bool resumes;
    };
    const Case cases[] = {
        {"manual uploads running, automatic idle", false, false, true, true, {true, pause}, false},
        {"only the schedule paused automatic, nothing running", false, true, false, true, {false, pause}, false},
        {"only the schedule paused automatic, manual running", false, true, true, true, {true, pause}, false},
        {"both paused", true, true, false, true, {true, resume}, true},
        {"automatic uploads working", false, false, false, false, {true, pause}, false},
        {"automatic working but paused", false, true, false, false, {false, pause}, false},
        {"nothing at all", false, false, false, true, {false, pause}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Default facts are signed out, which the pause entry does not need.
        AppMenuFacts facts;
        facts.manualPaused = c.manualPaused;
        facts.autoPaused = c.autoPaused;
        facts.hasActiveUploads = c.active;
        facts.autoUploadsIdle = c.autoIdle;
        EXPECT_EQ(appMenuItemState(C::pauseOrResume, facts), c.expected);
        // Checked beside the title so that the action taken agrees with the title shown.
        EXPECT_EQ(appMenuPauseResumes(facts), c.resumes);
    }
}

// The first list needs an account; the second works signed out.
TEST(ApplicationMenu, CommandsOfAnAccountNeedSomeoneSignedIn) {
    for (const auto command : {C::chooseFilesForUpload, C::addAutoUploadFolder, C::createGallery, C::createFolder,
                               C::importFolders, C::retryAllUploadAlbums, C::clearCompletedUploads, C::openPreferences}) {
        // The command's integer value names the failing case in the message.
        EXPECT_TRUE(appMenuCommandNeedsSignIn(command)) << static_cast<int>(command);
    }
    for (const auto command : {C::pauseOrResume, C::openMainWindow, C::openOnlineSupport, C::openVaultLandingURL,
                               C::copyDebugLogs, C::openAboutPanel}) {
        EXPECT_FALSE(appMenuCommandNeedsSignIn(command)) << static_cast<int>(command);
    }
}

// Entries keep the order given, not time order, and each becomes its UTC time with "+0000" and
// then its message. Entries are joined by line feeds with none after the last, and a message's own
// line feed is kept.
TEST(ApplicationMenu, TheLogCopyIsOneUtcLinePerEntryWithoutAFinalLineFeed) {
    EXPECT_EQ(debugLogText({}), "") << "an empty log gives an empty text";
    const auto at = [](std::int64_t seconds) { return WallTime(std::chrono::seconds(seconds)); };
    const std::vector<LogMessage> entries = {
        LogMessage::make(at(1'765'638'245), "second", LogSystem::app.categoryName, 3),
        LogMessage::make(at(0), "first\nof two lines", LogSystem::ui.categoryName, 4),
    };
    EXPECT_EQ(debugLogText(entries), "2025-12-13 15:04:05 +0000 second\n1970-01-01 00:00:00 +0000 first\nof two lines");
}

TEST(ApplicationMenu, TheLogCopyTakesTheApplicationsCategoriesAndThoseOfTheEngine) {
    const auto& names = debugLogCategories();
    // Nineteen names with a fixed first and last; the loop then requires each of the twelve listed
    // categories exactly once, so none is duplicated or dropped.
    ASSERT_EQ(names.size(), 19u);
    EXPECT_EQ(names.front(), "☁️ Detect Duplicate Operation");
    EXPECT_EQ(names.back(), "No Category");
    for (const auto* system : {&LogSystem::app, &LogSystem::ui, &LogSystem::autoBackup, &LogSystem::mediaProvider,
                               &LogSystem::node, &LogSystem::folderManager, &LogSystem::fileAccess, &LogSystem::network,
                               &LogSystem::uploadManager, &LogSystem::uploadScheduler, &LogSystem::ratingsPrompt,
                               &LogSystem::machineLearning}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), system->categoryName), 1) << system->categoryName;
    }
}

// The bundle identifier decides the suffix: a distribution name for the two recognised
// identifiers, otherwise the build in parentheses, and nothing after the version when the build is
// empty.
TEST(ApplicationMenu, TheAboutBoxNamesTheDistribution) {
    EXPECT_EQ(aboutVersionText("com.Lumadesk.OSX", "3.1", "77"), "Version 3.1 \u2022 Direct") << "Direct wins";
    EXPECT_EQ(aboutVersionText("com.tolvane.OSX", "3.1", "77"), "Version 3.1 \u2022 App Store");
    EXPECT_EQ(aboutVersionText("com.tolvane.uploader", "3.1", "77"), "Version 3.1 (77)");
    EXPECT_EQ(aboutVersionText("", "3.1", ""), "Version 3.1");
}

TEST(ApplicationMenu, WebPagesAreHttps) {
    // rfind with position 0 matches only at the start, so a result of 0 means the address begins
    // with the https scheme.
    EXPECT_EQ(onlineSupportAddress().rfind("https://", 0), 0u);
    EXPECT_EQ(storageProductAddress().rfind("https://", 0), 0u);
    EXPECT_TRUE(storageProductAddress().ends_with("/features/raw-photo-storage-management"));
}

// The storage product over the three states an account can be in: no
// answer (offline) is not "no product", so no offer while it is unknown.
TEST(StorageProductSubscription, NoAnswerIsUnknownAndOnlyAKnownNonSubscriberIsOffered) {
    // Builds a limits answer whose RAW limit accepts the given extensions, each added both as a
    // type entry and to the extension set.
    const auto limitsWithRaw = [](std::vector<std::string> accepted) {
        UploadLimitFields raw;
        raw.type = FileType::raw;
        for (auto& extension : accepted) {
            raw.acceptedFileTypes.push_back(FileTypeInfo{extension, {}, 0, "image/x-raw"});
            raw.acceptedFileExtensions.insert(extension);
        }
        UploadLimitsFields fields;
        fields.rawUploadLimit = std::make_shared<const UploadLimit>(std::move(raw));
        fields.uri = "account";
        return std::make_shared<const BaseUploadLimits>(std::move(fields));
    };
    struct Case {
        const char* what;
        UploadLimitsPtr answer;
        std::optional<bool> subscription;
        bool offered;
    };
    // A null answer gives nullopt and no offer; RAW types listed means a subscriber, so no offer;
    // RAW without types is a known non-subscriber and is offered.
    const Case cases[] = {
        {"no answer", nullptr, std::nullopt, false},
        {"RAW types listed", limitsWithRaw({"cr2"}), true, false},
        {"RAW without types", limitsWithRaw({}), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(storageProductSubscription(c.answer), c.subscription);
        StorageOfferInputs inputs;
        inputs.accountStoresRaw = storageProductSubscription(c.answer);
        // Folders are said to hold RAW, so only the account's answer decides the offer.
        inputs.foldersContainRaw = {true};
        EXPECT_EQ(shouldOfferStorageProduct(inputs), c.offered);
    }
}

}  // namespace
}  // namespace tolvane

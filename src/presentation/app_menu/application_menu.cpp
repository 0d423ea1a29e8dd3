/*
 * Decides each menu entry's enabled state and title purely from facts the caller already read, so
 * nothing here touches the store or the services. creationState holds the rule shared by the three
 * entries that make something under a folder. appMenuItemState switches over every command, and
 * appMenuCommandNeedsSignIn lists the commands that need an account.
 */
#include "presentation/app_menu/application_menu.h"

#include "core/string_helpers.h"

namespace tolvane {

namespace {

using Kind = AppMenuSelection::Kind;

// Create Gallery, Create Folder and Import Folders share one rule: a named
// site folder selected is the parent; nothing selected means the root.
AppMenuItemState creationState(const AppMenuFacts& facts, const char* inPrefix, const char* plainTitle) {
    // Signed out: disabled, with the title left as it was.
    if (!facts.signedIn) return {false, std::nullopt};
    // A folder with an empty name gets no quoted title. Its kind is not none, so it falls through
    // to disabled.
    if (facts.selection.kind == Kind::folder && !facts.selection.name.empty()) {
        return {true, quotedMenuTitle(inPrefix, facts.selection.name)};
    }
    // With nothing selected, the entry is enabled only when a root folder exists. The plain title
    // is set either way, so a disabled entry still shows it.
    if (facts.selection.kind == Kind::none) return {facts.hasRootFolder, std::string(plainTitle)};
    return {false, std::nullopt};
}

}  // namespace

std::string quotedMenuTitle(const std::string& prefix, const std::string& name) {
    // E.g. "Create Folder in " and Trips give Create Folder in “Trips”…, with curly quotes and a
    // single ellipsis character.
    return prefix + "\u201C" + name + "\u201D\u2026";
}

bool appMenuCommandNeedsSignIn(AppMenuCommand command) {
    switch (command) {
        case AppMenuCommand::chooseFilesForUpload:
        case AppMenuCommand::addAutoUploadFolder:
        case AppMenuCommand::createGallery:
        case AppMenuCommand::createFolder:
        case AppMenuCommand::importFolders:
        case AppMenuCommand::retryAllUploadAlbums:
        case AppMenuCommand::clearCompletedUploads:
        case AppMenuCommand::openPreferences:
            return true;
        // Every other command, such as opening the main window or copying the logs, works while
        // signed out.
        default:
            return false;
    }
}

AppMenuItemState appMenuItemState(AppMenuCommand command, const AppMenuFacts& facts) {
    switch (command) {
        case AppMenuCommand::chooseFilesForUpload: {
            if (!facts.signedIn) return {false, std::nullopt};
            // One name wherever the action is offered; the gallery is the
            // one selected, named in the chooser that opens.
            return {facts.selection.kind == Kind::gallery, localized("upload_photos")};
        }
        case AppMenuCommand::createGallery:
            return creationState(facts, "Create Gallery in ", "Create Gallery\u2026");
        case AppMenuCommand::createFolder:
            return creationState(facts, "Create Folder in ", "Create Folder\u2026");
        case AppMenuCommand::importFolders:
            return creationState(facts, "Import Folders into ", "Import Folders\u2026");
        case AppMenuCommand::pauseOrResume: {
            const bool resumes = appMenuPauseResumes(facts);
            // E.g. no manual uploads active, watched folders paused but with work, manual not
            // paused: resumes is false and the watched-folder term is false, so the entry is
            // disabled.
            const bool enabled =
                facts.hasActiveUploads || resumes || (!facts.autoUploadsIdle && !facts.autoPaused);
            return {enabled, localized(resumes ? "resume_menu_title" : "pause_menu_title")};
        }
        case AppMenuCommand::retryAllUploadAlbums:
            return {facts.signedIn && (facts.failedUploads > 0 || facts.givenUpWatchedFiles > 0), std::nullopt};
        case AppMenuCommand::clearCompletedUploads:
            return {facts.signedIn && facts.finishedUploads > 0, std::nullopt};
        case AppMenuCommand::addAutoUploadFolder:
        case AppMenuCommand::openPreferences:
            return {facts.signedIn, std::nullopt};
        case AppMenuCommand::openMainWindow:
        case AppMenuCommand::openOnlineSupport:
        case AppMenuCommand::openVaultLandingURL:
        case AppMenuCommand::copyDebugLogs:
        case AppMenuCommand::openAboutPanel:
            return {true, std::nullopt};
    }
    // Reached only for a value outside the enumerators, since every command has a case above.
    return {true, std::nullopt};
}

}  // namespace tolvane

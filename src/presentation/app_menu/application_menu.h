#pragma once
// The application menu's commands as data: which need someone signed in,
// when each is enabled and what it is called, decided from facts the
// caller read (app_menu_facts.h). The shell turns them into menu-bar
// entries, the tray's pause entry and the desktop file's actions.
//
//   Upload Photos and Videos…  a gallery is selected ("upload_photos", its one name)
//   Create Gallery in “Trips”…  a named site folder is selected; with nothing
//                            selected "Create Gallery…" into the root folder;
//                            disabled (title kept) for anything else
//   Pause / Resume Uploads   "resume_menu_title" when both upload roads are
//                            paused; enabled while there is something to pause
//                            or resume
//   Clear Completed Uploads  rows that ended (success, error, cancelled) exist
//   Retry Failed Uploads     rows in error or cancelled, or watched files
//                            given up, exist
//
// A title of none leaves the entry's title as it was.

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane {

enum class AppMenuCommand {
    chooseFilesForUpload,
    addAutoUploadFolder,
    createGallery,
    createFolder,
    importFolders,
    pauseOrResume,
    retryAllUploadAlbums,
    clearCompletedUploads,
    openMainWindow,
    openPreferences,
    openOnlineSupport,
    openVaultLandingURL,
    copyDebugLogs,
    openAboutPanel,
};

// What the source list has selected, as far as the menu cares.
struct AppMenuSelection {
    enum class Kind { none, folder, gallery, other };
    Kind kind = Kind::none;
    std::string name;  // the folder's or gallery's name; may be empty
    bool operator==(const AppMenuSelection&) const = default;
};

struct AppMenuFacts {
    bool signedIn = false;
    AppMenuSelection selection;
    bool hasRootFolder = false;          // where "nothing selected" creates
    std::size_t finishedUploads = 0;     // rows in success, error or cancelled
    std::size_t failedUploads = 0;       // rows in error or cancelled
    std::size_t givenUpWatchedFiles = 0; // watched folders' files given up
    bool manualPaused = false;
    bool autoPaused = false;
    bool hasActiveUploads = false;       // manual rows waiting or running
    bool autoUploadsIdle = true;
};

struct AppMenuItemState {
    bool enabled = true;
    std::optional<std::string> title;  // none: unchanged
    bool operator==(const AppMenuItemState&) const = default;
};

// Commands that only make sense for an account: chosen while nobody is
// signed in they only beep.
bool appMenuCommandNeedsSignIn(AppMenuCommand command);

AppMenuItemState appMenuItemState(AppMenuCommand command, const AppMenuFacts& facts);

// The pause command resumes when both upload roads are paused, else pauses.
inline bool appMenuPauseResumes(const AppMenuFacts& facts) { return facts.manualPaused && facts.autoPaused; }

// "Create Gallery in “Trips”…", "Import Folders into “Trips”…" and the like: the
// prefix, the name in curly quotation marks and an ellipsis.
std::string quotedMenuTitle(const std::string& prefix, const std::string& name);

}  // namespace tolvane

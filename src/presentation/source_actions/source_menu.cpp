/*
 * Builds a row's menu as plain entries from which alternative the row holds and from the counts in
 * SourceMenuFacts. The two helpers make a command or a separator, and sourceMenu picks one fixed
 * list per row kind, taking the enabled states from the facts.
 */
#include "presentation/source_actions/source_menu.h"

namespace tolvane {

namespace {

// Enabled unless the caller passes a condition, for example finishedRows > 0 for Clear.
SourceMenuEntry command(const char* key, SourceMenuAction action, bool enabled = true) {
    SourceMenuEntry entry;
    entry.titleKey = key;
    entry.action = action;
    entry.enabled = enabled;
    return entry;
}

// Only the flag is set: the title stays empty and the action stays at its default.
SourceMenuEntry separator() {
    SourceMenuEntry entry;
    entry.separator = true;
    return entry;
}

}  // namespace

std::vector<SourceMenuEntry> sourceMenu(const SourceItem& item, const SourceMenuFacts& facts) {
    using A = SourceMenuAction;
    if (std::holds_alternative<GalleryItem>(item)) {
        return {command("upload_photos", A::queueUploads),
                command("view_on_tolvane", A::openInBrowser),
                separator(),
                command("clear_uploads_menu_title", A::clearUploads, facts.finishedRows > 0),
                command("retry_failed_uploads", A::retryAll, facts.retryableRows > 0),
                command("cancel_uploads_menu_title", A::cancelUploads, facts.activeRows > 0)};
    }
    if (std::holds_alternative<FolderItem>(item)) {
        return {command("view_on_tolvane", A::openInBrowser), separator(),
                command("create_gallery", A::createGallery), command("create_folder", A::createFolder)};
    }
    if (std::holds_alternative<WatchedFolderItem>(item)) {
        // With allowsRawUploading false, the switch is disabled and shows unchecked even when the
        // folder itself asks for RAW files.
        auto raw = command("upload_raw_option", A::toggleUploadRaw, facts.allowsRawUploading);
        raw.checkable = true;
        raw.checked = facts.folderUploadsRaw && facts.allowsRawUploading;
        return {command("show_in_finder_menu_title", A::showInFileManager, !facts.folderHasError),
                command("remove_folder_menu_title", A::removeFolder), separator(), raw};
    }
    // A section header (TopLevelItem) gets an empty list, meaning no menu.
    return {};
}

}  // namespace tolvane

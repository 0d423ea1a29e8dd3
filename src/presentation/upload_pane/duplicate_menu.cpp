/*
 * Builds the duplicate section's three-entry menu and the actions behind it. duplicateMenu only
 * pairs each title with whatever action it is given. duplicateMenuActions makes actions that lock
 * the manager and the data source each time they run, so a menu that outlives either does nothing.
 */
#include "presentation/upload_pane/duplicate_menu.h"

#include "presentation/upload_pane/duplicate_answers.h"

#include "presentation/upload_pane/upload_album_data_source.h"
#include "presentation/upload_pane/upload_section.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_status.h"

namespace tolvane {

std::vector<PaneMenuEntry> duplicateMenu(const DuplicateMenuActions& actions) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    // Each entry gets its own closure holding a copy of the resolve function, so the entries keep
    // working after the actions struct is gone.
    auto resolve = [resolveDuplicates = actions.resolveDuplicates](Strategy strategy) {
        return [resolveDuplicates, strategy] {
            if (resolveDuplicates) resolveDuplicates(strategy);
        };
    };
    auto clear = [clearSection = actions.clearDuplicateSection] {
        if (clearSection) clearSection();
    };
    // The entries are fixed in this order: allow, replace, clear.
    std::vector<PaneMenuEntry> menu(3);
    menu[0].title = duplicateAnswerTitle(DuplicateAnswer::uploadAnyway);
    menu[0].run = resolve(Strategy::allowDuplicate);
    menu[1].title = duplicateAnswerTitle(DuplicateAnswer::replaceExisting);
    menu[1].run = resolve(Strategy::replaceOriginal);
    menu[2].title = duplicateAnswerTitle(DuplicateAnswer::clear);
    menu[2].run = std::move(clear);
    return menu;
}

DuplicateMenuActions duplicateMenuActions(std::weak_ptr<UploadManager> manager,
                                          std::weak_ptr<UploadAlbumDataSource> source) {
    DuplicateMenuActions actions;
    actions.resolveDuplicates = [manager, source](UploadEntity::DuplicateUploadStrategy strategy) {
        auto strongManager = manager.lock();
        auto strongSource = source.lock();
        if (!strongManager || !strongSource) return;
        // Resolution covers the whole gallery, not only the rows the section shows.
        strongManager->resolveAllDuplicates({strongSource->gallery()}, strategy);
    };
    actions.clearDuplicateSection = [manager, source] {
        auto strongManager = manager.lock();
        auto strongSource = source.lock();
        if (!strongManager || !strongSource) return;
        // Only the source's duplicate section is walked, read item by item at the moment the entry
        // runs.
        const int section = static_cast<int>(UploadSection::duplicate);
        std::vector<std::shared_ptr<UploadEntity>> rows;
        for (int item = 0; item < strongSource->numberOfItems(section); ++item) {
            auto row = strongSource->row({section, item});
            // Null rows, deleted rows and rows whose normalised status is no longer duplicate are
            // left out.
            if (row && !row->isDeleted() && normalizedCode(row->rawStatus()) == UploadCode::duplicate) {
                rows.push_back(std::move(row));
            }
        }
        // The manager is not called when no row qualifies.
        if (!rows.empty()) strongManager->clearUploads(rows, ScreenName::detailView);
    };
    return actions;
}

}  // namespace tolvane

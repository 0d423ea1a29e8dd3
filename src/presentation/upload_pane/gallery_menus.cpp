/*
 * Builds the gallery pane's menus as plain entries whose run functions capture copies of the
 * actions. Enabled flags come from the section counts, read once when the menu is built. The
 * gallery's address and node id are read only when an entry is chosen, and each goes through the
 * https check before `openLink` is called. An empty action or callback turns its entry into a
 * no-op instead of a call through an empty function.
 */
#include "presentation/upload_pane/gallery_menus.h"

#include "presentation/upload_pane/duplicate_answers.h"
#include "presentation/upload_pane/gallery_links.h"
#include "core/string_helpers.h"

namespace tolvane {
namespace {

PaneMenuEntry entry(std::string title, bool enabled, std::function<void()> run) {
    PaneMenuEntry item;
    item.title = std::move(title);
    item.enabled = enabled;
    item.run = std::move(run);
    return item;
}

// Runs `action` when it was given; the menu never calls an empty function.
std::function<void()> guarded(const std::function<void()>& action) {
    return [action] {
        if (action) action();
    };
}

}  // namespace

std::vector<PaneMenuEntry> galleryMoreMenu(const GalleryPaneActions& actions, OpenLink openLink,
                                           std::string siteBase) {
    // With no count source, every count is zero, so the retry, clear and duplicate entries are
    // disabled.
    const GallerySectionCounts counts = actions.sectionCounts ? actions.sectionCounts() : GallerySectionCounts{};
    const bool hasDuplicates = counts.duplicate > 0;
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    // Gives a separate closure for each strategy, each holding its own copy of resolveDuplicates.
    auto resolve = [resolveDuplicates = actions.resolveDuplicates](Strategy strategy) {
        return [resolveDuplicates, strategy] {
            if (resolveDuplicates) resolveDuplicates(strategy);
        };
    };

    // The parent entry is always enabled and runs nothing; its submenu carries the actions.
    PaneMenuEntry duplicates = entry("Duplicates", true, {});
    duplicates.submenu = {
        entry(duplicateAnswerTitle(DuplicateAnswer::uploadAnyway), hasDuplicates, resolve(Strategy::allowDuplicate)),
        entry(duplicateAnswerTitle(DuplicateAnswer::replaceExisting), hasDuplicates, resolve(Strategy::replaceOriginal)),
        entry(duplicateAnswerTitle(DuplicateAnswer::clear), hasDuplicates, guarded(actions.clearDuplicates)),
    };

    // The addresses are read when chosen, not when the menu is built.
    auto viewGallery = [webUri = actions.webUri, openLink] {
        // Either function missing makes the entry do nothing; a rejected address is silently not
        // opened.
        if (!webUri || !openLink) return;
        if (auto link = galleryWebLink(webUri())) openLink(*link);
    };
    auto openStats = [nodeID = actions.nodeID, openLink, siteBase = std::move(siteBase)] {
        if (!nodeID || !openLink) return;
        if (auto link = galleryStatsLink(siteBase, nodeID())) openLink(*link);
    };

    std::vector<PaneMenuEntry> menu;
    menu.push_back(entry("Retry Failed Uploads", counts.error > 0 || counts.cancelled > 0, guarded(actions.retryFailed)));
    menu.push_back(std::move(duplicates));
    // Enabled as soon as any finished row exists: with completed 0, error 0 and cancelled 1 it is
    // still on.
    menu.push_back(entry("Clear Completed Uploads", counts.completed > 0 || counts.error > 0 || counts.cancelled > 0,
                         guarded(actions.clearCompleted)));
    menu.push_back(PaneMenuEntry::separator());
    menu.push_back(entry("View on Tolvane", true, std::move(viewGallery)));
    menu.push_back(entry("Gallery Engagement Stats", true, std::move(openStats)));
    return menu;
}

std::vector<PaneMenuEntry> galleryShareMenu(const GalleryPaneActions& actions,
                                            std::function<void(const std::string&)> copyText) {
    // Unlike the more menu, the share menu reads the address when it is built, and an unusable
    // address leaves the menu empty.
    if (!actions.webUri) return {};
    auto link = galleryWebLink(actions.webUri());
    if (!link) return {};
    // The checked link is copied into the entry, so copying uses the address as it was when the
    // menu was built.
    return {entry(localized("copy_link"), true, [link = *link, copyText = std::move(copyText)] {
        if (copyText) copyText(link);
    })};
}

}  // namespace tolvane

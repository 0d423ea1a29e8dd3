#pragma once
// The gallery menu behind the status bar's "more" button and the sharing
// menu behind its share button, as entries for the shell to show. Titles
// of the gallery menu are plain English; the sharing entry is localised.

#include <functional>
#include <string>
#include <vector>

#include "presentation/upload_pane/gallery_links.h"
#include "presentation/upload_pane/gallery_pane_actions.h"
#include "presentation/upload_pane/pane_menu_entry.h"

namespace tolvane {

using OpenLink = std::function<void(const std::string&)>;

// "Retry Failed Uploads" (error or cancelled rows), "Duplicates" (always;
// its three entries only with duplicate rows), "Clear Completed Uploads"
// (completed, error or cancelled rows), a separator, "View on Tolvane" and
// "Gallery Engagement Stats" (always; they open only an https address).
std::vector<PaneMenuEntry> galleryMoreMenu(const GalleryPaneActions& actions, OpenLink openLink,
                                           std::string siteBase = publicSiteBase());

// "copy_link", which hands the gallery's https address to `copyText`; no
// entries when the gallery has no usable address (the share button then
// does nothing).
std::vector<PaneMenuEntry> galleryShareMenu(const GalleryPaneActions& actions,
                                            std::function<void(const std::string&)> copyText);

}  // namespace tolvane

/*
 * Checks the context menu that sourceMenu builds for each kind of source row: which commands
 * appear, in what order, and how the SourceMenuFacts passed in set each entry's enabled and
 * checked flags. The shown helper flattens entries into key, enabled and checked values so a whole
 * menu can be compared in one expectation. Gallery, folder and watched-folder rows get menus,
 * while the two top-level rows get none.
 */
#include <gtest/gtest.h>

#include "presentation/source_actions/source_menu.h"
#include "autoupload/auto_upload_folder.h"

namespace tolvane {
namespace {

using A = SourceMenuAction;

// Compact form of one menu entry; the defaulted equality lets EXPECT_EQ compare whole menus at
// once.
struct Shown {
    std::string key;  // "-" for a separator
    bool enabled = true;
    bool checked = false;
    bool operator==(const Shown&) const = default;
};

// Separators become {"-", true, false} whatever their own flags, so a separator's enabled state
// never takes part in a comparison.
std::vector<Shown> shown(const std::vector<SourceMenuEntry>& menu) {
    std::vector<Shown> result;
    for (const auto& entry : menu) {
        if (entry.separator) result.push_back({"-", true, false});
        else result.push_back({entry.titleKey, entry.enabled, entry.checked});
    }
    return result;
}

// With empty facts nothing is finished, failed or active, so the three gallery queue commands come
// out disabled while navigation stays enabled. The watched folder's RAW option is unchecked and
// disabled because allowsRawUploading is false.
TEST(SourceMenuTest, EachRowKindHasItsCommandsInOrder) {
    const SourceMenuFacts none;
    EXPECT_EQ(shown(sourceMenu(SourceItem{GalleryItem{}}, none)),
              (std::vector<Shown>{{"upload_photos"},
                                  {"view_on_tolvane"},
                                  {"-"},
                                  {"clear_uploads_menu_title", false},
                                  {"retry_failed_uploads", false},
                                  {"cancel_uploads_menu_title", false}}));
    EXPECT_EQ(shown(sourceMenu(SourceItem{FolderItem{}}, none)),
              (std::vector<Shown>{{"view_on_tolvane"}, {"-"}, {"create_gallery"}, {"create_folder"}}));
    const SourceItem watched{WatchedFolderItem{AutoUploadFolder::make("/w/Trip")}};
    EXPECT_EQ(shown(sourceMenu(watched, none)),
              (std::vector<Shown>{{"show_in_finder_menu_title"}, {"remove_folder_menu_title"}, {"-"},
                                  {"upload_raw_option", false, false}}));
    // Top-level rows get an empty menu, not a menu of disabled entries.
    EXPECT_TRUE(sourceMenu(SourceItem{TopLevelItem::manualUpload}, none).empty());
    EXPECT_TRUE(sourceMenu(SourceItem{TopLevelItem::autoUpload}, none).empty());
}

TEST(SourceMenuTest, EnabledStatesFollowWhatTheCommandsWouldDo) {
    auto galleryStates = [](SourceMenuFacts facts) {
        std::vector<bool> states;
        for (const auto& entry : sourceMenu(SourceItem{GalleryItem{}}, facts)) {
            // Keeps only entries whose action is at or after clearUploads in the enum, which in a
            // gallery menu are the clear, retry and cancel entries in menu order.
            if (!entry.separator && entry.action >= A::clearUploads) states.push_back(entry.enabled);
        }
        return states;  // clear, retry, cancel
    };
    struct Case {
        const char* what;
        SourceMenuFacts facts;
        std::vector<bool> expected;
    };
    // Clear follows finished rows, retry follows retryable rows and cancel follows active rows.
    // For example, finishedRows 1 with retryableRows 1 gives clear and retry but not cancel.
    const std::vector<Case> gallery{
        {"only finished successes", {.finishedRows = 2}, {true, false, false}},
        {"a failed or cancelled row", {.finishedRows = 1, .retryableRows = 1}, {true, true, false}},
        {"rows waiting", {.activeRows = 3}, {false, false, true}},
    };
    for (const auto& c : gallery) EXPECT_EQ(galleryStates(c.facts), c.expected) << c.what;

    const SourceItem watched{WatchedFolderItem{AutoUploadFolder::make("/w/Trip")}};
    struct FolderCase {
        const char* what;
        SourceMenuFacts facts;
        bool showEnabled, rawEnabled, rawChecked;
    };
    // In these cases the RAW entry is enabled whenever the account takes RAW, and it is checked
    // only when the folder uploads RAW as well. An error in the folder disables the first entry
    // but leaves RAW enabled.
    const std::vector<FolderCase> folders{
        {"RAW on, account takes RAW", {.folderUploadsRaw = true, .allowsRawUploading = true}, true, true, true},
        {"RAW off, account takes RAW", {.allowsRawUploading = true}, true, true, false},
        {"RAW on, account takes none", {.folderUploadsRaw = true}, true, false, false},
        {"the folder is in error", {.folderHasError = true, .allowsRawUploading = true}, false, true, false},
    };
    for (const auto& c : folders) {
        const auto menu = sourceMenu(watched, c.facts);
        // The ASSERT stops the case before menu[3] is indexed in a shorter menu. Index 3 is the
        // RAW option, after the separator at index 2.
        ASSERT_EQ(menu.size(), 4u);
        EXPECT_EQ(menu[0].enabled, c.showEnabled) << c.what;
        EXPECT_EQ(menu[3].enabled, c.rawEnabled) << c.what;
        EXPECT_EQ(menu[3].checked, c.rawChecked) << c.what;
        EXPECT_TRUE(menu[3].checkable);
    }
}

}  // namespace
}  // namespace tolvane

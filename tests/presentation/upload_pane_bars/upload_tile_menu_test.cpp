#include "presentation/upload_pane/upload_tile_menu.h"

#include "presentation/upload_pane/duplicate_menu.h"
#include "presentation/upload_pane/gallery_menus.h"

#include <gtest/gtest.h>

#include "pane_texts_fixture.h"

namespace tolvane {
namespace {

using Kind = UploadStatus::Kind;
using Strategy = UploadEntity::DuplicateUploadStrategy;

class UploadTileMenuTest : public test::PaneTextsTest {
protected:
    UploadTileContent tile(UploadStatus status) {
        UploadTileContent content;
        content.asset = asset;
        content.status = status;
        auto record = [this](const char* name) {
            return [this, name](const FileMediaAssetRef& chosen) { calls.emplace_back(name, chosen); };
        };
        content.actions = {record("retry"), record("cancel"),  record("show"),
                           record("allow"), record("replace"), record("clear")};
        return content;
    }
    static UploadStatus status(Kind kind, Strategy strategy = Strategy::unknown) {
        UploadStatus s;
        s.kind = kind;
        s.strategy = strategy;
        return s;
    }

    FileMediaAssetRef asset = std::make_shared<FileMediaAsset>("/home/jane/a.jpg", FileType::image);
    std::vector<std::pair<std::string, FileMediaAssetRef>> calls;
};

TEST_F(UploadTileMenuTest, EnablingFollowsTheStatus) {
    struct Case {
        const char* name;
        UploadStatus status;
        bool retry, cancel, duplicates;
    } cases[] = {
        {"uploading", status(Kind::uploading), false, true, false},
        {"queued", status(Kind::queued), false, true, false},
        {"paused", status(Kind::paused), false, true, false},
        {"completed", status(Kind::completed), false, false, false},
        {"error", status(Kind::fatalError), true, false, false},
        {"duplicate", status(Kind::duplicate), false, false, true},
        {"duplicate being allowed", status(Kind::duplicate, Strategy::allowDuplicate), false, false, true},
        {"duplicate being replaced", status(Kind::duplicate, Strategy::replaceOriginal), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menu = uploadTileMenu(tile(c.status));
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu[0].title, "Retry");
        EXPECT_EQ(menu[0].enabled, c.retry);
        EXPECT_EQ(menu[1].title, "Cancel");
        EXPECT_EQ(menu[1].enabled, c.cancel);
        EXPECT_EQ(menu[2].title, "Show");
        EXPECT_TRUE(menu[2].enabled);
        EXPECT_TRUE(menu[3].isSeparator);
        for (std::size_t index : {4u, 5u, 6u}) EXPECT_EQ(menu[index].enabled, c.duplicates) << index;
    }
}

TEST_F(UploadTileMenuTest, OnlyTheActionsTheSourceSetAreOffered) {
    UploadTileContent content = tile(status(Kind::fatalError));
    content.actions.cancel = nullptr;
    content.actions.allowDuplicate = nullptr;
    content.actions.replaceDuplicate = nullptr;
    content.actions.clearDuplicate = nullptr;
    const auto menu = uploadTileMenu(content);
    std::vector<std::string> titles;
    for (const auto& entry : menu) titles.push_back(entry.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Retry", "Show"}));

    content.actions = {};
    EXPECT_TRUE(uploadTileMenu(content).empty());
}

TEST_F(UploadTileMenuTest, ChoosingAnEntryCallsItsActionWithTheTilesAsset) {
    const auto menu = uploadTileMenu(tile(status(Kind::duplicate)));
    const char* expected[] = {"retry", "cancel", "show", "allow", "replace", "clear"};
    for (const auto& entry : menu)
        if (entry.run) entry.run();
    ASSERT_EQ(calls.size(), 6u);
    for (std::size_t index = 0; index < 6; ++index) {
        EXPECT_EQ(calls[index].first, expected[index]);
        EXPECT_EQ(calls[index].second, asset);
    }
}

TEST_F(UploadTileMenuTest, ATileWithoutAssetDoesNothing) {
    UploadTileContent content = tile(status(Kind::fatalError));
    content.asset = nullptr;
    for (const auto& entry : uploadTileMenu(content))
        if (entry.run) entry.run();
    EXPECT_TRUE(calls.empty());
}

// A duplicate's answers have one name each, whichever menu offers them:
// the tile's menu for its file, the duplicate section's "Resolve…" menu and
// the gallery menu's "Duplicates" for all of them.
TEST_F(UploadTileMenuTest, ADuplicatesAnswersHaveTheSameNamesInEveryMenu) {
    std::vector<std::string> onTile;
    for (const auto& entry : uploadTileMenu(tile(status(Kind::duplicate)))) {
        if (!entry.isSeparator && entry.enabled && entry.title != "Show") onTile.push_back(entry.title);
    }
    std::vector<std::string> resolve;
    for (const auto& entry : duplicateMenu({})) resolve.push_back(entry.title);
    GalleryPaneActions actions;
    actions.sectionCounts = [] {
        GallerySectionCounts counts;
        counts.duplicate = 1;
        return counts;
    };
    std::vector<std::string> galleryMenu;
    for (const auto& entry : galleryMoreMenu(actions, {}, "https://www.example.com")) {
        for (const auto& inner : entry.submenu) galleryMenu.push_back(inner.title);
    }
    const std::vector<std::string> answers{"Upload Anyway", "Replace Existing", "Clear"};
    EXPECT_EQ(onTile, answers);
    EXPECT_EQ(resolve, answers);
    EXPECT_EQ(galleryMenu, answers);
}

}  // namespace
}  // namespace tolvane

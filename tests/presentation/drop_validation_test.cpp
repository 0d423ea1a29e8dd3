/*
 * Tests the two checks on dragging files and folders onto source-list rows. validateDrop takes the
 * row under the pointer, a child index, the dragged items and a file-acceptance test, and returns
 * a DropDecision: accepted, the row and the index it settles on. planDrop takes the same row and
 * items plus an optional stored root folder, and returns a DropAction with a kind, a destination
 * and paths. The first test runs a table through validateDrop, and the second checks that planDrop
 * does what that table accepts and refuses the rest again.
 */
#include <gtest/gtest.h>

#include "presentation/source_actions/drop_validation.h"
#include "autoupload/auto_upload_folder.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Fixed IDs for one gallery and two folders. kFolder and kRoot must differ so the planDrop
// destinations can be told apart; kRoot is passed as the stored root folder.
const ObjectID kGallery{&UploadAlbumEntity::entityDescription(), 7};
const ObjectID kFolder{&Folder::entityDescription(), 3};
const ObjectID kRoot{&Folder::entityDescription(), 1};

// Stands in for the accepted-file test. "/p/a.jpg" passes and "/p/notes.txt" fails; the comparison
// is case sensitive, so ".JPG" would fail.
bool imagesOnly(const fs::path& file) { return file.extension() == ".jpg" || file.extension() == ".png"; }

// The sets order the paths and drop repeats before they go into the DraggedItems.
DraggedItems items(std::set<fs::path> files, std::set<fs::path> folders) {
    DraggedItems result;
    result.files = std::move(files);
    result.folders = std::move(folders);
    return result;
}

TEST(DropValidationTest, TheTableAcceptsAndRetargets) {
    const auto watched = SourceItem{WatchedFolderItem{AutoUploadFolder::make("/w/Trip")}};
    const auto images = items({"/p/a.jpg", "/p/b.png"}, {});
    const auto oneText = items({"/p/notes.txt"}, {});
    const auto textAndImage = items({"/p/notes.txt", "/p/a.jpg"}, {});
    const auto folders = items({}, {"/p/One", "/p/Two"});
    const auto mixed = items({"/p/a.jpg"}, {"/p/One"});
    const auto nothing = items({}, {});
    // The two top-level sections, a site folder, a gallery, and the watched folder built above
    // from "/w/Trip".
    const SourceItem manual{TopLevelItem::manualUpload};
    const SourceItem autoSection{TopLevelItem::autoUpload};
    const SourceItem folder{FolderItem{kFolder}};
    const SourceItem gallery{GalleryItem{kGallery}};

    // proposed is the row under the pointer, where std::nullopt means between rows; expected is
    // {accepted, row, index}, with index -1 meaning onto the row itself.
    struct Case {
        const char* what;
        std::optional<SourceItem> proposed;
        int index;
        DraggedItems dragged;
        DropDecision expected;
    };
    // Accepted folders are retargeted. On a section they go to index 0, on a site folder to -1,
    // and on a watched folder to the watched section at 0. Images on a gallery keep their index: 5
    // stays 5. Refused drops hand back the proposed row and index unchanged.
    const std::vector<Case> cases{
        {"between rows", std::nullopt, 2, folders, {false, std::nullopt, 2}},
        {"folders on the site section", manual, 4, folders, {true, manual, 0}},
        {"files on the site section", manual, 4, images, {false, manual, 4}},
        {"folders on a site folder land on its row", folder, 2, folders, {true, folder, -1}},
        {"files on a site folder", folder, -1, images, {false, folder, -1}},
        {"images on a gallery keep the index", gallery, 5, images, {true, gallery, 5}},
        {"only unaccepted files on a gallery", gallery, -1, oneText, {false, gallery, -1}},
        {"one accepted file is enough", gallery, -1, textAndImage, {true, gallery, -1}},
        {"folders on a gallery", gallery, -1, folders, {false, gallery, -1}},
        {"folders on the watched section", autoSection, 3, folders, {true, autoSection, 0}},
        {"folders on a watched folder go to its section", watched, -1, folders, {true, autoSection, 0}},
        {"files on a watched folder", watched, -1, images, {false, watched, -1}},
        {"nothing readable", gallery, -1, nothing, {false, gallery, -1}},
    };
    // Each failure is tagged with its case's description.
    for (const auto& c : cases) {
        EXPECT_EQ(validateDrop(c.proposed, c.index, c.dragged, imagesOnly), c.expected) << c.what;
    }
    // A folder among images is refused on every kind of row.
    for (const auto& target : {manual, autoSection, folder, gallery, watched}) {
        // index() tells which kind of row refused.
        EXPECT_FALSE(validateDrop(target, 0, mixed, imagesOnly).accepted) << target.index();
    }
    // Nobody signed in: no file is accepted, so galleries refuse everything.
    EXPECT_FALSE(validateDrop(gallery, 0, images, [](const fs::path&) { return false; }).accepted);
    // An empty AcceptedFileTest is expected to refuse just like the always-false predicate.
    EXPECT_FALSE(validateDrop(gallery, 0, images, AcceptedFileTest{}).accepted);
}

// Checks that planDrop's action for each kind of row matches validateDrop's retargeting. The same
// drop is refused when no root is stored or no row is given.
TEST(DropValidationTest, ADropDoesWhatItsRowTakes) {
    const SourceItem watched{WatchedFolderItem{AutoUploadFolder::make("/w/Trip")}};
    const auto folders = items({}, {"/p/One", "/p/Two"});

    // Folders on a watched folder become addWatchedFolders, carrying the dragged folders in set
    // order.
    auto action = planDrop(watched, folders, imagesOnly, kRoot);
    EXPECT_EQ(action.kind, DropAction::Kind::addWatchedFolders);
    EXPECT_EQ(action.urls, (std::vector<fs::path>{"/p/One", "/p/Two"}));

    // On the site section, folders are imported into the stored root folder.
    action = planDrop(SourceItem{TopLevelItem::manualUpload}, folders, imagesOnly, kRoot);
    EXPECT_EQ(action.kind, DropAction::Kind::importFolders);
    EXPECT_EQ(action.destination, kRoot);
    // validateDrop accepts this drop, but without a root folder there is nowhere to import to.
    EXPECT_EQ(planDrop(SourceItem{TopLevelItem::manualUpload}, folders, imagesOnly, std::nullopt).kind,
              DropAction::Kind::refuse)
        << "no root folder stored yet";

    // On a site folder, the destination is that folder, not the root.
    action = planDrop(SourceItem{FolderItem{kFolder}}, folders, imagesOnly, kRoot);
    EXPECT_EQ(action.kind, DropAction::Kind::importFolders);
    EXPECT_EQ(action.destination, kFolder);

    // Every file goes to the gallery, the unaccepted ones too: the upload
    // workflow leaves those out.
    action = planDrop(SourceItem{GalleryItem{kGallery}}, items({"/p/notes.txt", "/p/a.jpg"}, {}), imagesOnly, kRoot);
    EXPECT_EQ(action.kind, DropAction::Kind::uploadToGallery);
    EXPECT_EQ(action.destination, kGallery);
    EXPECT_EQ(action.urls.size(), 2u);

    // Checked again at drop time: what the table refuses is never done.
    EXPECT_EQ(planDrop(SourceItem{GalleryItem{kGallery}}, items({"/p/a.jpg"}, {"/p/One"}), imagesOnly, kRoot).kind,
              DropAction::Kind::refuse);
    // Files alone on a site folder are refused, matching the table's "files on a site folder" row.
    EXPECT_EQ(planDrop(SourceItem{FolderItem{kFolder}}, items({"/p/a.jpg"}, {}), imagesOnly, kRoot).kind,
              DropAction::Kind::refuse);
    // With no row (between rows), the drop is refused even though validateDrop answers with index
    // 2.
    EXPECT_EQ(planDrop(std::nullopt, folders, imagesOnly, kRoot).kind, DropAction::Kind::refuse);
}

}  // namespace
}  // namespace tolvane

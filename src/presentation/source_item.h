#pragma once
// One row of the main window's source list. The list shows the account's
// folders and galleries in one section and the watched local folders in the
// other; a row is identified by what it stands for, never by its position,
// so the list can be rebuilt under a selection without losing it.

#include <memory>
#include <variant>

#include "store/stack/object_id.h"

namespace tolvane {

class AutoUploadFolder;

// The two sections, in the order they are shown.
enum class TopLevelItem { manualUpload, autoUpload };

struct FolderItem {
    ObjectID folder;  // a stored Folder
    friend bool operator==(const FolderItem&, const FolderItem&) = default;
};

struct GalleryItem {
    ObjectID gallery;  // a stored UploadAlbumEntity
    friend bool operator==(const GalleryItem&, const GalleryItem&) = default;
};

struct WatchedFolderItem {
    std::shared_ptr<AutoUploadFolder> folder;
    friend bool operator==(const WatchedFolderItem&, const WatchedFolderItem&) = default;
};

using SourceItem = std::variant<TopLevelItem, FolderItem, GalleryItem, WatchedFolderItem>;

}  // namespace tolvane

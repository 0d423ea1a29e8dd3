#pragma once
// A tile's place in the upload pane: its section and its position there.

#include <compare>

namespace tolvane {

struct UploadIndexPath {
    int section = 0;
    int item = 0;
    friend auto operator<=>(const UploadIndexPath&, const UploadIndexPath&) = default;
};

}  // namespace tolvane

#pragma once
// Reads what a drag carries (readDraggedItems: a stat per item) on a
// background thread, so a drag of a hundred thousand files, or of a file on
// a network mount that does not answer, never holds the window. Until the
// reading is done the drag has no items and every row refuses it; the
// answer changes with the next move once they arrive. Only the latest
// drag's reading is kept: a late answer for an earlier drag is dropped.
//
// Main-thread object.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/source_actions/dragged_items.h"

namespace tolvane {

class DragReading : public std::enable_shared_from_this<DragReading> {
public:
    using Ready = std::function<void(const DraggedItems&)>;

    static std::shared_ptr<DragReading> create() { return std::shared_ptr<DragReading>(new DragReading); }

    // Starts reading `paths` for a new drag; `ready` runs on the main queue
    // with the items, unless another drag began or end() was called first.
    void begin(std::vector<std::string> paths, Ready ready = {});
    // Reads for a drop without touching the drag's items.
    void read(std::vector<std::string> paths, Ready ready);
    // The regular files among `paths` (absolute, as bytes), sorted, each
    // once (a folder holds no file of its own), and what was left out
    // added to `skipped`, for a slice of a choice of files. Touches the
    // disk: runs off the main thread, on the calling one.
    static std::vector<std::filesystem::path> checkFiles(const std::vector<std::string>& paths,
                                                         std::vector<SkippedDragItem>& skipped);
    // The current drag's items; none while they are being read.
    const std::optional<DraggedItems>& items() const { return items_; }
    void end();

private:
    DragReading() = default;

    std::uint64_t generation_ = 0;
    std::optional<DraggedItems> items_;
};

}  // namespace tolvane

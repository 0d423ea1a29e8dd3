#pragma once
// Where the upload grid puts its headers and tiles, without pixels: from
// the container's width and the sections' tile counts to rectangles, the
// content height, what a band of it shows and which tile lies where. The
// view paints from this and asks it which tiles are visible, so a pane of
// tens of thousands of tiles costs only what is on screen.
//
// Columns C = max(floor(W / 100), 1), tile side S = (W - 10 (C - 1)) / C:
// the tiles fill the width exactly, 10 apart. A section without tiles takes
// no space and has no header. The bottom inset that keeps the last tiles
// clear of the status bar goes to the last section that has tiles, since
// the status bar covers the bottom of the grid whichever section is last.

#include <optional>
#include <vector>

#include "presentation/upload_pane/upload_index_path.h"

namespace tolvane::shell {

struct GridRect {
    double x = 0, y = 0, width = 0, height = 0;
    double bottom() const { return y + height; }
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const GridRect&) const = default;
};

class UploadGridLayout {
public:
    static constexpr double kMinimumTileSide = 100;
    static constexpr double kSpacing = 10;
    static constexpr double kSectionTopInset = 10;
    static constexpr double kSectionHeaderHeight = 20;
    static constexpr double kDestinationHeaderHeight = 72;
    static constexpr double kDestinationHeaderBottomInset = 10;

    static int columns(double containerWidth);
    static double tileSide(double containerWidth);

    struct Input {
        double containerWidth = 0;
        std::vector<int> itemCounts;  // per section of the source; 0 or less: no tiles
        bool destinationHeader = false;
        double accessoryHeight = 0;   // the status bar laid over the grid's bottom
    };

    // One section that has tiles.
    struct Section {
        int index = 0;  // the source's section
        int items = 0;
        GridRect header;
        double tilesTop = 0;
        double bottomInset = 0;
        double bottom = 0;  // after the bottom inset
    };

    enum class Direction { left, right, up, down };

    UploadGridLayout() = default;
    explicit UploadGridLayout(Input input);

    int columns() const { return columns_; }
    double tileSide() const { return side_; }
    double contentHeight() const { return height_; }
    const std::vector<Section>& sections() const { return sections_; }
    std::optional<GridRect> destinationHeader() const { return destination_; }
    // None for a section without tiles.
    const Section* section(int index) const;

    std::optional<GridRect> tileRect(UploadIndexPath path) const;
    // The tiles any part of which lies between `top` and `bottom`, in order.
    std::vector<UploadIndexPath> tilesIn(double top, double bottom) const;
    // The sections whose header lies (partly) between `top` and `bottom`.
    std::vector<int> headersIn(double top, double bottom) const;
    std::optional<UploadIndexPath> tileAt(double x, double y) const;
    // Keyboard movement through the tiles in reading order; none at an edge.
    std::optional<UploadIndexPath> neighbour(UploadIndexPath from, Direction direction) const;
    std::optional<UploadIndexPath> firstTile() const;

private:
    int rowsOf(const Section& section) const;

    int columns_ = 1;
    double side_ = 0;
    double height_ = 0;
    std::optional<GridRect> destination_;
    std::vector<Section> sections_;
    std::vector<int> sectionSlot_;  // source section -> index into sections_, or -1
};

}  // namespace tolvane::shell

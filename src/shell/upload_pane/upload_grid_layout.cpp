/*
 * Turns a container width and per-section tile counts into a pixel-free layout. Columns and tile
 * side come from the width alone. The constructor then stacks an optional destination header and,
 * for each section that has tiles, a top inset, a header strip, rows of square tiles and a bottom
 * inset. The queries for visible tiles, headers, hit testing and keyboard movement work by
 * arithmetic on those stored sections rather than by visiting tiles. sectionSlot_ maps a source
 * section to its entry in sections_, so a section without tiles answers as absent everywhere.
 */
#include "shell/upload_pane/upload_grid_layout.h"

#include <algorithm>
#include <cmath>

namespace tolvane::shell {

namespace {
// NaN, infinite and negative widths count as zero, which gives one column and a side of zero
// instead of a negative or undefined one.
double usableWidth(double width) { return std::isfinite(width) && width > 0 ? width : 0; }
}  // namespace

int UploadGridLayout::columns(double containerWidth) {
    const double width = usableWidth(containerWidth);
    // A width of millions would make as many columns: the view never is that wide.
    const double fitting = std::min(std::floor(width / kMinimumTileSide), 10'000.0);
    // At least one column even below one tile's width: width 250 gives floor(2.5) = 2 columns,
    // width 50 gives 0, raised to 1.
    return std::max(static_cast<int>(fitting), 1);
}

double UploadGridLayout::tileSide(double containerWidth) {
    const int count = columns(containerWidth);
    // Example: width 330 gives 3 columns and side (330 - 2 * 10) / 3 = 103.33, so three tiles and
    // two gaps fill the width exactly.
    return (usableWidth(containerWidth) - kSpacing * (count - 1)) / count;
}

UploadGridLayout::UploadGridLayout(Input input)
    : columns_(columns(input.containerWidth)), side_(tileSide(input.containerWidth)) {
    const double width = usableWidth(input.containerWidth);
    double y = 0;
    // Found before stacking, because the destination header needs some tiles to exist and only
    // this section's bottom inset takes the accessory height.
    int lastWithTiles = -1;
    for (std::size_t i = 0; i < input.itemCounts.size(); ++i) {
        if (input.itemCounts[i] > 0) lastWithTiles = static_cast<int>(i);
    }
    // The destination header stands above the sections only when there are tiles.
    if (input.destinationHeader && lastWithTiles >= 0) {
        destination_ = GridRect{0, 0, width, kDestinationHeaderHeight};
        y = kDestinationHeaderHeight + kDestinationHeaderBottomInset;
    }
    // Every source section starts without a slot; only those with tiles get one in the loop below.
    sectionSlot_.assign(input.itemCounts.size(), -1);
    for (std::size_t i = 0; i < input.itemCounts.size(); ++i) {
        const int items = input.itemCounts[i];
        if (items <= 0) continue;
        Section section;
        section.index = static_cast<int>(i);
        section.items = items;
        y += kSectionTopInset;
        section.header = GridRect{0, y, width, kSectionHeaderHeight};
        y += kSectionHeaderHeight;
        section.tilesTop = y;
        const int rows = rowsOf(section);
        // items is positive here, so rows is at least 1: 7 items in 3 columns add 3 * side + 2 *
        // 10.
        y += rows * side_ + (rows - 1) * kSpacing;
        section.bottomInset = kSpacing;
        // A negative accessory height adds nothing.
        if (section.index == lastWithTiles) section.bottomInset += std::max(input.accessoryHeight, 0.0);
        y += section.bottomInset;
        section.bottom = y;
        sectionSlot_[i] = static_cast<int>(sections_.size());
        sections_.push_back(section);
    }
    height_ = y;
}

// Ceiling division: 7 items in 3 columns give 3 rows.
int UploadGridLayout::rowsOf(const Section& section) const { return (section.items + columns_ - 1) / columns_; }

const UploadGridLayout::Section* UploadGridLayout::section(int index) const {
    // Out-of-range indexes and sections without tiles both answer null, so callers need only the
    // one check.
    if (index < 0 || index >= static_cast<int>(sectionSlot_.size()) || sectionSlot_[index] < 0) return nullptr;
    return &sections_[sectionSlot_[index]];
}

std::optional<GridRect> UploadGridLayout::tileRect(UploadIndexPath path) const {
    const auto* found = section(path.section);
    if (!found || path.item < 0 || path.item >= found->items) return std::nullopt;
    const int row = path.item / columns_;
    const int column = path.item % columns_;
    return GridRect{column * (side_ + kSpacing), found->tilesTop + row * (side_ + kSpacing), side_, side_};
}

std::vector<UploadIndexPath> UploadGridLayout::tilesIn(double top, double bottom) const {
    std::vector<UploadIndexPath> paths;
    // Sections are few; rows are found by arithmetic, so the cost follows
    // what is visible, not the size of the source.
    for (const auto& section : sections_) {
        // The bottom inset is left out, so a band that lies only in it finds none of this
        // section's tiles.
        const double tilesBottom = section.bottom - section.bottomInset;
        if (section.tilesTop >= bottom || tilesBottom <= top) continue;
        const double pitch = side_ + kSpacing;
        const int rows = rowsOf(section);
        int firstRow = static_cast<int>(std::floor((std::max(top, section.tilesTop) - section.tilesTop) / pitch));
        // Band edges divided by the row pitch, then clamped to the section's rows; a band ending
        // exactly at a row's top still names that row, which the gap check below drops.
        int lastRow = static_cast<int>(std::floor((std::min(bottom, tilesBottom) - section.tilesTop) / pitch));
        firstRow = std::clamp(firstRow, 0, rows - 1);
        lastRow = std::clamp(lastRow, 0, rows - 1);
        for (int row = firstRow; row <= lastRow; ++row) {
            const double rowTop = section.tilesTop + row * pitch;
            if (rowTop >= bottom || rowTop + side_ <= top) continue;  // only the gap between rows is in the band
            for (int column = 0; column < columns_; ++column) {
                const int item = row * columns_ + column;
                // The last row may be short.
                if (item >= section.items) break;
                paths.push_back({section.index, item});
            }
        }
    }
    return paths;
}

std::vector<int> UploadGridLayout::headersIn(double top, double bottom) const {
    std::vector<int> found;
    for (const auto& section : sections_) {
        if (section.header.y < bottom && section.header.bottom() > top) found.push_back(section.index);
    }
    return found;
}

std::optional<UploadIndexPath> UploadGridLayout::tileAt(double x, double y) const {
    // A one-pixel band at y narrows the search to the row under the point; contains then picks the
    // column and rejects points in the gaps.
    for (const auto& path : tilesIn(y, y + 1)) {
        if (tileRect(path)->contains(x, y)) return path;
    }
    return std::nullopt;
}

std::optional<UploadIndexPath> UploadGridLayout::firstTile() const {
    if (sections_.empty()) return std::nullopt;
    // sections_ holds only sections with tiles, so item 0 of the first one always exists.
    return UploadIndexPath{sections_.front().index, 0};
}

std::optional<UploadIndexPath> UploadGridLayout::neighbour(UploadIndexPath from, Direction direction) const {
    const auto* current = section(from.section);
    // A path that is no longer a tile restarts at the first tile, or gives none when there are no
    // tiles.
    if (!current || from.item < 0 || from.item >= current->items) return firstTile();
    const std::size_t slot = static_cast<std::size_t>(sectionSlot_[from.section]);
    const int column = from.item % columns_;
    switch (direction) {
        case Direction::right:
            if (from.item + 1 < current->items) return UploadIndexPath{from.section, from.item + 1};
            // Past a section's last tile, right goes to the next tiled section's first tile; left
            // mirrors this to the previous section's last tile.
            if (slot + 1 < sections_.size()) return UploadIndexPath{sections_[slot + 1].index, 0};
            return std::nullopt;
        case Direction::left:
            if (from.item > 0) return UploadIndexPath{from.section, from.item - 1};
            if (slot > 0) return UploadIndexPath{sections_[slot - 1].index, sections_[slot - 1].items - 1};
            return std::nullopt;
        case Direction::down: {
            if (from.item + columns_ < current->items) return UploadIndexPath{from.section, from.item + columns_};
            // Into the last row's tile below when the row is short, else the next section.
            if (from.item / columns_ < rowsOf(*current) - 1) return UploadIndexPath{from.section, current->items - 1};
            if (slot + 1 >= sections_.size()) return std::nullopt;
            const auto& next = sections_[slot + 1];
            // Keeps the column, clamped to the next section's count: from column 2 into a section
            // of 2 items lands on item 1.
            return UploadIndexPath{next.index, std::min(column, next.items - 1)};
        }
        case Direction::up: {
            if (from.item - columns_ >= 0) return UploadIndexPath{from.section, from.item - columns_};
            if (slot == 0) return std::nullopt;
            const auto& previous = sections_[slot - 1];
            const int lastRowStart = (rowsOf(previous) - 1) * columns_;
            // Same column in the previous section's last row, clamped when that row is short: with
            // 3 columns and 7 items the row starts at 6, so column 2 lands on item 6.
            return UploadIndexPath{previous.index, std::min(lastRowStart + column, previous.items - 1)};
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::shell

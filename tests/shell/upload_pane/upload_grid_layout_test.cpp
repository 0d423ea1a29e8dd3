#include "shell/upload_pane/upload_grid_layout.h"

#include <gtest/gtest.h>

namespace tolvane::shell {
namespace {

using Direction = UploadGridLayout::Direction;

TEST(UploadGridLayoutTest, ColumnsAndTileSideFollowTheWidth) {
    struct Case {
        double width;
        int columns;
        double side;
    };
    const Case cases[] = {
        {430, 4, 100}, {99, 1, 99}, {100, 1, 100}, {209, 2, 99.5}, {0, 1, 0}, {-20, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(UploadGridLayout::columns(c.width), c.columns);
        EXPECT_DOUBLE_EQ(UploadGridLayout::tileSide(c.width), c.side);
        // The tiles and their gaps fill the width exactly.
        const UploadGridLayout layout({c.width, {c.columns * 2}, false, 0});
        const auto last = layout.tileRect({0, c.columns - 1});
        ASSERT_TRUE(last);
        EXPECT_DOUBLE_EQ(last->x + last->width, std::max(c.width, 0.0));
    }
}

TEST(UploadGridLayoutTest, SectionsWithoutTilesTakeNoSpaceAndHaveNoHeader) {
    const UploadGridLayout withEmpty({430, {0, 3, 0, 5, 0}, false, 0});
    const UploadGridLayout withoutEmpty({430, {3, 5}, false, 0});
    ASSERT_EQ(withEmpty.sections().size(), 2u);
    EXPECT_EQ(withEmpty.sections()[0].index, 1);
    EXPECT_EQ(withEmpty.sections()[1].index, 3);
    EXPECT_EQ(withEmpty.section(0), nullptr);
    EXPECT_EQ(withEmpty.section(2), nullptr);
    EXPECT_EQ(withEmpty.headersIn(0, 1e9), (std::vector<int>{1, 3}));
    EXPECT_DOUBLE_EQ(withEmpty.contentHeight(), withoutEmpty.contentHeight());
    // 3 tiles in one row, 5 in two: header 20 + rows, each section 10 above and below.
    EXPECT_DOUBLE_EQ(withEmpty.contentHeight(), (10 + 20 + 100 + 10) + (10 + 20 + 210 + 10));
    EXPECT_FALSE(withEmpty.tileRect({0, 0}));
    EXPECT_FALSE(withEmpty.tileRect({1, 3}));
}

TEST(UploadGridLayoutTest, DestinationHeaderStandsAboveTheSectionsOnlyWithTiles) {
    const UploadGridLayout shown({430, {2}, true, 0});
    ASSERT_TRUE(shown.destinationHeader());
    EXPECT_DOUBLE_EQ(shown.destinationHeader()->height, 72);
    EXPECT_DOUBLE_EQ(shown.sections()[0].header.y, 72 + 10 + 10);
    const UploadGridLayout empty({430, {0, 0}, true, 0});
    EXPECT_FALSE(empty.destinationHeader());
    EXPECT_DOUBLE_EQ(empty.contentHeight(), 0);
}

// The status bar lies over the grid's bottom: the last section that has
// tiles must end above it, whichever of the source's sections that is.
TEST(UploadGridLayoutTest, BottomInsetGoesToTheLastSectionThatHasTiles) {
    struct Case {
        std::vector<int> counts;
        int insetSection;
    };
    const Case cases[] = {
        {{2, 0, 0, 4, 0}, 3},  // "Completed" empty: the error section is last on screen
        {{2, 0, 0, 0, 6}, 4},
        {{5, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        const UploadGridLayout layout({430, c.counts, false, 44});
        for (const auto& section : layout.sections()) {
            SCOPED_TRACE(section.index);
            EXPECT_DOUBLE_EQ(section.bottomInset, section.index == c.insetSection ? 10 + 44 : 10);
        }
        const auto& last = layout.sections().back();
        const auto lastTile = layout.tileRect({last.index, last.items - 1});
        EXPECT_LE(lastTile->bottom(), layout.contentHeight() - 44);
    }
}

TEST(UploadGridLayoutTest, ABandShowsOnlyTheTilesInIt) {
    // 20,000 tiles: a band of one screen yields one screen of tiles.
    const UploadGridLayout layout({430, {20'000}, false, 0});
    const auto tiles = layout.tilesIn(5000, 5500);
    ASSERT_FALSE(tiles.empty());
    EXPECT_LE(tiles.size(), 6u * 4);
    for (const auto& path : tiles) {
        const auto rect = layout.tileRect(path);
        EXPECT_TRUE(rect->y < 5500 && rect->bottom() > 5000) << path.item;
    }
    // The tiles just outside the band are not in it.
    const auto before = layout.tileRect({0, tiles.front().item - 1});
    EXPECT_LE(before->bottom(), 5000);
    const auto after = layout.tileRect({0, tiles.back().item + 1});
    EXPECT_GE(after->y, 5500);
    // A band inside a gap between rows shows nothing.
    const double rowBottom = layout.tileRect({0, 0})->bottom();
    EXPECT_TRUE(layout.tilesIn(rowBottom + 1, rowBottom + 9).empty());
    EXPECT_EQ(layout.tileAt(50, rowBottom + 5), std::nullopt);
    EXPECT_EQ(layout.tileAt(150, layout.tileRect({0, 5})->y + 1), (UploadIndexPath{0, 5}));
}

TEST(UploadGridLayoutTest, ArrowsWalkTheTilesAcrossSections) {
    // Four columns; section 0 has 6 tiles (rows of 4 and 2), section 1 is
    // empty, section 2 has 3.
    const UploadGridLayout layout({430, {6, 0, 3}, false, 0});
    struct Case {
        UploadIndexPath from;
        Direction direction;
        std::optional<UploadIndexPath> to;
    };
    const Case cases[] = {
        {{0, 0}, Direction::right, UploadIndexPath{0, 1}},
        {{0, 5}, Direction::right, UploadIndexPath{2, 0}},
        {{2, 0}, Direction::left, UploadIndexPath{0, 5}},
        {{0, 0}, Direction::left, std::nullopt},
        {{0, 1}, Direction::down, UploadIndexPath{0, 5}},  // the shorter row's last tile
        {{0, 3}, Direction::down, UploadIndexPath{0, 5}},
        {{0, 5}, Direction::down, UploadIndexPath{2, 1}},
        {{2, 2}, Direction::up, UploadIndexPath{0, 5}},
        {{2, 0}, Direction::up, UploadIndexPath{0, 4}},
        {{0, 2}, Direction::up, std::nullopt},
        {{2, 2}, Direction::down, std::nullopt},
        {{1, 0}, Direction::down, UploadIndexPath{0, 0}},  // not a tile: start at the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.section << "/" << c.from.item << " " << int(c.direction));
        EXPECT_EQ(layout.neighbour(c.from, c.direction), c.to);
    }
}

}  // namespace
}  // namespace tolvane::shell

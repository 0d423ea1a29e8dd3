/*
 * Tests scaledToFillSize, which scales a width and height so the shorter side equals side exactly
 * and the longer side is the scaled value rounded down. It returns nullopt for a zero size or a
 * side of zero or less. The sweep checks that every integer width up to 2000 still gets exactly
 * 200 despite floating-point error.
 */
#include "presentation/scaled_to_fill.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

struct Case {
    double width, height, side;
    std::optional<PixelSize> expected;
};

TEST(ScaledToFill, ShortSideIsExactlyTheSideAndTheLongOneRoundsDown) {
    // Example: 333 by 1000 with side 200 scales by 200/333, giving 200 by 600.6, which becomes
    // 600; 400 by 100 scales by 2 to 800 by 200.
    const Case cases[] = {
        {400, 100, 200, PixelSize{800, 200}},
        {300, 600, 200, PixelSize{200, 400}},
        {333, 1000, 200, PixelSize{200, 600}},  // 600.6 rounded down
        // Widths whose scale × width lands a hair under 200 in floating point.
        {97, 97, 200, PixelSize{200, 200}},
        {97, 150, 200, PixelSize{200, 309}},
        {161, 161, 200, PixelSize{200, 200}},
        {161, 300, 200, PixelSize{200, 372}},
        {300, 161, 200, PixelSize{372, 200}},
        {200, 200, 200, PixelSize{200, 200}},
        {1, 1e30, 200, PixelSize{200, 200}},  // an absurd ratio is bounded, not overflowed
        {0, 0, 200, std::nullopt},
        {100, 100, 0, std::nullopt},
        {100, 100, -5, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaledToFillSize(c.width, c.height, c.side), c.expected)
            << c.width << " x " << c.height << " side " << c.side;
    }
}

TEST(ScaledToFill, EveryWidthUpToTwoThousandKeepsTheShortSide) {
    for (int width = 1; width <= 2000; ++width) {
        // Each width is tried square, one pixel taller, and three times as tall, so the width is
        // always the short side.
        for (int height : {width, width + 1, width * 3}) {
            auto size = scaledToFillSize(width, height, 200);
            ASSERT_TRUE(size);
            ASSERT_EQ(size->width, 200) << width << " x " << height;
            ASSERT_GE(size->height, 200);
        }
    }
}

}  // namespace
}  // namespace tolvane

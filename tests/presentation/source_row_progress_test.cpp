/*
 * Table test of rowPieFor, which turns a row's optional upload work state into an optional pie
 * holding the fraction done and a paused flag.
 */
#include "presentation/source_row_progress.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(SourceRowProgress, PieFollowsTheWorkState) {
    const auto pause = UploadPause::userRequested();
    struct Case {
        const char* what;
        std::optional<UploadWorkState> state;
        std::optional<RowPie> pie;
    };
    // There is no pie without a state or without rows. Otherwise the fraction is done over total,
    // so paused 2 of 5 gives 0.4 with paused set, and a negative done count comes out as 0.0.
    const Case cases[] = {
        {"no state (deleted row)", std::nullopt, std::nullopt},
        {"idle without rows", UploadWorkState::idle(0, 0), std::nullopt},
        {"idle, all done", UploadWorkState::idle(10, 10), RowPie{1.0, false}},
        {"uploading 3 of 4", UploadWorkState::uploading(3, 4), RowPie{0.75, false}},
        {"uploading none done", UploadWorkState::uploading(0, 2), RowPie{0.0, false}},
        {"paused 2 of 5", UploadWorkState::paused(pause, 2, 5), RowPie{0.4, true}},
        {"paused without rows", UploadWorkState::paused(pause, 0, 0), std::nullopt},
        {"negative count", UploadWorkState::uploading(-3, 4), RowPie{0.0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowPieFor(c.state), c.pie);
    }
}

}  // namespace
}  // namespace tolvane

/*
 * Checks how presentationOf turns each upload status into the glyph, label, spoken description,
 * progress flag and tooltip a tile shows. Each case is a row in one table, built by a small status
 * helper and checked in one loop. Separate checks cover how spokenStatus joins the description and
 * the message, and how the progress value is clamped.
 */
#include "shell/upload_pane/upload_tile_presentation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::shell {
namespace {

using Glyph = UploadTilePresentation::Glyph;
using Kind = UploadStatus::Kind;
using Strategy = UploadEntity::DuplicateUploadStrategy;

// A duplicate whose strategy is already allow or replace is expected to look exactly like a queued
// upload. Only a duplicate with strategy unknown shows the duplicate glyph.
TEST(UploadTilePresentationTest, EachStatusHasItsGlyphLabelAndTooltip) {
    struct Case {
        const char* name;
        UploadStatus status;
        Glyph glyph;
        const char* label;
        const char* description;
        bool progress;
        std::optional<std::string> tooltip;
    };
    // The defaults give strategy unknown and no message, so each row names only what differs from
    // a bare status of its kind.
    auto status = [](Kind kind, double progress = 0, Strategy strategy = Strategy::unknown,
                     std::optional<std::string> message = std::nullopt) {
        UploadStatus s;
        s.kind = kind;
        s.progress = progress;
        s.strategy = strategy;
        s.message = std::move(message);
        return s;
    };
    const Case cases[] = {
        {"uploading", status(Kind::uploading, 0.42), Glyph::none, "uploading", "", true, std::nullopt},
        {"queued", status(Kind::queued), Glyph::queued, "queued", "Queued", false, std::nullopt},
        {"duplicate, resolved as allowed", status(Kind::duplicate, 0, Strategy::allowDuplicate), Glyph::queued, "queued", "Queued", false, std::nullopt},
        {"duplicate, resolved as replace", status(Kind::duplicate, 0, Strategy::replaceOriginal), Glyph::queued, "queued", "Queued", false, std::nullopt},
        {"duplicate", status(Kind::duplicate), Glyph::duplicate, "duplicate", "Duplicate", false, std::nullopt},
        // Asked about again after a choice was set aside: the tile says why.
        {"duplicate whose choice was set aside", status(Kind::duplicate, 0, Strategy::unknown, "It may have arrived."),
         Glyph::duplicate, "duplicate", "Duplicate", false, "It may have arrived."},
        {"paused", status(Kind::paused), Glyph::paused, "paused", "Paused", false, std::nullopt},
        {"completed", status(Kind::completed), Glyph::completed, "finished", "Completed", false, std::nullopt},
        {"error", status(Kind::fatalError, 0, Strategy::unknown, "Too large"), Glyph::error, "error", "Error", false, "Too large"},
        {"error without message", status(Kind::fatalError), Glyph::error, "error", "Error", false, std::nullopt},
        // Not queued, not failed for good: it says it waits, and why.
        {"waiting to retry", status(Kind::waitingToRetry, 0, Strategy::unknown, "The service cannot be reached."),
         Glyph::retrying, "waiting", "Waiting to try again", false,
         "Waiting to try again. The service cannot be reached."},
    };
    // SCOPED_TRACE names the failing row, since every row runs the same five expectations.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = presentationOf(c.status);
        EXPECT_EQ(shown.glyph, c.glyph);
        EXPECT_EQ(shown.label, c.label);
        EXPECT_EQ(shown.glyphDescription, c.description);
        EXPECT_EQ(shown.showsProgress, c.progress);
        // The tooltip is optional: an error without a message is expected to have no tooltip at
        // all, not an empty one.
        EXPECT_EQ(shown.tooltip, c.tooltip);
    }
    // Worked example: the description "Duplicate", then ": ", then the message gives the spoken
    // text.
    EXPECT_EQ(spokenStatus(status(Kind::duplicate, 0, Strategy::unknown, "It may have arrived.")),
              "Duplicate: It may have arrived.");
    EXPECT_DOUBLE_EQ(presentationOf(status(Kind::uploading, 0.42)).progress, 0.42);
    // A progress of 1.7 is expected to be shown as 1.0, and a NaN progress as 0.0.
    EXPECT_DOUBLE_EQ(presentationOf(status(Kind::uploading, 1.7)).progress, 1.0);
    EXPECT_DOUBLE_EQ(presentationOf(status(Kind::uploading, std::nan(""))).progress, 0.0);
}

}  // namespace
}  // namespace tolvane::shell

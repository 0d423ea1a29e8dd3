#pragma once
// What a tile's status looks like, without pixels: which glyph, the
// one-word label (plain English, as the tiles have always said it), the
// glyph's accessible description, whether the progress pie shows instead of
// a glyph, and the tooltip (an error's message; a duplicate's reason why a
// choice made for it was set aside, when one was).

#include <optional>
#include <string>

#include "uploads/upload_status.h"

namespace tolvane::shell {

struct UploadTilePresentation {
    enum class Glyph { none, queued, duplicate, paused, completed, error, retrying };
    Glyph glyph = Glyph::queued;
    std::string label;
    std::string glyphDescription;
    bool showsProgress = false;
    double progress = 0;  // 0 ... 1, when showsProgress
    std::optional<std::string> tooltip;
};

UploadTilePresentation presentationOf(const UploadStatus& status);

// The status as a screen reader says it, with what went wrong after a
// colon: "Uploaded", "Uploading", "Failed: The file is larger…".
std::string spokenStatus(const UploadStatus& status);

}  // namespace tolvane::shell

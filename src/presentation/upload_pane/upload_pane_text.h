#pragma once
// Texts both upload-pane sources show: headers in capitals and a file
// kind's one-word label.

#include <string>
#include <string_view>

#include "api/model/file_type.h"

namespace tolvane {

// Upper case by Unicode rules ("Café" -> "CAFÉ"); text that is not UTF-8 is
// upper-cased in its ASCII letters only.
std::string uppercasedText(std::string_view text);
// Empty for an image; else the localised "asset_raw", "asset_sidecar" or
// "asset_video".
std::string fileTypeLabel(FileType type);

}  // namespace tolvane

#pragma once
// The MIME types the desktop's video thumbnailer is asked by for a video,
// mapped from the kind the content check's structure reader found
// (core/files/media_structure.h), whatever the file's name: every container
// the check takes as video. Internal to the preview target.

#include <string_view>
#include <vector>

#include "core/files/media_structure.h"

namespace tolvane::vision::preview {

// The most exact type first, then the other names thumbnailers list the
// same container under (ASF as Windows Media, AVI under its older names);
// empty when `found` is no video. An ISO media file is typed by its brand
// class.
std::vector<std::string_view> videoContainerTypes(const MediaStructure& found);

}  // namespace tolvane::vision::preview

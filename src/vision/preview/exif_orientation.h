#pragma once
// The orientation tag (0x0112) of an Exif block's first directory, read
// without a metadata library: the thumbnails need nothing else of it.
// Out-of-range offsets, counts and values give 1 (as stored).

#include <string_view>

namespace tolvane::vision::preview {

// `tiff` is the TIFF structure an Exif block holds ("II*\0" or "MM\0*" first).
unsigned exifOrientation(std::string_view tiff);
// The orientation of a JPEG's Exif APP1 segment, 1 without one.
unsigned jpegOrientation(std::string_view jpeg);

}  // namespace tolvane::vision::preview

/*
 * Maps a file kind to its slot; a slot the account lacks gives back an empty pointer.
 */
#include "api/model/upload_limits.h"

namespace tolvane {

const UploadLimitPtr& UploadLimits::uploadLimit(FileType type) const {
    switch (type) {
        case FileType::image: return fields_.imageUploadLimit;
        case FileType::raw: return fields_.rawUploadLimit;
        case FileType::sidecar: return fields_.sidecarUploadLimit;
        case FileType::video: return fields_.videoUploadLimit;
    }
    // Reached only for a value outside the four kinds, which falls back to the image slot.
    return fields_.imageUploadLimit;
}

}  // namespace tolvane

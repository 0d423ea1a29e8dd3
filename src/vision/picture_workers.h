#pragma once
// Reading a picture from outside (its pixels, its tags) away from this
// process. The decoders and tag readers underneath (libheif, libpng,
// libtiff, libwebp, giflib, LibRaw, Exiv2) run on files anyone can put in a
// watched folder; an assertion, a crash, an endless loop or an allocation
// without end inside one of them must cost that file, never the
// application. The implementation (vision/worker/picture_worker_pool.h)
// runs them in a few helper processes under limits, ended when idle; the analysis
// and the upload pane's thumbnails both read through it.
//
// Calls block until the answer (or the helper's deadline): never on the
// main thread. Safe from any thread.

#include <filesystem>
#include <optional>
#include <variant>

#include "vision/image_analyzer.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {

class PictureWorkers {
public:
    virtual ~PictureWorkers() = default;

    // As decodePreviewInto (image_preview.h): `allocate` is called in this
    // process, once the picture is decoded, and its rows are copied there.
    // A file that stopped a helper (or stopped one before, in its present
    // size and time of change) gives PreviewErrorKind::damaged.
    virtual std::variant<PreviewError, PreviewInfo> decodeInto(const std::filesystem::path& file,
                                                               const PreviewRequest& request,
                                                               const PixelAllocator& allocate) = 0;

    // As readImageProperties (exif_properties.h); nothing also for a file
    // that stopped a helper.
    virtual std::optional<ImageProperties> readProperties(const std::filesystem::path& file) = 0;
};

}  // namespace tolvane::vision

#pragma once
// Draws a QR code for a text: byte mode, error correction level M, no quiet
// zone (draw it on a light background with at least four modules of margin
// for scanners), each module 10 by 10 pixels, dark modules 0 and light 255.

#include <optional>
#include <string_view>

#include "core/imaging/raster_image.h"

namespace tolvane {

class QRCodeGenerator {
public:
    static constexpr int pixelsPerModule = 10;

    virtual ~QRCodeGenerator() = default;
    // A grey image, or none for an empty text, a text with a character
    // outside ASCII, or one too long for any QR code. Runs on the caller's
    // thread.
    virtual std::optional<RasterImage> qrCodeImage(std::string_view text) const;
};

}  // namespace tolvane

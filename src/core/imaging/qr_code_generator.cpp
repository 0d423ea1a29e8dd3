/*
 * Renders text as a square grey QR image. The ASCII text goes to libqrencode in byte mode at level
 * M, and each module of the returned matrix becomes a block of pixelsPerModule by pixelsPerModule
 * pixels, dark 0 on a white 255 field.
 */
#include "core/imaging/qr_code_generator.h"

#include <memory>

#include <qrencode.h>

namespace tolvane {

std::optional<RasterImage> QRCodeGenerator::qrCodeImage(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        // Any byte above 0x7f, such as part of a UTF-8 sequence, refuses the whole text.
        if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // Null when the encoder fails, as for text too long for any symbol; the matrix is width by
    // width bytes, one per module.
    if (!code || code->width <= 0) return std::nullopt;

    RasterImage image;
    image.colorSpace = RasterImage::ColorSpace::gray;
    image.width = image.height = code->width * pixelsPerModule;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte: dark.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < pixelsPerModule; ++dy) {
                auto* row = image.pixels.data() + static_cast<std::size_t>(y * pixelsPerModule + dy) * image.width;
                std::fill_n(row + x * pixelsPerModule, pixelsPerModule, std::uint8_t{0});
            }
        }
    }
    return image;
}

}  // namespace tolvane

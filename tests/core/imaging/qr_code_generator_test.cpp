#include "core/imaging/qr_code_generator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zbar.h>

namespace tolvane {
namespace {

// Decodes the first QR code in a grey image with zbar, after drawing the
// light margin that scanners need around the code.
std::optional<std::string> scan(const RasterImage& code) {
    using namespace zbar;  // the C++ header puts the C interface in this namespace
    constexpr int kMargin = 40;
    const int width = code.width + 2 * kMargin;
    const int height = code.height + 2 * kMargin;
    std::vector<unsigned char> canvas(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < code.height; ++y) {
        std::copy_n(code.pixels.begin() + static_cast<std::ptrdiff_t>(y) * code.width, code.width,
                    canvas.begin() + static_cast<std::ptrdiff_t>(y + kMargin) * width + kMargin);
    }
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, width, height);
    zbar_image_set_data(image, canvas.data(), canvas.size(), nullptr);
    std::optional<std::string> text;
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        text = std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return text;
}

TEST(QRCodeGeneratorTest, ACodeDecodesBackToItsText) {
    const QRCodeGenerator generator;
    for (const std::string& text : std::vector<std::string>{
             "a", "https://secure.tolvane.com/app/signin?code=Ab3-9x_Z", "0123456789", std::string(300, 'q'),
          "Tab\tand line\nfeed ~!@#$%^&*()"}) {
        SCOPED_TRACE(text);
        const auto code = generator.qrCodeImage(text);
        ASSERT_TRUE(code);
        ASSERT_TRUE(code->isValid());
        EXPECT_EQ(code->colorSpace, RasterImage::ColorSpace::gray);
        EXPECT_EQ(scan(*code), text);
    }
}

TEST(QRCodeGeneratorTest, EachModuleIsTenPixelsSquare) {
    const auto code = QRCodeGenerator().qrCodeImage("hello");
    ASSERT_TRUE(code);
    // The smallest code (version 1) has 21 modules per side.
    EXPECT_EQ(code->width, 210);
    EXPECT_EQ(code->height, 210);
    // The top-left finder pattern: a dark 7-module ring, then a light one.
    EXPECT_EQ(code->pixels[0], 0);
    EXPECT_EQ(code->pixels[69], 0);
    EXPECT_EQ(code->pixels[70], 255);
    // The whole image is made of 10 x 10 blocks of one shade.
    for (int y = 0; y < code->height; ++y) {
        for (int x = 0; x < code->width; ++x) {
            const auto corner = code->pixels[(y / 10 * 10) * code->width + x / 10 * 10];
            ASSERT_EQ(code->pixels[y * code->width + x], corner) << x << "," << y;
        }
    }
    const auto larger = QRCodeGenerator().qrCodeImage(std::string(100, 'x'));
    ASSERT_TRUE(larger);
    EXPECT_EQ((larger->width / 10 - 17) % 4, 0);  // 17 + 4 * version modules
    EXPECT_GT(larger->width, 210);
}

TEST(QRCodeGeneratorTest, TextsThatMakeNoCodeYieldNoImage) {
    const QRCodeGenerator generator;
    EXPECT_FALSE(generator.qrCodeImage("caf\xc3\xa9"));  // "café": not ASCII
    EXPECT_FALSE(generator.qrCodeImage(""));
    EXPECT_FALSE(generator.qrCodeImage(std::string(3000, 'x')));  // beyond the largest code
}

}  // namespace
}  // namespace tolvane

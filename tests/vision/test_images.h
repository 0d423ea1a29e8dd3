#pragma once
// Images the vision tests write for themselves: pictures drawn with OpenCV,
// saved in a container, with the EXIF tags a test sets.

#include <filesystem>
#include <functional>
#include <string>

#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>

namespace tolvane::test {

// Saves `image` (BGR) at `file` in the format its extension names, then
// lets `tag` fill its EXIF data, which is written into the file.
void writeImage(const std::filesystem::path& file, const cv::Mat& image,
                const std::function<void(Exiv2::ExifData&)>& tag = {});

// A GPS coordinate as the three rationals EXIF stores.
std::string gpsRationals(double degrees);

// A white picture with `text` drawn large in black.
cv::Mat renderedText(const std::string& text, cv::Size size = {1400, 300});

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tolvane::test

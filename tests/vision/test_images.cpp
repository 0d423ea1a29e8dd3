/*
 * Helpers that build test inputs on disk: images written through OpenCV with Exif optionally
 * edited afterwards through Exiv2, GPS coordinates as Exif rational strings, text drawn onto a
 * blank picture, and whole files read and written as raw bytes.
 */
#include "vision/test_images.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tolvane::test {

// The image is encoded first and then reopened, so the callback edits a copy of the Exif data the
// encoder wrote, and that copy is written back only after it returns.
void writeImage(const std::filesystem::path& file, const cv::Mat& image,
                const std::function<void(Exiv2::ExifData&)>& tag) {
    if (!cv::imwrite(file.string(), image)) throw std::runtime_error("cannot write " + file.string());
    if (!tag) return;
    auto written = Exiv2::ImageFactory::open(file.string());
    written->readMetadata();
    Exiv2::ExifData exif = written->exifData();
    tag(exif);
    written->setExifData(exif);
    written->writeMetadata();
}

// Degrees become degrees, minutes and hundredths of seconds, e.g. 1.2575 gives 1, 15.45 minutes,
// so 15, and 0.45 × 6000 = 2700, so "1/1 15/1 2700/100".
std::string gpsRationals(double degrees) {
    const int whole = static_cast<int>(degrees);
    const double minutes = (degrees - whole) * 60;
    const int wholeMinutes = static_cast<int>(minutes);
    const int hundredthsOfSeconds = static_cast<int>(std::lround((minutes - wholeMinutes) * 60 * 100));
    return fmt::format("{}/1 {}/1 {}/100", whole, wholeMinutes, hundredthsOfSeconds);
}

cv::Mat renderedText(const std::string& text, cv::Size size) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(255, 255, 255));
    // Black text, 7 px thick, starts 40 px from the left with its baseline 40 px below the
    // vertical middle.
    cv::putText(image, text, cv::Point(40, size.height / 2 + 40), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(0, 0, 0), 7,
                cv::LINE_AA);
    return image;
}

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace tolvane::test

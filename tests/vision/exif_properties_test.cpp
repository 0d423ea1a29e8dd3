#include "vision/exif_properties.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

using test::gpsRationals;
using test::writeImage;

cv::Mat smallPicture() { return cv::Mat(64, 96, CV_8UC3, cv::Scalar(30, 120, 200)); }

TEST(ExifProperties, SouthAndWestPositionsReadBackWithTheirReferences) {
    test::TempDir dir;
    const auto file = dir / "santiago.jpg";
    writeImage(file, smallPicture(), [](Exiv2::ExifData& exif) {
        exif["Exif.GPSInfo.GPSLatitude"] = gpsRationals(33.4569);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        exif["Exif.GPSInfo.GPSLongitude"] = gpsRationals(70.6483);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
        exif["Exif.Image.Orientation"] = uint16_t(6);
    });
    const auto properties = readImageProperties(file);
    ASSERT_TRUE(properties);
    ASSERT_TRUE(properties->gpsLatitude && properties->gpsLongitude);
    EXPECT_NEAR(*properties->gpsLatitude, 33.4569, 1e-4);
    EXPECT_NEAR(*properties->gpsLongitude, 70.6483, 1e-4);
    EXPECT_EQ(properties->gpsLatitudeRef, "S");
    EXPECT_EQ(properties->gpsLongitudeRef, "W");
    EXPECT_EQ(properties->orientation, 6u);
}

TEST(ExifProperties, EveryContainerGivesItsOrientation) {
    test::TempDir dir;
    for (const std::string name : {"photo.jpg", "scan.tif", "screen.png", "camera.dng"}) {
        SCOPED_TRACE(name);
        const auto file = dir / name;
        // A DNG is a TIFF that says which DNG version it follows.
        const auto path = name == "camera.dng" ? dir / "camera.tif" : file;
        writeImage(path, smallPicture(), [&](Exiv2::ExifData& exif) {
            exif["Exif.Image.Orientation"] = uint16_t(3);
            if (name == "camera.dng") exif["Exif.Image.DNGVersion"] = "1 4 0 0";
        });
        if (path != file) std::filesystem::rename(path, file);
        const auto properties = readImageProperties(file);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->orientation, 3u);
        EXPECT_FALSE(properties->gpsLatitude);
    }
}

TEST(ExifProperties, ImpossibleOrMalformedValuesAreAbsent) {
    struct Case {
        const char* name;
        std::function<void(Exiv2::ExifData&)> tag;
        bool latitudeKept;
        bool longitudeKept;
    };
    const Case cases[] = {
        {"latitude beyond 90", [](Exiv2::ExifData& e) { e["Exif.GPSInfo.GPSLatitude"] = "95/1 0/1 0/1"; e["Exif.GPSInfo.GPSLongitude"] = gpsRationals(10); }, false, true},
        {"longitude beyond 180", [](Exiv2::ExifData& e) { e["Exif.GPSInfo.GPSLatitude"] = gpsRationals(10); e["Exif.GPSInfo.GPSLongitude"] = "200/1 0/1 0/1"; }, true, false},
        {"zero denominator", [](Exiv2::ExifData& e) { e["Exif.GPSInfo.GPSLatitude"] = "10/0 0/1 0/1"; e["Exif.GPSInfo.GPSLongitude"] = gpsRationals(10); }, false, true},
        {"text instead of numbers", [](Exiv2::ExifData& e) {
             e.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), Exiv2::Value::create(Exiv2::asciiString).get());
             e["Exif.GPSInfo.GPSLatitude"].setValue("north-ish");
             e["Exif.GPSInfo.GPSLongitude"] = gpsRationals(10); }, false, true},
        {"too many components", [](Exiv2::ExifData& e) { e["Exif.GPSInfo.GPSLatitude"] = "1/1 2/1 3/1 4/1"; e["Exif.GPSInfo.GPSLongitude"] = gpsRationals(10); }, false, true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "bad-gps.jpg";
        writeImage(file, smallPicture(), c.tag);
        const auto properties = readImageProperties(file);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->gpsLatitude.has_value(), c.latitudeKept);
        EXPECT_EQ(properties->gpsLongitude.has_value(), c.longitudeKept);
    }
}

TEST(ExifProperties, OrientationOutsideOneToEightIsAbsent) {
    test::TempDir dir;
    const auto file = dir / "odd.jpg";
    writeImage(file, smallPicture(), [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(9); });
    const auto properties = readImageProperties(file);
    ASSERT_TRUE(properties);
    EXPECT_FALSE(properties->orientation);
}

TEST(ExifProperties, AFileThatIsNoImageGivesNothing) {
    test::TempDir dir;
    test::writeBytes(dir / "notes.jpg", "These are not the pixels you are looking for.\n");
    EXPECT_FALSE(readImageProperties(dir / "notes.jpg"));
    EXPECT_FALSE(readImageProperties(dir / "missing.jpg"));
}

}  // namespace
}  // namespace tolvane::vision

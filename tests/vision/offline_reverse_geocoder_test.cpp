/*
 * Tests the offline reverse geocoder and the place table behind it. `geocode()` turns
 * `reverseGeocode`'s callback into a blocking call, whose outcome is either an error string or a
 * list of placemarks. The tests expect that list to hold exactly one placemark on land and none at
 * sea or far from every place. The cases use the installed table as well as small hand-written
 * tables whose distances are chosen to test the rules for naming a town, region and country. The
 * remaining tests check `PlaceTable`'s choice of a nearby place and how it and the factory handle
 * damaged lines, foreign files and absent files.
 */
#include "vision/offline_reverse_geocoder.h"

#include <gtest/gtest.h>

#include <future>

#include "vision/analysis_engines.h"
#include "vision/exif_properties.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

// Hands the callback a promise and waits on its future, so this works whether the outcome arrives
// on this thread or another. The promise lives in this frame until `get()` returns, so the
// callback must be called exactly once: never, and `get()` blocks forever; twice, and `set_value`
// throws.
std::variant<std::string, std::vector<Placemark>> geocode(ReverseGeocoder& geocoder, double latitude, double longitude) {
    std::promise<std::variant<std::string, std::vector<Placemark>>> reply;
    auto answered = reply.get_future();
    geocoder.reverseGeocode(latitude, longitude, [&reply](auto outcome) { reply.set_value(std::move(outcome)); });
    return answered.get();
}

// Only the table path differs from the default settings.
GeocoderSettings withTable(std::filesystem::path table) {
    GeocoderSettings settings;
    settings.placeTable = std::move(table);
    return settings;
}

// Empty settings give the installed table. This uses EXPECT because gtest's ASSERT only works in
// functions returning void, so each caller ASSERTs on the pointer itself.
std::shared_ptr<ReverseGeocoder> installedGeocoder() {
    std::string error;
    auto geocoder = makeOfflineReverseGeocoder({}, &error);
    EXPECT_TRUE(geocoder) << error;
    return geocoder;
}

// The whole road of a position: tags written into a JPEG, read back with
// their references, signed as the analysis signs them, and found.
TEST(OfflineReverseGeocoder, AJpegsSouthWestPositionGivesTheNearestCityAndCountry) {
    test::TempDir dir;
    test::writeImage(dir / "plaza.jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)), [](Exiv2::ExifData& exif) {
        exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(33.4372);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        exif["Exif.GPSInfo.GPSLongitude"] = test::gpsRationals(70.6506);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    });
    const auto properties = readImageProperties(dir / "plaza.jpg");
    ASSERT_TRUE(properties && properties->gpsLatitude && properties->gpsLongitude);
    // The tags hold unsigned degrees, and the sign comes from the reference letter: S turns
    // 33.4372 into -33.4372, and W turns 70.6506 into -70.6506.
    const double latitude = properties->gpsLatitudeRef == "S" ? -*properties->gpsLatitude : *properties->gpsLatitude;
    const double longitude = properties->gpsLongitudeRef == "W" ? -*properties->gpsLongitude : *properties->gpsLongitude;

    auto geocoder = installedGeocoder();
    ASSERT_TRUE(geocoder);
    auto outcome = geocode(*geocoder, latitude, longitude);
    // The streamed `std::get<std::string>` is only evaluated when the assertion fails, that is,
    // when the variant holds the error string.
    ASSERT_TRUE(std::holds_alternative<std::vector<Placemark>>(outcome)) << std::get<std::string>(outcome);
    const auto& placemarks = std::get<std::vector<Placemark>>(outcome);
    ASSERT_EQ(placemarks.size(), 1u);
    EXPECT_EQ(placemarks[0].locality, "Santiago");
    EXPECT_EQ(placemarks[0].country, "Chile");
    EXPECT_EQ(placemarks[0].isoCountryCode, "CL");
}

TEST(OfflineReverseGeocoder, KnownPlacesAndOpenSea) {
    auto geocoder = installedGeocoder();
    ASSERT_TRUE(geocoder);
    struct Case {
        double latitude, longitude;
        std::optional<std::string> locality, isoCountryCode;
    };
    const Case cases[] = {
        {64.1466, -21.9426, "Reykjavik", "IS"},
        {-12.0464, -77.0428, "Lima", "PE"},
        {0.0, -30.0, std::nullopt, std::nullopt},   // the middle of the Atlantic
        {-45.0, -140.0, std::nullopt, std::nullopt},  // the South Pacific
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        auto outcome = geocode(*geocoder, c.latitude, c.longitude);
        ASSERT_TRUE(std::holds_alternative<std::vector<Placemark>>(outcome));
        const auto& placemarks = std::get<std::vector<Placemark>>(outcome);
        // Open sea is a successful answer with no placemark, not an error.
        if (!c.locality) {
            EXPECT_TRUE(placemarks.empty());
            continue;
        }
        ASSERT_EQ(placemarks.size(), 1u);
        EXPECT_EQ(placemarks[0].locality, c.locality);
        EXPECT_EQ(placemarks[0].isoCountryCode, c.isoCountryCode);
    }
}

// Only what the table can vouch for: the town a position lies in, judged by
// the town's size; its region only where the nearest place shares it;
// otherwise the country of the nearest place alone.
TEST(OfflineReverseGeocoder, ATownIsNamedOnlyWhereThePositionLiesInIt) {
    test::TempDir dir;
    // Along the equator 0.01 degrees of longitude are 1.1 km.
    test::writeBytes(dir / "places.tsv",
                     "tolvane-places 1\n"
                     "0\t0\t15000\tXA\tTestland\tNorth\tSmallton\n"      // reach 3.1 km
                     "0\t0.5\t1000000\tXA\tTestland\tSouth\tBigcity\n"   // reach 25 km
                     "0.1\t0.5\t15000\tXA\tTestland\tWest\tSuburb\n"
                     "0\t0.8\t1000\tXB\tOtherland\tEast\tBorderville\n"
                     "0\t1.2\t15000\tXB\tOtherland\tEast\tBordertown\n");
    std::string error;
    auto geocoder = makeOfflineReverseGeocoder(withTable(dir / "places.tsv"), &error);
    ASSERT_TRUE(geocoder) << error;
    struct Case {
        const char* what;
        // Longitude comes before latitude here, unlike the other tests' cases; the call below
        // passes them in geocode's order.
        double longitude, latitude;
        std::optional<std::string> locality, administrativeArea, country;
    };
    // Worked at 1.1 km per 0.01 degrees: Smallton is 2.2 km away (inside 3.1 km), but at 6.7 km it
    // is beyond it. At (0.07, 0.5) Suburb is nearest at 7.8 km in region West, so Bigcity is named
    // without South. At 0.72 Borderville, 8.9 km away, is nearest and foreign, so Bigcity, 24.5 km
    // away, is not named. At 1.0 both Otherland places are 22 km off, out of reach.
    const Case cases[] = {
        {"in a small town", 0.02, 0, "Smallton", "North", "Testland"},
        {"beyond a small town's edge", 0.06, 0, std::nullopt, std::nullopt, "Testland"},
        {"well inside a big city", 0.35, 0, "Bigcity", "South", "Testland"},
        {"in a big city nearer another region's town", 0.5, 0.07, "Bigcity", std::nullopt, "Testland"},
        {"in a big city nearest a foreign village", 0.72, 0, std::nullopt, std::nullopt, "Otherland"},
        {"in a foreign town", 1.19, 0, "Bordertown", "East", "Otherland"},
        {"between foreign towns", 1.0, 0, std::nullopt, std::nullopt, "Otherland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = geocode(*geocoder, c.latitude, c.longitude);
        ASSERT_TRUE(std::holds_alternative<std::vector<Placemark>>(outcome));
        const auto& placemarks = std::get<std::vector<Placemark>>(outcome);
        ASSERT_EQ(placemarks.size(), 1u);
        EXPECT_EQ(placemarks[0].locality, c.locality);
        EXPECT_EQ(placemarks[0].administrativeArea, c.administrativeArea);
        EXPECT_EQ(placemarks[0].country, c.country);
        // With no locality, the placemark's name falls back to the country.
        EXPECT_EQ(placemarks[0].name, c.locality ? c.locality : c.country);
    }
    // Longitude 5 is 3.8 degrees past Bordertown, too far for even a country.
    auto far = geocode(*geocoder, 0, 5);  // 420 km from any place
    ASSERT_TRUE(std::holds_alternative<std::vector<Placemark>>(far));
    EXPECT_TRUE(std::get<std::vector<Placemark>>(far).empty());
}

// The installed table: a village in the mountains south of Lucerne lies in
// another canton, 18 km from the city, and is given as Switzerland alone;
// the city's old town is Lucerne, in its canton.
TEST(OfflineReverseGeocoder, CentralSwitzerlandIsNotGivenTheNearestCitysCanton) {
    auto geocoder = installedGeocoder();
    ASSERT_TRUE(geocoder);
    const struct {
        double latitude, longitude;
        std::optional<std::string> locality, administrativeArea;
    } cases[] = {
        {46.8960, 8.2460, std::nullopt, std::nullopt},
        {47.0516, 8.3052, "Lucerne", "Canton of Lucerne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        auto outcome = geocode(*geocoder, c.latitude, c.longitude);
        ASSERT_TRUE(std::holds_alternative<std::vector<Placemark>>(outcome));
        const auto& placemarks = std::get<std::vector<Placemark>>(outcome);
        ASSERT_EQ(placemarks.size(), 1u);
        EXPECT_EQ(placemarks[0].locality, c.locality);
        EXPECT_EQ(placemarks[0].administrativeArea, c.administrativeArea);
        EXPECT_EQ(placemarks[0].country, "Switzerland");
        EXPECT_EQ(placemarks[0].isoCountryCode, "CH");
    }
}

TEST(OfflineReverseGeocoder, PositionsOutOfRangeEndWithAnError) {
    auto geocoder = installedGeocoder();
    ASSERT_TRUE(geocoder);
    // 91 and -181 lie just outside the valid ranges. NaN fails every comparison, so it needs its
    // own check to be refused.
    for (const auto& [latitude, longitude] : {std::pair{91.0, 0.0}, std::pair{0.0, -181.0}, std::pair{std::nan(""), 0.0}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(geocode(*geocoder, latitude, longitude)));
    }
}

// Only the last argument varies in the first two calls. With 4 the larger City, 3.3 km away, wins
// over the Village at 1.1 km, and with 1 the Village wins. At longitude 0.19 the Capital is 1.1 km
// away.
TEST(PlaceTable, ALargerTownALittleFurtherWinsOverTheNearestVillage) {
    // Along the equator a degree of longitude is 111.2 km.
    const auto table = PlaceTable::fromPlaces({
        {0, 0.01, 500, "XA", "Testland", "", "Village"},       // 1.1 km
        {0, 0.03, 900000, "XA", "Testland", "", "City"},       // 3.3 km
        {0, 0.20, 5000000, "XA", "Testland", "", "Capital"},   // 22 km
    });
    const auto place = table.placeNear(0, 0, 50, 4);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name, "City");
    EXPECT_EQ(table.placeNear(0, 0, 50, 1)->name, "Village");
    EXPECT_EQ(table.placeNear(0, 0.19, 50, 4)->name, "Capital");
    EXPECT_FALSE(table.placeNear(0, 1.0, 50, 4));  // 89 km from the capital
}

TEST(PlaceTable, DamagedLinesAreSkippedAndAForeignFileRefused) {
    test::TempDir dir;
    // Only the first line survives. The others have a latitude of 95, a non-numeric longitude, a
    // negative population, too few fields and too many fields.
    test::writeBytes(dir / "places.tsv",
                     "tolvane-places 1\n"
                     "10.0\t10.0\t100\tXA\tTestland\tNorth\tGood\n"
                     "95.0\t10.0\t100\tXA\tTestland\tNorth\tToo far north\n"
                     "10.0\tten\t100\tXA\tTestland\tNorth\tNo number\n"
                     "10.0\t10.0\t-5\tXA\tTestland\tNorth\tNegative people\n"
                     "10.0\t10.0\t100\tXA\tTestland\n"
                     "10.0\t10.0\t100\tXA\tTestland\tNorth\tExtra\tfield\n");
    auto loaded = PlaceTable::load(dir / "places.tsv");
    ASSERT_TRUE(std::holds_alternative<PlaceTable>(loaded));
    EXPECT_EQ(std::get<PlaceTable>(loaded).size(), 1u);

    // Without the header line the whole file is refused, even though its one row is valid.
    test::writeBytes(dir / "other.tsv", "10.0\t10.0\t100\tXA\tTestland\tNorth\tGood\n");
    EXPECT_TRUE(std::holds_alternative<std::string>(PlaceTable::load(dir / "other.tsv")));

    std::string error;
    // An absent table fails at construction, and the error names the path.
    EXPECT_FALSE(makeOfflineReverseGeocoder(withTable(dir / "absent.tsv"), &error));
    EXPECT_NE(error.find("absent.tsv"), std::string::npos);
}

// A table that exists but has the wrong header still builds a geocoder; the failure shows only per
// request.
TEST(OfflineReverseGeocoder, ATableThatCannotBeReadGivesEachRequestAnError) {
    test::TempDir dir;
    test::writeBytes(dir / "places.tsv", "something else\n");
    std::string error;
    auto geocoder = makeOfflineReverseGeocoder(withTable(dir / "places.tsv"), &error);
    ASSERT_TRUE(geocoder) << error;
    // Asking twice shows the error is not confined to the first request.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::holds_alternative<std::string>(geocode(*geocoder, 10, 10)));
}

}  // namespace
}  // namespace tolvane::vision

// One image's analysis with engines the tests control: what the record
// holds, when the file may be read, and that the operation ends exactly once.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "analysis/fake_engines.h"
#include "analysis/ml_operation.h"
#include "analysis/ml_operation_error.h"
#include "support/temp_dir.h"
#include "vision/fixtures/picture_files.h"
#include "vision/lazy_engines.h"
#include "vision/test_images.h"

#include <opencv2/imgproc.hpp>

namespace tolvane {
namespace {

using vision::AnalysisResults;
using vision::Classification;
using vision::ImageProperties;
using vision::NormalizedRect;
using vision::Placemark;
using vision::RectangleObservation;
using vision::TextCandidate;
using vision::TextObservation;

// All four kinds, used by default so that every block of the record is attempted.
const std::vector<RecognitionType> kAllTypes{RecognitionType::facialRecognition, RecognitionType::objectRecognition,
                                             RecognitionType::textRecognition, RecognitionType::reverseGeoLocation};

// The engines are fakes: the analyzer answers with the findings and properties a test sets, and
// the geocoder keeps each position it is asked for and answers as told.
class MLOperationTest : public ::testing::Test {
protected:
    // Placeholder bytes; tests that need real pixels write over this file.
    void SetUp() override {
        file = dir / "photo.jpg";
        std::ofstream(file, std::ios::binary) << "jpeg bytes";
    }

    // The file is captured when the operation is made, not when it starts. A change between the
    // two is found at start.
    std::shared_ptr<MLOperation> makeOperation(const std::vector<RecognitionType>& types = kAllTypes) {
        auto operation = MLOperation::make(AnalysedFile::capture(file), types, {analyzer, geocoder});
        operation->setCompletionBlock([this] { ++completions; });
        return operation;
    }

    // Runs the operation on this thread; the fakes answer at once unless held.
    std::shared_ptr<MLOperation> run(const std::vector<RecognitionType>& types = kAllTypes) {
        // start runs the analysis on this thread, so the operation has usually finished when it
        // returns.
        auto operation = makeOperation(types);
        operation->start();
        return operation;
    }

    // Returns an empty error_code when there is no result or when it succeeded.
    static std::error_code failureOf(const MLOperation& operation) {
        auto result = operation.result();
        if (!result || !result->isFailure()) return {};
        return result->error();
    }

    test::TempDir dir;
    std::filesystem::path file;
    std::shared_ptr<test::FakeAnalyzer> analyzer = std::make_shared<test::FakeAnalyzer>();
    std::shared_ptr<test::FakeGeocoder> geocoder = std::make_shared<test::FakeGeocoder>();
    // Counts completion-block runs over every operation a test makes.
    std::atomic<int> completions{0};
};

// The 25 labels fall in confidence from 1.0 to 0.76, so the first ten kept are also the ten most
// confident.
TEST_F(MLOperationTest, EveryKindFillsItsBlock) {
    AnalysisResults findings;
    std::vector<Classification> labels;
    for (int i = 0; i < 25; ++i) labels.push_back({"c" + std::to_string(i), 1.0f - i / 100.0f});
    findings.classification = labels;
    findings.rectangles = std::vector<RectangleObservation>{{{0.25, 0.5, 0.125, 0.25}, 0.9f}};
    // Two regions read "EXIT": the later one's confidence and box win; the
    // first region's other candidates share its box.
    findings.text = std::vector<TextObservation>{
        {{0.1, 0.1, 0.5, 0.2}, {{"EXIT", 0.9f}, {"EXlT", 0.5f}, {"EX1T", 0.25f}}},
        {{0.5, 0.5, 0.25, 0.25}, {{"EXIT", 0.75f}}},
    };
    analyzer->setFindings(findings);
    // The "S" and "W" references turn 33.5 and 70.75 into -33.5 and -70.75 before the geocoder is
    // asked.
    ImageProperties properties;
    properties.gpsLatitude = 33.5;
    properties.gpsLatitudeRef = "S";
    properties.gpsLongitude = 70.75;
    properties.gpsLongitudeRef = "W";
    analyzer->setProperties(properties);
    Placemark place;
    place.locality = "Santiago";
    place.country = "Chile";
    // Two placemarks come back; only the first one is kept in the record.
    geocoder->answerAtOnce(std::vector<Placemark>{place, Placemark{}});

    auto operation = run();
    ASSERT_TRUE(operation->isFinished());
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    const auto payload = operation->payload();
    ASSERT_TRUE(payload);
    ASSERT_TRUE(payload->labels);
    EXPECT_EQ(payload->labels->tags.size(), 10u);  // the first ten, in the order returned
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(payload->labels->tags.count("c" + std::to_string(i))) << i;
    ASSERT_TRUE(payload->faces);
    ASSERT_EQ(payload->faces->faces.size(), 1u);
    EXPECT_EQ(payload->faces->faces[0].boundingBox, "{{0.25, 0.5}, {0.125, 0.25}}");
    ASSERT_TRUE(payload->text);
    // Three tags: "EXIT" once after its two regions merge, plus "EXlT" and "EX1T" from the first
    // region.
    ASSERT_EQ(payload->text->tags.size(), 3u);
    EXPECT_EQ(payload->text->tags.at("EXIT").confidence, 0.75f);
    EXPECT_EQ(payload->text->tags.at("EXIT").boundingBox, "{{0.5, 0.5}, {0.25, 0.25}}");
    EXPECT_EQ(payload->text->tags.at("EX1T").boundingBox, "{{0.1, 0.1}, {0.5, 0.2}}");
    ASSERT_TRUE(payload->geocoding);
    EXPECT_EQ(payload->geocoding->latitude, -33.5f);
    EXPECT_EQ(payload->geocoding->longitude, -70.75f);
    EXPECT_EQ(payload->geocoding->placemark.locality, "Santiago");
    // The geocoder is asked exactly once, with the signed coordinates.
    EXPECT_EQ(geocoder->positions(), (std::vector<std::pair<double, double>>{{-33.5, -70.75}}));
    // Blocks from one run share a single created stamp.
    EXPECT_EQ(payload->labels->created, payload->text->created);
    EXPECT_EQ(completions.load(), 1);
}

// The fakes' defaults find nothing and give no position, so no block is added and the geocoder is
// never asked.
TEST_F(MLOperationTest, NothingFoundAndNoPositionGivesThePlatformAlone) {
    auto operation = run();
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    ASSERT_TRUE(operation->payload());
    EXPECT_EQ(encodeMetadataPayload(*operation->payload()), R"({"Platform":"iOS"})");
    EXPECT_TRUE(geocoder->positions().empty());
}

// A place is asked for only when both coordinates are present and usable. A latitude of 400, a
// longitude of -181 and NaN are refused. Missing references count as north and east, while "S" and
// "W" negate.
TEST_F(MLOperationTest, OnlyAWholePositionOnTheGlobeIsGeocoded) {
    struct Case {
        const char* what;
        std::optional<double> latitude, longitude;
        std::optional<std::string> latitudeRef, longitudeRef;
        std::optional<std::pair<double, double>> asked;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"north east", 10, 20, "N", "E", std::pair{10.0, 20.0}},
        {"no references", 10, 20, std::nullopt, std::nullopt, std::pair{10.0, 20.0}},
        {"south west", 10, 20, "S", "W", std::pair{-10.0, -20.0}},
        {"latitude alone", 10, std::nullopt, "N", "E", std::nullopt},
        {"latitude out of range", 400, 20, "N", "E", std::nullopt},
        {"longitude out of range", 10, -181, "N", "E", std::nullopt},
        {"not a number", nan, 20, "N", "E", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new geocoder for each case, so positions() holds only this case's request.
        // makeOperation reads the member, so run uses the new geocoder.
        geocoder = std::make_shared<test::FakeGeocoder>();
        ImageProperties properties;
        properties.gpsLatitude = c.latitude;
        properties.gpsLongitude = c.longitude;
        properties.gpsLatitudeRef = c.latitudeRef;
        properties.gpsLongitudeRef = c.longitudeRef;
        analyzer->setProperties(properties);
        auto operation = run();
        ASSERT_TRUE(operation->result() && operation->result()->isSuccess()) << c.what;
        const auto positions = geocoder->positions();
        if (c.asked) {
            EXPECT_EQ(positions, (std::vector<std::pair<double, double>>{*c.asked})) << c.what;
            EXPECT_TRUE(operation->payload()->geocoding) << c.what;
        } else {
            EXPECT_TRUE(positions.empty()) << c.what;
            EXPECT_FALSE(operation->payload()->geocoding) << c.what;
        }
    }
}

// Orientations 1, 6 and 8 pass unchanged. 0 and 9 are dropped rather than passed on, and no stated
// orientation stays none.
TEST_F(MLOperationTest, OnlyTheEightOrientationsReachTheEngine) {
    const std::pair<std::optional<unsigned>, std::optional<unsigned>> cases[] = {
        {std::nullopt, std::nullopt}, {1u, 1u}, {6u, 6u}, {8u, 8u}, {0u, std::nullopt}, {9u, std::nullopt}};
    for (const auto& [stated, passed] : cases) {
        ImageProperties properties;
        properties.orientation = stated;
        analyzer->setProperties(properties);
        run();
        EXPECT_EQ(analyzer->lastOrientation(), passed) << stated.value_or(0);
    }
}

// Each change happens after capture and before start. In the replaced case the new file has the
// same bytes and is renamed over the old one, so comparing contents alone would not catch it. None
// of these runs reads the file, so readCount stays 0.
TEST_F(MLOperationTest, AFileChangedOrGoneAfterItsUploadFailsThatAnalysisAlone) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"written to", [&] { std::ofstream(file, std::ios::app) << " more"; }},
        {"removed", [&] { std::filesystem::remove(file); }},
        {"replaced", [&] {
             std::ofstream(dir / "new.jpg") << "jpeg bytes";
             std::filesystem::rename(dir / "new.jpg", file);
         }},
    };
    for (const auto& [what, change] : changes) {
        // Restored before makeOperation, so each capture sees the original file; the removed case
        // would otherwise leave no file for the next case.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "jpeg bytes";
        auto operation = makeOperation();
        change();
        operation->start();
        EXPECT_TRUE(operation->isFinished()) << what;
        EXPECT_EQ(failureOf(*operation), MLOperationError::dataRetrievalFailed) << what;
        EXPECT_FALSE(operation->payload()) << what;
    }
    EXPECT_EQ(analyzer->readCount(), 0);
    EXPECT_EQ(analyzer->performCount(), 0);

    // The next file is analysed as usual.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "jpeg bytes";
    // A failed run leaves nothing behind: the restored file is analysed successfully.
    auto next = run();
    EXPECT_TRUE(next->result() && next->result()->isSuccess());
}

// A write made while perform is running is caught too, and no record is produced.
TEST_F(MLOperationTest, AFileChangedWhileAnalysedGivesNoRecord) {
    analyzer->setDuringPerform([](const std::filesystem::path& path) { std::ofstream(path, std::ios::app) << "x"; });
    auto operation = run();
    EXPECT_EQ(failureOf(*operation), MLOperationError::dataRetrievalFailed);
    EXPECT_FALSE(operation->payload());
}

// A failed engine run fails the whole operation with classificationFailed. The geocoder is not
// asked, even though a position is known.
TEST_F(MLOperationTest, EngineFailuresEndTheAnalysisWithTheirError) {
    ImageProperties withPosition;
    withPosition.gpsLatitude = 1;
    withPosition.gpsLongitude = 2;
    analyzer->setProperties(withPosition);
    analyzer->setPerformError({vision::PerformFailure::performFailed, "model broke"});
    auto failed = run();
    EXPECT_EQ(failureOf(*failed), MLOperationError::classificationFailed);
    EXPECT_FALSE(failed->payload());
    EXPECT_TRUE(geocoder->positions().empty());  // nothing is recorded, so no place is asked for

    // Pixels that cannot be read, and nothing that needs none.
    analyzer->setPerformError({vision::PerformFailure::noImage, "truncated"});
    // noImage gives imageCreationFailed when every requested kind needs pixels, when no position
    // is known, and when no properties can be read at all.
    EXPECT_EQ(failureOf(*run({RecognitionType::objectRecognition, RecognitionType::textRecognition})),
              MLOperationError::imageCreationFailed);
    analyzer->setProperties(ImageProperties{});  // no position
    EXPECT_EQ(failureOf(*run()), MLOperationError::imageCreationFailed);
    analyzer->setProperties(std::nullopt);  // not an image container at all
    EXPECT_EQ(failureOf(*run()), MLOperationError::imageCreationFailed);
    EXPECT_TRUE(geocoder->positions().empty());
    // Four runs, each completing exactly once.
    EXPECT_EQ(completions.load(), 4);
}

// Unlike the runs above, here there is a usable position and reverse geolocation is requested. So
// noImage still ends in success, with only the Geocoding block filled.
TEST_F(MLOperationTest, APictureWhosePixelsCannotBeReadStillSendsItsPlace) {
    ImageProperties withPosition;
    withPosition.gpsLatitude = 33.5;
    withPosition.gpsLatitudeRef = "S";
    withPosition.gpsLongitude = 70.75;
    withPosition.gpsLongitudeRef = "W";
    analyzer->setProperties(withPosition);
    analyzer->setPerformError({vision::PerformFailure::noImage, "The TIFF image is damaged or truncated."});
    Placemark place;
    place.locality = "Santiago";
    geocoder->answerAtOnce(std::vector<Placemark>{place});
    auto operation = run();
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    ASSERT_TRUE(operation->payload());
    ASSERT_TRUE(operation->payload()->geocoding);
    EXPECT_EQ(operation->payload()->geocoding->placemark.locality, "Santiago");
    EXPECT_EQ(operation->payload()->geocoding->latitude, -33.5f);
    EXPECT_FALSE(operation->payload()->labels);
    EXPECT_FALSE(operation->payload()->faces);
    EXPECT_FALSE(operation->payload()->text);
    EXPECT_EQ(completions.load(), 1);
}

// A kind given an error string instead of results loses only its own block; the operation still
// succeeds with the remaining blocks.
TEST_F(MLOperationTest, AKindThatFailsOnItsOwnLeavesOnlyItsBlockOut) {
    AnalysisResults findings;
    findings.classification = std::string("model missing");
    findings.rectangles = std::vector<RectangleObservation>{{{0, 0, 1, 1}, 0.7f}};
    findings.text = std::string("no language data");
    analyzer->setFindings(findings);
    auto operation = run();
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    EXPECT_FALSE(operation->payload()->labels);
    EXPECT_FALSE(operation->payload()->text);
    EXPECT_TRUE(operation->payload()->faces);
}

// The application's own analyzer with a classifier that cannot be loaded:
// the image is still opened, and its rectangles, text and place all reach
// the record; only the labels are missing.
TEST_F(MLOperationTest, AClassifierThatCannotLoadCostsTheRecordOnlyItsLabels) {
    // Points at a classifier description that does not exist, so the lazy analyzer cannot load a
    // classifier.
    vision::AnalyzerSettings settings;
    settings.classifierDescription = dir / "no-such-model" / "classifier.json";
    auto realAnalyzer = vision::makeLazyImageAnalyzer(settings);
    // A white 1400 x 700 card: rendered text fills the top 300 rows, and one dark 400 x 250
    // rectangle starts at (500, 400) and ends at row 650, inside the image.
    cv::Mat card(700, 1400, CV_8UC3, cv::Scalar(255, 255, 255));
    test::renderedText("OPEN DAILY 42").copyTo(card(cv::Rect(0, 0, 1400, 300)));
    cv::rectangle(card, cv::Rect(500, 400, 400, 250), cv::Scalar(40, 40, 40), cv::FILLED);
    test::writeImage(file, card, [](Exiv2::ExifData& exif) {
        exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(33.5);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        exif["Exif.GPSInfo.GPSLongitude"] = test::gpsRationals(70.75);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    });
    Placemark place;
    place.locality = "Santiago";
    geocoder->answerAtOnce(std::vector<Placemark>{place});

    auto operation = MLOperation::make(AnalysedFile::capture(file), kAllTypes, {realAnalyzer, geocoder});
    operation->start();
    ASSERT_TRUE(operation->isFinished());
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess()) << failureOf(*operation).message();
    const auto payload = operation->payload();
    ASSERT_TRUE(payload);
    EXPECT_FALSE(payload->labels);
    ASSERT_TRUE(payload->faces);
    EXPECT_EQ(payload->faces->faces.size(), 1u);
    ASSERT_TRUE(payload->text);
    EXPECT_TRUE(payload->text->tags.contains("OPEN DAILY 42"));
    ASSERT_TRUE(payload->geocoding);
    EXPECT_EQ(payload->geocoding->placemark.locality, "Santiago");
}

// A 24-megapixel TIFF scan (far beyond 4096 x 4096) is reduced as it is
// read, so the application's analyzer gives its labels and its place.
TEST_F(MLOperationTest, A24MegapixelTiffWithAPositionGetsItsLabelsAndPlace) {
    // The TIFF is written first. The GPS tags are then added by reading its metadata, changing it
    // and writing it back.
    auto realAnalyzer = vision::makeLazyImageAnalyzer({});
    file = dir / "scan.tif";
    // Both colours given are the same red, so the whole 6000 x 4000 image is one colour.
    test::writeTwoColourTiff(file, 6000, 4000, {220, 20, 20}, {220, 20, 20});
    auto tagged = Exiv2::ImageFactory::open(file.string());
    tagged->readMetadata();
    Exiv2::ExifData exif = tagged->exifData();
    exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(33.5);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    exif["Exif.GPSInfo.GPSLongitude"] = test::gpsRationals(70.75);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    tagged->setExifData(exif);
    tagged->writeMetadata();
    Placemark place;
    place.locality = "Santiago";
    geocoder->answerAtOnce(std::vector<Placemark>{place});

    auto operation = MLOperation::make(AnalysedFile::capture(file), kAllTypes, {realAnalyzer, geocoder});
    operation->start();
    ASSERT_TRUE(operation->isFinished());
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess()) << failureOf(*operation).message();
    ASSERT_TRUE(operation->payload()->labels);
    EXPECT_TRUE(operation->payload()->labels->tags.count("red"));
    ASSERT_TRUE(operation->payload()->geocoding);
    EXPECT_EQ(operation->payload()->geocoding->placemark.locality, "Santiago");
    ASSERT_EQ(geocoder->positions().size(), 1u);
    // Compared within a tolerance because the latitude is stored as EXIF rationals.
    EXPECT_NEAR(geocoder->positions()[0].first, -33.5, 1e-3);
}

// A manual clock makes the created stamp predictable. It is removed before the assertions, so a
// failing ASSERT cannot leave it installed for later tests.
TEST_F(MLOperationTest, EachAnalysisIsStampedWhenItStarts) {
    ManualClock clock;
    setCurrentClock(&clock);
    AnalysisResults findings;
    findings.classification = std::vector<Classification>{{"sky", 0.5f}};
    analyzer->setFindings(findings);
    auto first = run();
    const auto expectedFirst = createdTimestampText(secondsSinceReferenceDate(clock.now()));
    clock.advanceSeconds(3600);
    auto second = run();
    setCurrentClock(nullptr);
    ASSERT_TRUE(first->payload() && first->payload()->labels);
    ASSERT_TRUE(second->payload() && second->payload()->labels);
    EXPECT_EQ(first->payload()->labels->created, expectedFirst);
    // An hour of clock time shows up as a difference of exactly 3600 in created, which counts
    // whole seconds.
    EXPECT_EQ(std::stoll(second->payload()->labels->created) - std::stoll(first->payload()->labels->created), 3600);
}

// The geocoder holds the request, so the operation stays executing while it waits for the place.
TEST_F(MLOperationTest, ACancelWhileWaitingForThePlaceEndsAtOnceAndTheLateReplyChangesNothing) {
    ImageProperties withPosition;
    withPosition.gpsLatitude = 1;
    withPosition.gpsLongitude = 2;
    analyzer->setProperties(withPosition);
    geocoder->holdRequests();
    auto operation = run();
    ASSERT_EQ(geocoder->heldCount(), 1u);
    EXPECT_TRUE(operation->isExecuting());

    // cancel ends the operation at once with no result. The held answer arriving later must add no
    // result, no payload and no second completion.
    operation->cancel();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->result());
    EXPECT_EQ(completions.load(), 1);

    geocoder->answerHeld(std::vector<Placemark>{Placemark{}});
    EXPECT_FALSE(operation->result());
    EXPECT_FALSE(operation->payload());
    EXPECT_EQ(completions.load(), 1);
}

// Cancelled before start, the operation finishes without a result and never reads the file.
TEST_F(MLOperationTest, ACancelledOperationNeverReadsTheFile) {
    auto operation = makeOperation();
    operation->cancel();
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->result());
    EXPECT_EQ(analyzer->readCount(), 0);
}

// With no kinds requested the engine never runs, and the record is the platform alone.
TEST_F(MLOperationTest, WithoutKindsTheRecordIsThePlatformAlone) {
    auto operation = run({});
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    EXPECT_EQ(analyzer->performCount(), 0);
    EXPECT_EQ(encodeMetadataPayload(*operation->payload()), R"({"Platform":"iOS"})");
}

}  // namespace
}  // namespace tolvane

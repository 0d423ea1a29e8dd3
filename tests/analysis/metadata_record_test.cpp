// The metadata record as the service reads it, and the small vocabularies
// around it: recognition kinds, analysis errors, image keys, the system
// version.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "analysis/machine_learning_metadata.h"
#include "analysis/ml_metadata_upload_operation.h"
#include "analysis/ml_operation_error.h"
#include "analysis/recognition_type.h"
#include "analysis/system_version.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Compared as text rather than as parsed JSON, so key order and spacing are part of what is
// checked.
TEST(MetadataRecord, AnEmptyAnalysisIsThePlatformAlone) {
    EXPECT_EQ(encodeMetadataPayload(MachineLearningMetadataPayload{}), R"({"Platform":"iOS"})");
}

// Each box prints as "{{x, y}, {width, height}}" with every number in its shortest form, so 0 and
// 1 come out as "0" and "1" with no trailing zeros.
TEST(MetadataRecord, BoundingBoxesPrintAsOriginAndSize) {
    struct Case {
        vision::NormalizedRect rect;
        const char* text;
    };
    const Case cases[] = {
        {{0.25, 0.5, 0.125, 0.25}, "{{0.25, 0.5}, {0.125, 0.25}}"},
        {{0, 0, 1, 1}, "{{0, 0}, {1, 1}}"},
        {{0.1, 0.2, 0.3, 0.4}, "{{0.1, 0.2}, {0.3, 0.4}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(boundingBoxText(c.rect), c.text);
    // The shortest form still reads back as the same value.
    const vision::NormalizedRect odd{1.0 / 3, 2.0 / 3, 0.1 + 0.2, 1e-7};
    // These values have no short exact decimal form: 1/3 and 2/3 repeat, and 0.1 + 0.2 is not the
    // double 0.3. The text must still keep enough digits that %lf gives back the identical double,
    // because the checks below use exact equality.
    const auto text = boundingBoxText(odd);
    double x = 0, y = 0, w = 0, h = 0;
    // All four conversions must succeed, so the text has to keep the braces and ", " separators
    // the format expects.
    ASSERT_EQ(std::sscanf(text.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h), 4) << text;
    EXPECT_EQ(x, odd.x);
    EXPECT_EQ(y, odd.y);
    EXPECT_EQ(w, odd.width);
    EXPECT_EQ(h, odd.height);
}

// A placemark with no fields adds nothing to the Geocoding block. -33.5 and -70.25 are exact in
// float, so they print without float noise. Keys come out sorted, "Geocoding" before "Platform".
TEST(MetadataRecord, APlaceWithoutDetailsHasLatitudeAndLongitudeOnly) {
    MachineLearningMetadataPayload payload;
    payload.geocoding = ReverseGeoData{-33.5f, -70.25f, {}};
    EXPECT_EQ(encodeMetadataPayload(payload), R"({"Geocoding":{"latitude":-33.5,"longitude":-70.25},"Platform":"iOS"})");
}

// Compared as parsed JSON, so order does not matter. This fixes the key names of each block:
// "created" and "tags" for labels and text, the nested "Faces" array, and the placemark fields
// under Geocoding.
TEST(MetadataRecord, EveryBlockUsesTheServicesKeys) {
    MachineLearningMetadataPayload payload;
    payload.labels = ObjectMLData{"800000000", {{"red", 0.75f}}};
    payload.faces = FaceMLData{{BoundingBox{"{{0.25, 0.5}, {0.125, 0.25}}"}}, "800000000"};
    payload.text = TextMLData{"800000000", {{"EXIT", TextObservationRecord{0.5f, "{{0, 0}, {1, 1}}"}}}};
    vision::Placemark mark;
    mark.locality = "Santiago";
    mark.isoCountryCode = "CL";
    mark.areasOfInterest = std::vector<std::string>{"Plaza"};
    payload.geocoding = ReverseGeoData{1.5f, 2.5f, mark};
    const json expected = json::parse(R"({
        "Platform": "iOS",
        "Labels": {"created": "800000000", "tags": {"red": 0.75}},
        "Faces": {"Faces": [{"boundingBox": "{{0.25, 0.5}, {0.125, 0.25}}"}], "created": "800000000"},
        "Text": {"created": "800000000", "tags": {"EXIT": {"confidence": 0.5, "boundingBox": "{{0, 0}, {1, 1}}"}}},
        "Geocoding": {"latitude": 1.5, "longitude": 2.5, "locality": "Santiago", "isoCountryCode": "CL",
                      "areasOfInterest": ["Plaza"]}
    })");
    EXPECT_EQ(json::parse(encodeMetadataPayload(payload)), expected);
}

// An empty text block is still written, with "tags" as an empty object rather than left out.
TEST(MetadataRecord, ATextBlockWithoutObservationsHasEmptyTags) {
    MachineLearningMetadataPayload payload;
    payload.text = TextMLData{"1", {}};
    EXPECT_EQ(encodeMetadataPayload(payload), R"({"Platform":"iOS","Text":{"created":"1","tags":{}}})");
}

// 0.1f widened to double is about 0.10000000149. Whether the encoder writes that or the shorter
// "0.1", narrowing the parsed double back to float gives 0.1f again, and that is all this checks.
TEST(MetadataRecord, ConfidencesReadBackAsTheSame32BitFloat) {
    MachineLearningMetadataPayload payload;
    const float confidence = 0.1f;
    payload.labels = ObjectMLData{"1", {{"sky", confidence}}};
    const auto parsed = json::parse(encodeMetadataPayload(payload));
    EXPECT_EQ(static_cast<float>(parsed["Labels"]["tags"]["sky"].get<double>()), confidence);
}

// JSON cannot hold NaN or infinity, so encoding must not throw on them. Each unsendable entry is
// dropped on its own: NaN and infinite label confidences, face boxes that do not parse, lie
// outside the unit square (y 1.68, or x 0.5 plus width 0.75 = 1.25) or have trailing text, text
// entries with a NaN confidence or a negative y, and the NaN latitude, which leaves longitude
// alone.
TEST(MetadataRecord, WhatCannotBeSentIsLeftOutAndTheRestKept) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MachineLearningMetadataPayload payload;
    payload.labels = ObjectMLData{"1", {{"sky", nan}, {"sea", inf}, {"red", 0.75f}}};
    payload.faces = FaceMLData{{BoundingBox{"{{-nan, 1.68}, {0.1, 0.1}}"}, BoundingBox{"{{0.25, 0.5}, {0.125, 0.25}}"},
                                BoundingBox{"{{0.5, 0.5}, {0.75, 0.25}}"}, BoundingBox{"{{inf, 0}, {0, 0}}"},
                                BoundingBox{"{{0.1, 0.1}, {0.1, 0.1}} and more"}},
                               "1"};
    payload.text = TextMLData{"1",
                              {{"EXIT", TextObservationRecord{0.5f, "{{0, 0}, {1, 1}}"}},
                               {"NaN", TextObservationRecord{nan, "{{0, 0}, {1, 1}}"}},
                               {"OUT", TextObservationRecord{0.5f, "{{0.5, -0.25}, {0.25, 0.25}}"}}}};
    payload.geocoding = ReverseGeoData{nan, 2.5f, {}};
    const json expected = json::parse(R"({
        "Platform": "iOS",
        "Labels": {"created": "1", "tags": {"red": 0.75}},
        "Faces": {"Faces": [{"boundingBox": "{{0.25, 0.5}, {0.125, 0.25}}"}], "created": "1"},
        "Text": {"created": "1", "tags": {"EXIT": {"confidence": 0.5, "boundingBox": "{{0, 0}, {1, 1}}"}}},
        "Geocoding": {"longitude": 2.5}
    })");
    std::string encoded;
    ASSERT_NO_THROW(encoded = encodeMetadataPayload(payload));
    EXPECT_EQ(json::parse(encoded), expected);
}

TEST(MetadataRecord, OnlyBoxesInsideTheImageHaveSendableText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        vision::NormalizedRect rect;
        bool sendable;
    };
    const Case cases[] = {
        {{0.25, 0.5, 0.125, 0.25}, true}, {{0, 0, 1, 1}, true},        {{0.5, 0.5, 0.5, 0.5}, true},
        {{nan, 0.5, 0.1, 0.1}, false},    {{0.1, 0.1, nan, 0.1}, false}, {{-0.1, 0.5, 0.1, 0.1}, false},
        {{0.5, 1.68, 0.1, 0.1}, false},   {{0.5, 0.5, 0.75, 0.1}, false}, {{0.5, 0.5, 0.1, -0.1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(boundingBoxText(c.rect));
        const auto text = sendableBoundingBoxText(c.rect);
        EXPECT_EQ(text.has_value(), c.sendable);
        // Text returned by sendableBoundingBoxText must also pass isSendableBoxText, so the two
        // checks agree on what may be sent.
        if (text) {
            EXPECT_TRUE(isSendableBoxText(*text));
        }
    }
}

// Each byte that is not valid UTF-8 is replaced on its own by the sequence held in `replaced`. The
// five bytes of "\xC0\xAF\xED\xA0\x80" become five copies, and the four bytes of
// "\xF4\x90\x80\x80" become four. Valid multi-byte characters pass unchanged. Keys that become
// equal after replacement are merged into a single key.
TEST(MetadataRecord, KeysAreValidUTF8AndWrittenOnce) {
    MachineLearningMetadataPayload payload;
    // Two keys that differ only in bytes that are no UTF-8, and an overlong
    // form and a surrogate, which are no UTF-8 either.
    payload.text = TextMLData{"1",
                              {{std::string("ab\xff") + "c", TextObservationRecord{0.5f, "{{0, 0}, {1, 1}}"}},
                               {std::string("ab\xfe") + "c", TextObservationRecord{0.75f, "{{0, 0}, {0.5, 0.5}}"}},
                               {std::string("\xC0\xAF\xED\xA0\x80"), TextObservationRecord{0.5f, "{{0, 0}, {1, 1}}"}},
                               {"caf\xC3\xA9", TextObservationRecord{0.5f, "{{0, 0}, {1, 1}}"}}}};
    payload.labels = ObjectMLData{"1", {{"x\x80", 0.25f}, {"x\x81", 0.5f}}};
    const std::string encoded = encodeMetadataPayload(payload);
    const std::string replaced = "\xEF\xBF\xBD";
    // Counts every start position of key in the raw encoded text, overlapping starts included.
    auto occurrences = [&](const std::string& key) {
        std::size_t count = 0;
        for (auto at = encoded.find(key); at != std::string::npos; at = encoded.find(key, at + 1)) ++count;
        return count;
    };
    // Counted in the text: a parser would silently keep one of two equal keys.
    EXPECT_EQ(occurrences("\"ab" + replaced + "c\":"), 1u) << encoded;
    EXPECT_EQ(occurrences("\"x" + replaced + "\":"), 1u) << encoded;
    const auto parsed = json::parse(encoded);
    // Of the two text entries that merge into "ab" + replaced + "c", the 0.75 entry is kept. For
    // the labels, 0.5 is kept over 0.25.
    EXPECT_EQ(parsed["Text"]["tags"]["ab" + replaced + "c"]["confidence"], 0.75) << "the more confident one";
    EXPECT_EQ(parsed["Labels"]["tags"]["x" + replaced], 0.5);
    EXPECT_TRUE(parsed["Text"]["tags"].contains("caf\xC3\xA9"));
    EXPECT_TRUE(parsed["Text"]["tags"].contains(replaced + replaced + replaced + replaced + replaced));
    EXPECT_EQ(metadataKeyText("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
    EXPECT_EQ(metadataKeyText("\xF4\x90\x80\x80"), replaced + replaced + replaced + replaced);
}

// Rounds to the nearest whole second: 786000000.6 gives "786000001" and 786000000.4 gives
// "786000000". Zero prints as "0".
TEST(MetadataRecord, CreatedIsWholeSecondsSinceTwoThousandOne) {
    EXPECT_EQ(createdTimestampText(0), "0");
    EXPECT_EQ(createdTimestampText(786000000.6), "786000001");
    EXPECT_EQ(createdTimestampText(786000000.4), "786000000");
}

// Matching is exact and case-sensitive, with no trimming. Lower case, a leading or trailing space,
// an empty string and the name without its inner space all give no value.
TEST(RecognitionTypes, OnlyTheExactRawValuesGiveACase) {
    EXPECT_EQ(recognitionTypeFromRawValue("Face"), RecognitionType::facialRecognition);
    EXPECT_EQ(recognitionTypeFromRawValue("Text"), RecognitionType::textRecognition);
    EXPECT_EQ(recognitionTypeFromRawValue("Label"), RecognitionType::objectRecognition);
    EXPECT_EQ(recognitionTypeFromRawValue("Reverse Geolocation"), RecognitionType::reverseGeoLocation);
    for (const char* other : {"face", "reverse geolocation", " Text", "Label ", "", "ReverseGeolocation"}) {
        EXPECT_FALSE(recognitionTypeFromRawValue(other)) << other;
    }
}

// std::error_code(error) compiles only because MLOperationError is registered as an error-code
// enum. message() then comes from its category, so these are the texts callers see.
TEST(AnalysisErrors, EachCaseHasItsDescription) {
    const std::pair<MLOperationError, const char*> cases[] = {
        {MLOperationError::dependencyError, "A dependency of the network operation failed."},
        {MLOperationError::dataRetrievalFailed, "Unable to retrieve image data"},
        {MLOperationError::classificationFailed, "Failed to perform classification"},
        {MLOperationError::imageCreationFailed, "Failed to create CIImage from data"},
        {MLOperationError::orientationFailed, "No image metadata present to determine orientation"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(std::error_code(error).message(), text);
}

// A key is refused if it is empty or a dot segment, or if it holds a path separator, a query or
// fragment mark, a space, a percent escape, a line break or a non-ASCII character.
TEST(ImageKeys, OnlyPlainKeysGoIntoTheAddress) {
    for (const char* good : {"Xy7-0", "abc_DEF.1", "K"}) EXPECT_TRUE(isPlainImageKey(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "a?b", "a b", "a%2F", "a\r\nX-Injected: 1", "a#b", "ä"}) {
        EXPECT_FALSE(isPlainImageKey(bad)) << bad;
    }
    // Length is bounded too: a key of 129 characters is refused.
    EXPECT_FALSE(isPlainImageKey(std::string(129, 'k')));
}

// Only the leading digits of each dot-separated part count. A fourth part and any "-…" suffix are
// ignored, and a missing part reads as 0. A release with no leading number gives 0.0.0. A part too
// large for int16_t is clamped to 32767.
TEST(SystemVersionText, ReadsTheLeadingNumbersCapped) {
    struct Case {
        const char* release;
        std::int16_t major, minor, patch;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"99999999.2.3", 32767, 2, 3},
        {"rc1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto version = parseSystemVersion(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.patch, c.patch) << c.release;
    }
}

}  // namespace
}  // namespace tolvane

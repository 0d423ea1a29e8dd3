#pragma once
// What the analysis of one image found, as the service reads it in the body
// of the image's "!storemetadata" request. Key names are the service's,
// letter for letter. "Platform" stays "iOS" and rectangles stay under
// "Faces": the service files metadata by these, whatever machine made it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vision/image_analyzer.h"

namespace tolvane {

struct BoundingBox {
    std::string boundingBox;  // boundingBoxText() of the rectangle
};

struct ObjectMLData {  // "Labels"
    std::string created;
    std::map<std::string, float> tags;  // label -> confidence
};

struct FaceMLData {  // "Faces"
    std::vector<BoundingBox> faces;
    std::string created;
};

struct TextObservationRecord {
    float confidence = 0;
    std::string boundingBox;  // the region's box, shared by its candidates
};

struct TextMLData {  // "Text"
    std::string created;
    std::map<std::string, TextObservationRecord> tags;  // recognised string -> observation
};

struct ReverseGeoData {  // "Geocoding"; absent keys are left out
    std::optional<float> latitude;
    std::optional<float> longitude;
    vision::Placemark placemark;
};

struct MachineLearningMetadataPayload {
    std::optional<ObjectMLData> labels;
    std::string platform = "iOS";
    std::optional<ReverseGeoData> geocoding;
    std::optional<FaceMLData> faces;
    std::optional<TextMLData> text;
};

// "{{x, y}, {width, height}}" with each number in its shortest form that
// reads back as the same value: {{0.25, 0.5}, {0.125, 0.25}}.
std::string boundingBoxText(const vision::NormalizedRect& rect);

// Seconds from 2001-01-01 00:00:00 UTC, rounded to whole seconds, as digits.
std::string createdTimestampText(double secondsSinceReferenceDate);

// The box's text, or none when it cannot be sent: a value that is not
// finite, or a box that is not inside the image (fractions 0...1).
std::optional<std::string> sendableBoundingBoxText(const vision::NormalizedRect& rect);
bool isSendableBox(const vision::NormalizedRect& rect);
// Whether `text` is exactly a box as boundingBoxText writes it, and sendable.
bool isSendableBoxText(const std::string& text);

// `text` as valid UTF-8: each byte that starts no well-formed character
// becomes U+FFFD.
std::string metadataKeyText(std::string_view text);

// Compact JSON of the record. What cannot be sent is left out and the rest
// kept: a label or text whose confidence is not finite, a box that is not
// finite or not inside the image, a latitude or longitude that is not
// finite. Keys are made valid UTF-8 before they are written, and keys that
// become equal so are written once (the more confident); other text that
// is not UTF-8 is replaced character by character.
std::string encodeMetadataPayload(const MachineLearningMetadataPayload& payload);

}  // namespace tolvane

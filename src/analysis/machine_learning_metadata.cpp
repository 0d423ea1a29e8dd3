/*
 * Turns one image's analysis record into the compact JSON body the service reads, and supplies the
 * checks that body relies on. Keys are first rewritten as valid UTF-8 (metadataKeyText over
 * utf8SequenceLength), and putBest keeps one entry per rewritten key. Numbers that are not finite
 * and box texts that fail isSendableBoxText are dropped entry by entry while the rest of the
 * record is kept. The final dump replaces any other invalid UTF-8 in values instead of throwing.
 */
#include "analysis/machine_learning_metadata.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

using nlohmann::json;

// Written through double, so the 32-bit value reads back exactly.
json number(float value) { return static_cast<double>(value); }

bool finite(float value) { return std::isfinite(value); }

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// surrogates or values past U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte. E0 needs A0 or more (no overlong
    // 3-byte form), ED at most 9F (no surrogates), F0 at least 90 (no overlong 4-byte form), F4 at
    // most 8F (nothing past U+10FFFF). C0, C1 and F5 and above fall to the final else and start
    // nothing.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return 0;
    // A sequence cut off by the end of the text counts as malformed. "a\xC3" becomes "a" plus one
    // U+FFFD, since only the lead byte is replaced and the scan moves on by one.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        // Later bytes must be plain continuation bytes. For "\xE2\x82A", 'A' fails here and the E2
        // alone is replaced.
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

double confidenceOf(const json& value) {
    // Label tags are stored as bare numbers and text tags as objects holding "confidence", so one
    // lookup serves both. An object without that key counts as 0.
    return value.is_number() ? value.get<double>() : value.value("confidence", 0.0);
}

// The record holds each key once, in the form it is sent: two keys that
// differ only in bytes that are no UTF-8 send as one, and the more
// confident one is kept.
void putBest(json& object, const std::string& key, float confidence, json value) {
    const std::string sent = metadataKeyText(key);
    const auto found = object.find(sent);
    // On equal confidence the entry already written stays. The callers iterate std::map in byte
    // order, so the key that sorts first wins a tie.
    if (found != object.end() && confidenceOf(*found) >= static_cast<double>(confidence)) return;
    object[sent] = std::move(value);
}

void putText(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

json encodePlace(const ReverseGeoData& place) {
    json object = json::object();
    // A NaN or infinite coordinate is left out, just as an absent one is.
    if (place.latitude && finite(*place.latitude)) object["latitude"] = number(*place.latitude);
    if (place.longitude && finite(*place.longitude)) object["longitude"] = number(*place.longitude);
    const auto& mark = place.placemark;
    putText(object, "name", mark.name);
    putText(object, "isoCountryCode", mark.isoCountryCode);
    putText(object, "country", mark.country);
    putText(object, "postalCode", mark.postalCode);
    putText(object, "administrativeArea", mark.administrativeArea);
    putText(object, "subAdministrativeArea", mark.subAdministrativeArea);
    putText(object, "locality", mark.locality);
    putText(object, "subLocality", mark.subLocality);
    putText(object, "thoroughfare", mark.thoroughfare);
    putText(object, "subThoroughfare", mark.subThoroughfare);
    if (mark.areasOfInterest) object["areasOfInterest"] = *mark.areasOfInterest;
    return object;
}

}  // namespace

std::string metadataKeyText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            // Each offending byte is replaced on its own, so a bad run of three bytes gives three
            // U+FFFD characters.
            result += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no character
            ++at;
        } else {
            result.append(text.substr(at, length));
            at += length;
        }
    }
    return result;
}

bool isSendableBox(const vision::NormalizedRect& rect) {
    // Fractions of the image: a little rounding past its edge is allowed.
    constexpr double slack = 1e-6;
    for (double value : {rect.x, rect.y, rect.width, rect.height}) {
        // Each of x, y, width and height must lie in 0...1 plus the slack.
        if (!std::isfinite(value) || value < 0 || value > 1 + slack) return false;
    }
    // The far edges must also fit: x 0.75 with width 0.25 reaches exactly 1 and passes, while x
    // 0.8 with width 0.25 reaches 1.05 and is refused.
    return rect.x + rect.width <= 1 + slack && rect.y + rect.height <= 1 + slack;
}

bool isSendableBoxText(const std::string& text) {
    vision::NormalizedRect rect{};
    int consumed = 0;
    // %n does not count toward the return value, so a full match returns 4. Comparing `consumed`
    // with the length refuses text with anything after the closing braces.
    if (std::sscanf(text.c_str(), "{{%lf, %lf}, {%lf, %lf}}%n", &rect.x, &rect.y, &rect.width, &rect.height,
                    &consumed) != 4 ||
        static_cast<std::size_t>(consumed) != text.size()) {
        return false;
    }
    return isSendableBox(rect);
}

std::optional<std::string> sendableBoundingBoxText(const vision::NormalizedRect& rect) {
    if (!isSendableBox(rect)) return std::nullopt;
    return boundingBoxText(rect);
}

std::string boundingBoxText(const vision::NormalizedRect& rect) {
    // Doubled braces are literal braces in fmt, and a bare {} prints a double in its shortest
    // round-tripping form.
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", rect.x, rect.y, rect.width, rect.height);
}

std::string createdTimestampText(double secondsSinceReferenceDate) {
    // Rounds to a whole number with no decimals, so 7.6 gives "8".
    return fmt::format("{:.0f}", secondsSinceReferenceDate);
}

std::string encodeMetadataPayload(const MachineLearningMetadataPayload& payload) {
    json root = json::object();
    if (payload.labels) {
        json tags = json::object();
        for (const auto& [label, confidence] : payload.labels->tags) {
            if (finite(confidence)) putBest(tags, label, confidence, number(confidence));
        }
        root["Labels"] = {{"created", payload.labels->created}, {"tags", std::move(tags)}};
    }
    // Written whether or not any analysis section is present.
    root["Platform"] = payload.platform;
    if (payload.geocoding) root["Geocoding"] = encodePlace(*payload.geocoding);
    if (payload.faces) {
        json boxes = json::array();
        for (const auto& box : payload.faces->faces) {
            // Unsendable boxes are dropped, yet "Faces" is still written, possibly with an empty
            // array.
            if (isSendableBoxText(box.boundingBox)) boxes.push_back({{"boundingBox", box.boundingBox}});
        }
        root["Faces"] = {{"Faces", std::move(boxes)}, {"created", payload.faces->created}};
    }
    if (payload.text) {
        json tags = json::object();
        for (const auto& [string, observation] : payload.text->tags) {
            if (!finite(observation.confidence) || !isSendableBoxText(observation.boundingBox)) continue;
            putBest(tags, string, observation.confidence,
                    json{{"confidence", number(observation.confidence)}, {"boundingBox", observation.boundingBox}});
        }
        root["Text"] = {{"created", payload.text->created}, {"tags", std::move(tags)}};
    }
    // The replace handler writes U+FFFD for invalid UTF-8 in values, where nlohmann's default
    // handler would throw.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolvane

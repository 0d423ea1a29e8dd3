#include "analysis/machine_learning_metadata.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

using nlohmann::json;

double finite(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("a number of the analysis record is not finite");
    return value;
}

// Written through double, so the 32-bit value reads back exactly.
json number(float value) { return finite(static_cast<double>(value)); }

void putText(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

json encodePlace(const ReverseGeoData& place) {
    json object = json::object();
    if (place.latitude) object["latitude"] = number(*place.latitude);
    if (place.longitude) object["longitude"] = number(*place.longitude);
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

std::string boundingBoxText(const vision::NormalizedRect& rect) {
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", rect.x, rect.y, rect.width, rect.height);
}

std::string createdTimestampText(double secondsSinceReferenceDate) {
    return fmt::format("{:.0f}", secondsSinceReferenceDate);
}

std::string encodeMetadataPayload(const MachineLearningMetadataPayload& payload) {
    json root = json::object();
    if (payload.labels) {
        json tags = json::object();
        for (const auto& [label, confidence] : payload.labels->tags) tags[label] = number(confidence);
        root["Labels"] = {{"created", payload.labels->created}, {"tags", std::move(tags)}};
    }
    root["Platform"] = payload.platform;
    if (payload.geocoding) root["Geocoding"] = encodePlace(*payload.geocoding);
    if (payload.faces) {
        json boxes = json::array();
        for (const auto& box : payload.faces->faces) boxes.push_back({{"boundingBox", box.boundingBox}});
        root["Faces"] = {{"Faces", std::move(boxes)}, {"created", payload.faces->created}};
    }
    if (payload.text) {
        json tags = json::object();
        for (const auto& [string, observation] : payload.text->tags) {
            tags[string] = {{"confidence", number(observation.confidence)}, {"boundingBox", observation.boundingBox}};
        }
        root["Text"] = {{"created", payload.text->created}, {"tags", std::move(tags)}};
    }
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolvane

#include "vision/offline_reverse_geocoder.h"

#include <cmath>

namespace tolvane::vision {

OfflineReverseGeocoder::OfflineReverseGeocoder(std::filesystem::path table, double maximumDistanceKm,
                                               double preferLargerWithinKm)
    : tablePath_(std::move(table)), maximumDistanceKm_(maximumDistanceKm), preferLargerWithinKm_(preferLargerWithinKm) {}

OfflineReverseGeocoder::~OfflineReverseGeocoder() = default;

void OfflineReverseGeocoder::reverseGeocode(double latitude, double longitude, Completion completion) {
    executor_.async([this, latitude, longitude, completion = std::move(completion)] {
        completion(answer(latitude, longitude));
    });
}

std::variant<std::string, std::vector<Placemark>> OfflineReverseGeocoder::answer(double latitude, double longitude) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 || std::abs(longitude) > 180) {
        return std::string("The position is out of range.");
    }
    if (!table_) table_ = PlaceTable::load(tablePath_);
    if (const auto* error = std::get_if<std::string>(&*table_)) return *error;
    const auto place = std::get<PlaceTable>(*table_).placeNear(latitude, longitude, maximumDistanceKm_, preferLargerWithinKm_);
    if (!place) return std::vector<Placemark>{};
    Placemark placemark;
    placemark.name = place->name;
    placemark.locality = place->name;
    if (!place->state.empty()) placemark.administrativeArea = place->state;
    if (!place->countryCode.empty()) placemark.isoCountryCode = place->countryCode;
    if (!place->country.empty()) placemark.country = place->country;
    return std::vector<Placemark>{std::move(placemark)};
}

}  // namespace tolvane::vision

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
    const auto& table = std::get<PlaceTable>(*table_);
    // The nearest place within reach gives the country; a town is named only
    // where the position lies in it, and its region only where the nearest
    // place shares it. Anything else would state a guess as a fact.
    const auto nearest = table.placeNear(latitude, longitude, maximumDistanceKm_, 0);
    if (!nearest) return std::vector<Placemark>{};
    Placemark placemark;
    if (!nearest->countryCode.empty()) placemark.isoCountryCode = nearest->countryCode;
    if (!nearest->country.empty()) placemark.country = nearest->country;
    placemark.name = placemark.country;
    if (const auto locality = table.localityAt(latitude, longitude, nearest->countryCode, preferLargerWithinKm_)) {
        placemark.name = locality->name;
        placemark.locality = locality->name;
        if (!locality->state.empty() && locality->state == nearest->state) placemark.administrativeArea = locality->state;
    }
    if (!placemark.name) return std::vector<Placemark>{};  // neither a town nor a country to name
    return std::vector<Placemark>{std::move(placemark)};
}

}  // namespace tolvane::vision

#pragma once
// The offline table of places the reverse geocoder searches: cities with
// their position, population, country and state, as the build writes them
// (tools/vision/make_place_table.py, from GeoNames data, CC-BY 4.0).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::vision {

struct Place {
    double latitude = 0;
    double longitude = 0;
    std::uint64_t population = 0;
    std::string countryCode;
    std::string country;
    std::string state;
    std::string name;
};

// Great-circle distance in kilometres.
double distanceKm(double latitudeA, double longitudeA, double latitudeB, double longitudeB);

class PlaceTable {
public:
    // The table in `file`; lines that are not a valid place are skipped, a
    // file without the header line, or larger than the limits, is an error.
    static std::variant<std::string, PlaceTable> load(const std::filesystem::path& file);
    static PlaceTable fromPlaces(std::vector<Place> places);

    // The nearest place within `maximumKm`, except that the most populous
    // place no more than `preferLargerWithinKm` further away wins over it.
    std::optional<Place> placeNear(double latitude, double longitude, double maximumKm,
                                   double preferLargerWithinKm) const;
    std::size_t size() const { return places_.size(); }

private:
    std::vector<Place> places_;  // by latitude
};

}  // namespace tolvane::vision

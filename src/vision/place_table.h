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

// How far from a place's recorded point a position can still be said to lie
// in it. A town's area grows with its people, so its radius with their
// square root: 3 km for a town of 15,000, 7 km for 80,000, 25 km for a
// million, and no more than 30 km however large the city.
double localityReachKm(std::uint64_t population);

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
    // The place whose reach (localityReachKm) holds the position: the
    // nearest such, except that the most populous one no more than
    // `preferLargerWithinKm` further away wins over it; only places of
    // `countryCode` count. Nothing when the position lies in no place.
    std::optional<Place> localityAt(double latitude, double longitude, const std::string& countryCode,
                                    double preferLargerWithinKm) const;
    std::size_t size() const { return places_.size(); }

private:
    struct Near {
        const Place* place;
        double km;
    };
    // Every place within `maximumKm` for which `counts` holds.
    template <typename Counts>
    std::vector<Near> placesWithin(double latitude, double longitude, double maximumKm, Counts counts) const;
    static const Place* preferred(const std::vector<Near>& near, double preferLargerWithinKm);

    std::vector<Place> places_;  // by latitude
};

}  // namespace tolvane::vision

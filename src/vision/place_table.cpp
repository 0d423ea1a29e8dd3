/*
 * Reads the place table (a version header line, then one place per tab-separated line) into Places
 * and answers position queries over it. load checks the size and header, parses each line with
 * placeFrom, skipping bad ones, and hands the rest to fromPlaces, which sorts them by latitude.
 * Both placeNear and localityAt go through placesWithin, which relies on that sort to
 * binary-search a band of latitudes. They then go through preferred, which trades a little
 * distance for a larger population.
 */
#include "vision/place_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>

#include <fmt/format.h>


namespace tolvane::vision {
namespace {

// Checked against the file's size before anything is read: a larger file is refused whole, not
// read in part.
constexpr std::uintmax_t kMaximumTableBytes = 64 * 1024 * 1024;
// Applies to the four text fields; one longer field drops the whole line.
constexpr std::size_t kMaximumFieldBytes = 200;
constexpr double kEarthRadiusKm = 6371.0;
constexpr double kLargestReachKm = 30.0;

// The whole text must be the number: "12.5x" and the empty string fail, and the isfinite test
// drops the "inf" and "nan" that from_chars accepts.
std::optional<double> numberIn(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Place> placeFrom(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Splitting stops at eight fields, so a line with extra tabs comes out as eight and is refused
    // by the test for exactly seven below.
    while (fields.size() < 8) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 7) return std::nullopt;
    const auto latitude = numberIn(fields[0]);
    const auto longitude = numberIn(fields[1]);
    std::uint64_t population = 0;
    // An unsigned parse: "-5" fails outright, and "12.5" stops at the dot and fails the end test.
    const auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), population);
    if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180 ||
        error != std::errc() || end != fields[2].data() + fields[2].size()) {
        return std::nullopt;
    }
    for (std::size_t i = 3; i < 7; ++i) {
        if (fields[i].size() > kMaximumFieldBytes) return std::nullopt;
    }
    // Only the name must be present; country and state may be empty.
    if (fields[6].empty()) return std::nullopt;
    return Place{*latitude, *longitude, population, std::string(fields[3]), std::string(fields[4]),
                 std::string(fields[5]), std::string(fields[6])};
}

}  // namespace

// The haversine formula. Two points one degree of latitude apart give a = sin²(0.5°), so about
// 111.19 km.
double distanceKm(double latitudeA, double longitudeA, double latitudeB, double longitudeB) {
    constexpr double radians = std::numbers::pi / 180;
    const double dLatitude = (latitudeB - latitudeA) * radians;
    const double dLongitude = (longitudeB - longitudeA) * radians;
    const double a = std::pow(std::sin(dLatitude / 2), 2) +
                     std::cos(latitudeA * radians) * std::cos(latitudeB * radians) * std::pow(std::sin(dLongitude / 2), 2);
    // Rounding can push sqrt(a) just over 1 for nearly opposite points; the min keeps asin
    // defined.
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::variant<std::string, PlaceTable> PlaceTable::load(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A missing file also lands here, through the error code.
    if (error) return fmt::format("The place table {} cannot be read: {}", file.string(), error.message());
    if (size > kMaximumTableBytes) return fmt::format("The place table {} is too large", file.string());
    std::ifstream in(file);
    std::string line;
    // The header must match the whole first line exactly; an empty file fails here too.
    if (!std::getline(in, line) || line != "tolvane-places 1") {
        return fmt::format("{} is not a place table", file.string());
    }
    std::vector<Place> places;
    // Malformed lines are dropped without a message; a table with no valid lines still loads,
    // empty.
    while (std::getline(in, line)) {
        if (auto place = placeFrom(line)) places.push_back(std::move(*place));
    }
    return fromPlaces(std::move(places));
}

PlaceTable PlaceTable::fromPlaces(std::vector<Place> places) {
    // The latitude order is what placesWithin's lower_bound needs. The order among places of equal
    // latitude is not fixed.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.latitude < b.latitude; });
    PlaceTable table;
    table.places_ = std::move(places);
    return table;
}

double localityReachKm(std::uint64_t population) {
    // 0.025 × √population, kept between 3 and 30 km. 15,000 people give 3.06 km, 1,000,000 give 25
    // km, 2,000,000 give 35.4 km, cut to 30, and an empty town gets 3.
    return std::clamp(0.025 * std::sqrt(static_cast<double>(population)), 3.0, kLargestReachKm);
}

template <typename Counts>
std::vector<PlaceTable::Near> PlaceTable::placesWithin(double latitude, double longitude, double maximumKm,
                                                       Counts counts) const {
    std::vector<Near> near;
    // A position out of range, or a reach that is zero, negative or NaN (the negated test catches
    // NaN), finds nothing.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 || std::abs(longitude) > 180 ||
        !(maximumKm > 0)) {
        return near;
    }
    // A degree of latitude is about 111.2 km everywhere: only the band of
    // latitudes within reach is searched.
    const double band = maximumKm / 111.0;
    // The band uses 111 rather than 111.2 km per degree, so it is slightly wide and no place at
    // the edge is missed; 30 km gives ±0.27°. Longitude is not narrowed: every place in the band
    // is measured.
    auto from = std::lower_bound(places_.begin(), places_.end(), latitude - band,
                                 [](const Place& p, double value) { return p.latitude < value; });
    for (auto it = from; it != places_.end() && it->latitude <= latitude + band; ++it) {
        const double km = distanceKm(latitude, longitude, it->latitude, it->longitude);
        // counts is asked only about places already within maximumKm. Each Near points into
        // places_, so it is valid only while this table lives unchanged.
        if (km <= maximumKm && counts(*it, km)) near.push_back({&*it, km});
    }
    return near;
}

// Finds the nearest distance first, then lets the most populous candidate within that plus the
// slack win, with the nearer winning a tie. For example, a town of 5,000 at 2 km and a city of
// 500,000 at 6 km: with a 5 km slack the city wins (6 ≤ 7); with 3 km it is out (6 > 5) and the
// town wins.
const Place* PlaceTable::preferred(const std::vector<Near>& near, double preferLargerWithinKm) {
    if (near.empty()) return nullptr;
    const double nearest = std::min_element(near.begin(), near.end(), [](const Near& a, const Near& b) {
                               return a.km < b.km;
                           })->km;
    const Near* best = nullptr;
    for (const auto& candidate : near) {
        if (candidate.km > nearest + preferLargerWithinKm) continue;
        if (best == nullptr || candidate.place->population > best->place->population ||
            (candidate.place->population == best->place->population && candidate.km < best->km)) {
            best = &candidate;
        }
    }
    // best cannot be null here: the nearest candidate always passes the slack test.
    return best->place;
}

std::optional<Place> PlaceTable::placeNear(double latitude, double longitude, double maximumKm,
                                           double preferLargerWithinKm) const {
    // Any place within maximumKm counts.
    const auto* place = preferred(placesWithin(latitude, longitude, maximumKm, [](const Place&, double) { return true; }),
                                  preferLargerWithinKm);
    if (place == nullptr) return std::nullopt;
    return *place;
}

std::optional<Place> PlaceTable::localityAt(double latitude, double longitude, const std::string& countryCode,
                                            double preferLargerWithinKm) const {
    // The fixed 30 km search covers the largest reach; each place is then held to its own. A town
    // of 80,000 reaches 7.07 km, so a position 8 km from it is not inside it.
    const auto inside = [&countryCode](const Place& place, double km) {
        return place.countryCode == countryCode && km <= localityReachKm(place.population);
    };
    const auto* place = preferred(placesWithin(latitude, longitude, kLargestReachKm, inside), preferLargerWithinKm);
    if (place == nullptr) return std::nullopt;
    return *place;
}

}  // namespace tolvane::vision

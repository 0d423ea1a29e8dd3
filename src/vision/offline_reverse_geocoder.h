#pragma once
// Reverse geocoding on this machine, over the place table: the country of
// the nearest city within reach; the town the position lies in (by the
// town's size, a larger town a little further preferred) as the locality,
// with its state when the nearest city shares it; otherwise the country
// alone. The table is read on first use, on the
// geocoder's own thread, where every completion runs.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/executor.h"
#include "vision/image_analyzer.h"
#include "vision/place_table.h"

namespace tolvane::vision {

class OfflineReverseGeocoder final : public ReverseGeocoder {
public:
    OfflineReverseGeocoder(std::filesystem::path table, double maximumDistanceKm, double preferLargerWithinKm);
    ~OfflineReverseGeocoder() override;

    void reverseGeocode(double latitude, double longitude, Completion completion) override;

private:
    std::variant<std::string, std::vector<Placemark>> answer(double latitude, double longitude);

    std::filesystem::path tablePath_;
    double maximumDistanceKm_;
    double preferLargerWithinKm_;
    // Touched on the executor's thread only.
    std::optional<std::variant<std::string, PlaceTable>> table_;
    // Last, so it finishes the queued lookups before the members above go.
    SerialExecutor executor_{"com.tolvane.vision.geocoder"};
};

}  // namespace tolvane::vision

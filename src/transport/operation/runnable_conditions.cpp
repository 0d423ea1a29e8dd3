/*
 * Builds the run conditions, either the default set or one given in full, and keeps a single
 * shared default instance.
 */
#include "transport/operation/runnable_conditions.h"

#include <utility>

namespace tolvane {

RunnableConditions::RunnableConditions()
    : allowedNetworkTypes{NetworkType::wifi, NetworkType::cellular},
      allowedNetworkHealth{NetworkHealth::good, NetworkHealth::bad},
      allowedOnLowPowerMode(true),
      allowedChargingStates(allChargingStates.begin(), allChargingStates.end()),
      minimumBatteryThreshold(0.0) {}

// The values are stored as given. The threshold is not clamped to 0 to 1, and an empty list is
// kept, so by the struct's rule that list never lets the operation run.
RunnableConditions::RunnableConditions(std::vector<NetworkType> allowedNetworkTypes,
                                       std::vector<NetworkHealth> allowedNetworkHealth, bool allowedOnLowPowerMode,
                                       std::vector<ChargingState> allowedChargingStates,
                                       double minimumBatteryThreshold)
    : allowedNetworkTypes(std::move(allowedNetworkTypes)),
      allowedNetworkHealth(std::move(allowedNetworkHealth)),
      allowedOnLowPowerMode(allowedOnLowPowerMode),
      allowedChargingStates(std::move(allowedChargingStates)),
      minimumBatteryThreshold(minimumBatteryThreshold) {}

const RunnableConditions& RunnableConditions::defaultConditions() {
    // The function-local static is built on the first call, with initialisation that the language
    // makes thread-safe. It lives until the program exits, and callers receive a reference to it.
    static const RunnableConditions conditions;
    return conditions;
}

}  // namespace tolvane

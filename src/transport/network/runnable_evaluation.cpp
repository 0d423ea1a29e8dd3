/*
 * Decides whether one operation may run under the given network health, network type and power
 * source. Each test returns false on its first failing condition, so the power source's state and
 * low-power mode are read only once the threshold check passes. For example, threshold 0.2 and
 * level 0.15 fail before the charging state is looked at.
 */
#include "transport/network/runnable_evaluation.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {
template <typename T>
bool contains(const std::vector<T>& list, T value) {
    // Matches with ==; an empty allowed list admits no value, so that condition then always fails.
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

bool conditionsAllowRunning(const RunnableConditions& conditions, NetworkHealth health, NetworkType type,
                            const PowerManager& power) {
    double threshold = conditions.minimumBatteryThreshold;
    // Checked before the power source is asked, so a threshold that can never be met costs no
    // reading.
    if (std::isnan(threshold) || threshold > 1.0) return false;
    PowerState state = power.powerState();
    // Comparisons with NaN are false, so a level that is not a number fails.
    if (!(state.level >= threshold && state.level <= 1.0)) return false;
    if (!contains(conditions.allowedChargingStates, state.state)) return false;
    if (!contains(conditions.allowedNetworkHealth, health)) return false;
    if (!contains(conditions.allowedNetworkTypes, type)) return false;
    // When low-power mode is allowed, the power source is never asked whether it is on.
    if (conditions.allowedOnLowPowerMode) return true;
    return !power.isLowPowerMode();
}

}  // namespace tolvane

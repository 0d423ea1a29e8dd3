#pragma once
// The power source the operation scheduler asks before it runs an operation.
// A desktop machine is treated as always on full external power and never in
// a low-power mode, so no upload ever waits for power.

#include "transport/operation/runnable_conditions.h"

namespace tolvane {

class ApplicationPowerManager final : public PowerManager {
public:
    PowerState powerState() const override { return {ChargingState::full, 1.0}; }
    bool isLowPowerMode() const override { return false; }
};

}  // namespace tolvane

#pragma once
// The power-state source the application gives the operation scheduler.
// Desktops are treated as always on mains power: full, level 1.0, never in
// low-power mode, so no operation ever waits for power. It announces no
// changes because it has none.

#include "transport/operation/runnable_conditions.h"

namespace tolvane {

class ApplicationPowerManager final : public PowerManager {
public:
    PowerState powerState() const override { return {ChargingState::full, 1.0}; }
    bool isLowPowerMode() const override { return false; }
};

}  // namespace tolvane

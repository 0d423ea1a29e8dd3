#pragma once
// The conditions under which an operation may run (network type and health,
// low-power mode, charging state, battery level) and the interface of the
// power-state source that the network operation scheduler consults.

#include <array>
#include <vector>

namespace tolvane {

enum class NetworkType { wifi = 0, cellular = 1, none = 2 };
enum class NetworkHealth { good = 0, bad = 1 };
enum class ChargingState { unknown = 0, charging = 1, discharging = 2, full = 3 };
// Which allowed list a reprocess request replaces: `power` the charging
// states, `network` the network types.
enum class RunnableConditionsChange { power = 0, network = 1 };

inline constexpr std::array<NetworkType, 3> allNetworkTypes{NetworkType::wifi, NetworkType::cellular, NetworkType::none};
inline constexpr std::array<NetworkHealth, 2> allNetworkHealth{NetworkHealth::good, NetworkHealth::bad};
inline constexpr std::array<ChargingState, 4> allChargingStates{ChargingState::unknown, ChargingState::charging,
                                                                ChargingState::discharging, ChargingState::full};
inline constexpr std::array<RunnableConditionsChange, 2> allRunnableConditionsChanges{
    RunnableConditionsChange::power, RunnableConditionsChange::network};

// The lists are tested for membership only; an empty list lets the operation
// run under no circumstances. The battery level must lie between
// `minimumBatteryThreshold` (a fraction from 0 to 1) and 1, both included.
struct RunnableConditions {
    std::vector<NetworkType> allowedNetworkTypes;
    std::vector<NetworkHealth> allowedNetworkHealth;
    bool allowedOnLowPowerMode;
    std::vector<ChargingState> allowedChargingStates;
    double minimumBatteryThreshold;

    // The default: any usable network (Wi-Fi or cellular, never none), any
    // health, low-power mode allowed, every charging state, threshold 0.
    RunnableConditions();
    RunnableConditions(std::vector<NetworkType> allowedNetworkTypes, std::vector<NetworkHealth> allowedNetworkHealth,
                       bool allowedOnLowPowerMode, std::vector<ChargingState> allowedChargingStates,
                       double minimumBatteryThreshold);

    // One shared value, built on first use; equal to RunnableConditions().
    static const RunnableConditions& defaultConditions();

    friend bool operator==(const RunnableConditions&, const RunnableConditions&) = default;
};

// The charging state and the battery level as a fraction, 1.0 being full.
struct PowerState {
    ChargingState state = ChargingState::unknown;
    double level = 0.0;
    friend bool operator==(const PowerState&, const PowerState&) = default;
};

// The source of the power state. A source announces changes by posting
// powerStateDidChangeNotification (charging state) and
// powerLevelDidChangeNotification (battery level) on the default
// notification centre; observers read neither object nor user information.
class PowerManager {
public:
    virtual ~PowerManager() = default;
    virtual PowerState powerState() const = 0;
    virtual bool isLowPowerMode() const = 0;
};

inline constexpr const char* powerStateDidChangeNotification = "tn_powerStateDidChange";
inline constexpr const char* powerLevelDidChangeNotification = "tn_powerLevelDidChange";

}  // namespace tolvane

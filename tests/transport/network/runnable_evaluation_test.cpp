// Which conditions let an operation run under which machine state.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "transport/network/application_power_manager.h"
#include "transport/network/runnable_evaluation.h"
#include "transport/network/scheduled_test_operation.h"

namespace tolvane {
namespace {

// One table row: the conditions under test, the machine state fed to the evaluation, and the
// expected verdict in runs; name labels the generated test.
struct Case {
    const char* name;
    RunnableConditions conditions;
    PowerState power;
    bool lowPower;
    NetworkHealth health;
    NetworkType type;
    bool runs;
};

// Copies every entry of allChargingStates, so conditions built by `with` accept any charging state
// unless a row narrows it.
const std::vector<ChargingState> anyCharging{allChargingStates.begin(), allChargingStates.end()};
const std::vector<NetworkHealth> anyHealth{NetworkHealth::good, NetworkHealth::bad};
// Used both as a threshold and as a battery level; the table expects running to be refused in
// either place.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds permissive conditions so each row can vary one field. The defaults allow low power, every
// charging state, wifi and cellular, and both health values. The parameter order differs from
// RunnableConditions' constructor: types, health, low power, charging, threshold.
RunnableConditions with(double threshold, bool onLowPower = true, std::vector<ChargingState> charging = anyCharging,
                        std::vector<NetworkType> types = {NetworkType::wifi, NetworkType::cellular},
                        std::vector<NetworkHealth> health = anyHealth) {
    return RunnableConditions(std::move(types), std::move(health), onLowPower, std::move(charging), threshold);
}

class RunnableEvaluationTest : public ::testing::TestWithParam<Case> {};

// Loads the row's power state and low-power flag into the adjustable manager before asking whether
// the conditions permit running.
TEST_P(RunnableEvaluationTest, Decides) {
    const Case& c = GetParam();
    test::AdjustablePowerManager power;
    power.set(c.power);
    power.lowPower_ = c.lowPower;
    EXPECT_EQ(conditionsAllowRunning(c.conditions, c.health, c.type, power), c.runs) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnableEvaluationTest,
    ::testing::Values(
        Case{"defaults on wifi", RunnableConditions(), {ChargingState::unknown, 0.0}, true, NetworkHealth::bad,
             NetworkType::wifi, true},
        Case{"defaults on cellular", RunnableConditions(), {ChargingState::full, 1.0}, false, NetworkHealth::good,
             NetworkType::cellular, true},
        Case{"defaults without network", RunnableConditions(), {ChargingState::full, 1.0}, false,
             NetworkHealth::good, NetworkType::none, false},
        Case{"threshold above one", with(1.01), {ChargingState::full, 1.0}, false, NetworkHealth::good,
             NetworkType::wifi, false},
        Case{"threshold not a number", with(nan), {ChargingState::full, 1.0}, false, NetworkHealth::good,
             NetworkType::wifi, false},
        Case{"threshold exactly met", with(0.5), {ChargingState::discharging, 0.5}, false, NetworkHealth::good,
             NetworkType::wifi, true},
        Case{"level below threshold", with(0.5), {ChargingState::discharging, 0.49}, false, NetworkHealth::good,
             NetworkType::wifi, false},
        Case{"level above one", with(0.0), {ChargingState::full, 1.2}, false, NetworkHealth::good, NetworkType::wifi,
             false},
        Case{"level not a number", with(0.0), {ChargingState::full, nan}, false, NetworkHealth::good,
             NetworkType::wifi, false},
        Case{"charging state not allowed", with(0.0, true, {ChargingState::charging}), {ChargingState::full, 1.0},
             false, NetworkHealth::good, NetworkType::wifi, false},
        Case{"health not allowed", with(0.0, true, anyCharging, {NetworkType::wifi}, {NetworkHealth::good}),
             {ChargingState::full, 1.0}, false, NetworkHealth::bad, NetworkType::wifi, false},
        Case{"low power blocks", with(0.0, false), {ChargingState::full, 1.0}, true, NetworkHealth::good,
             NetworkType::wifi, false},
        Case{"low power allowed", with(0.0, true), {ChargingState::full, 1.0}, true, NetworkHealth::good,
             NetworkType::wifi, true},
        Case{"empty type list", with(0.0, true, anyCharging, {}), {ChargingState::full, 1.0}, false,
             NetworkHealth::good, NetworkType::wifi, false}),
    [](const auto& info) {
        // GoogleTest requires parameter names of letters, digits and underscores, so "defaults on
        // wifi" becomes "defaults_on_wifi".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The strictest conditions used here still pass against this manager: threshold 1.0, low power
// refused, and only the full charging state. That agrees with its fixed full, 1.0 and
// not-low-power readings.
TEST(ApplicationPowerManagerTest, AlwaysFullAndNeverLowPower) {
    ApplicationPowerManager power;
    EXPECT_EQ(power.powerState(), (PowerState{ChargingState::full, 1.0}));
    EXPECT_FALSE(power.isLowPowerMode());
    EXPECT_TRUE(conditionsAllowRunning(with(1.0, false, {ChargingState::full}), NetworkHealth::good,
                                       NetworkType::wifi, power));
}

}  // namespace
}  // namespace tolvane

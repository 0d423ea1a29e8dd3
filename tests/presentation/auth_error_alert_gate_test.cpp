/*
 * Checks that AuthErrorAlertGate shows a single alert for repeated upload auth errors while one is
 * up, signs out only once that alert is dismissed, and shows a fresh alert afterwards.
 */
#include "presentation/auth_error_alert_gate.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(AuthErrorAlertGate, PostingsWhileTheAlertIsUpGiveOneAlertAndOneSignOut) {
    std::vector<std::function<void()>> alerts;
    int signOuts = 0;
    // Alerts are stored, not run, so the test decides when dismissal happens.
    AuthErrorAlertGate gate([&](std::function<void()> dismissed) { alerts.push_back(std::move(dismissed)); },
                            [&] { ++signOuts; });
    gate.handleUploadAuthError();
    gate.handleUploadAuthError();
    gate.handleUploadAuthError();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(signOuts, 0) << "the sign-out waits for the alert";
    alerts[0]();
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(gate.isAlertUp());

    // A refusal after the alert was dismissed (a new sign-in) gets its own.
    gate.handleUploadAuthError();
    ASSERT_EQ(alerts.size(), 2u);
    alerts[1]();
    EXPECT_EQ(signOuts, 2);
}

}  // namespace
}  // namespace tolvane

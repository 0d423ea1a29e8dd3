/*
 * Starts the session's accessibility bus by asking the session bus for its address with dbus-send,
 * returning empty on success or a reason a test can skip with.
 */
#include "support/accessibility_bus_start.h"

#include <cstdlib>

namespace tolvane::test {

std::string startAccessibilityBus() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no D-Bus session (run the tests under dbus-run-session)";
    const int status = std::system(
        "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress "
        ">/dev/null 2>&1");
    if (status != 0) return "the session bus did not start the accessibility bus (is at-spi2-core installed?)";
    return {};
}

}  // namespace tolvane::test

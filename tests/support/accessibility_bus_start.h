#pragma once
// The session's accessibility bus (AT-SPI), started before a Qt program on
// X starts: Qt looks for that bus once, as it starts, and switches its
// accessibility on only when the bus is up.

#include <string>

namespace tolvane::test {

// Asks the session bus for the accessibility bus's address, which starts
// its launcher. Empty when it answered; otherwise why not, for a skip's
// message.
std::string startAccessibilityBus();

}  // namespace tolvane::test

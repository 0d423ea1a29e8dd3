#pragma once
// How long one step of an end-to-end test may take, on both sides of the
// pipe between the test process and the application's.

#include <chrono>

namespace tolvane::test {

// Generous: every step crosses processes, a window system, TLS and
// AddressSanitizer on shared cores.
inline constexpr auto kEndToEndStepLimit = std::chrono::seconds(90);

}  // namespace tolvane::test

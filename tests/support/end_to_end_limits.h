#pragma once
// How long one step of an end-to-end test may take, on both sides of the
// pipe between the test process and the application's.

#include <chrono>

namespace tolvane::test {

// Generous: every step crosses processes, a window system, TLS and
// AddressSanitizer on shared cores.
inline constexpr auto kEndToEndStepLimit = std::chrono::seconds(90);

// The reply limit the application's uploads go with in these tests: an
// interrupted transfer whose host took its whole body waits this long, and
// ten seconds more, before it is checked and sent again; a whole step must
// leave room for that.
inline constexpr int kTestUploadReplySeconds = 40;

}  // namespace tolvane::test

#pragma once
// How long a copy of a file may still reach the service after the transfer
// that sent it was abandoned: its process was killed, or the upload was
// cancelled or paused mid-way. The transfer's socket closes abortively
// (the kernel resets the connection instead of sending what is left in its
// buffer), so only bytes the service had already taken into its own buffers
// can still arrive; a slow service may need a while to read them and store
// the file. This window is the fallback of in_flight.h for a transfer whose
// pace was never measured: a row abandoned that way is not sent again before
// it has passed, and its duplicate check then finds such a late copy.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvane {

// A fixed allowance for the service's own queueing and storing, plus the
// bytes that can still be on their way (at most the body, and never more
// than network buffers hold) read at a slow service's pace.
inline constexpr std::chrono::seconds kLateCopyBaseWindow{10};
inline constexpr std::uint64_t kLateCopyBufferedBytesLimit = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kLateCopySlowestReadRate = 64ull * 1024;  // bytes per second

// The window for a body of `bodyBytes`; the longest one when the size is
// not known.
std::chrono::seconds lateCopyWindow(std::optional<std::uint64_t> bodyBytes);
// The longest window of any body.
std::chrono::seconds longestLateCopyWindow();

}  // namespace tolvane

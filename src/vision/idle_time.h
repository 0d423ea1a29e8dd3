#pragma once
// How long what analysis and thumbnails hold (the engines, the picture
// workers) is kept without use before it goes: long enough that the photos
// of one upload, which come seconds apart, keep it; short next to a day in
// the tray.

#include <chrono>

namespace tolvane::vision {

inline constexpr std::chrono::seconds kIdleReleaseTime{30};

}  // namespace tolvane::vision

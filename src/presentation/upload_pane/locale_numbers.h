#pragma once
// Counts and fractions written for people, in the user's locale (ICU's
// default locale, taken from the environment): 12345 as "12,345" in
// English, 0.42 as "42%".
//
// The formats are made once per thread and locale and kept: a gallery's bar
// writes its percentage after every upload, and making an ICU number
// format costs far more than formatting with it.

#include <cstdint>
#include <string>

namespace tolvane {

std::string localeCountText(std::int64_t count);
// A fraction of 1.0; values outside 0...1 (or not a number) are clamped.
std::string localePercentText(double fraction);

// How many number formats this process has made so far (tests and benches).
std::uint64_t countNumberFormatsMade();

}  // namespace tolvane

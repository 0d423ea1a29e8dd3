#pragma once
// The wait sheet's subtitle rotation: the refresh's alternate titles (plain
// English, never translated) and the pick of the next one, uniformly at
// random and never the text already shown. The first rotation comes 5 s
// after the sheet is made plus one interval, then one every 3 s.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

namespace WaitTitles {
inline constexpr std::chrono::seconds startDelay{5};
inline constexpr std::chrono::seconds rotationInterval{3};

// The 22 texts shown while the account is refreshed.
const std::vector<std::string>& refreshAlternateTitles();

// A uniform index below `count` (count > 0).
using RandomIndex = std::function<std::size_t(std::size_t count)>;
// The system's random source, without modulo bias.
std::size_t secureRandomIndex(std::size_t count);

// The next subtitle: nothing for an empty list; otherwise a text different
// from `current` when the list holds one (a list whose texts all equal
// `current` gives that text back instead of looping for ever).
std::optional<std::string> nextAlternateTitle(const std::vector<std::string>& titles,
                                              const std::optional<std::string>& current,
                                              const RandomIndex& random = secureRandomIndex);
}  // namespace WaitTitles

}  // namespace tolvane

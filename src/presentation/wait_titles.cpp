/*
 * Holds the fixed list of refresh subtitles and picks the next one. secureRandomIndex draws an
 * unbiased index from the kernel, and nextAlternateTitle draws among the titles that differ from
 * the one shown.
 */
#include "presentation/wait_titles.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace tolvane::WaitTitles {

const std::vector<std::string>& refreshAlternateTitles() {
    static const std::vector<std::string> titles{
        "Developing negatives…", "Dialing in exposure…", "Adjusting the white balance…",
        "Exposing to the right…", "Lifting the shadows…", "Finding leading lines…",
        "Nailing the focus…", "Dragging the shutter…", "Loading film roll…",
        "Waiting for golden hour…", "Setting up the tripod…", "Swapping lenses…",
        "Breaking the rule of thirds…", "Adding negative space…", "Aligning horizon…",
        "Metering light…", "Framing the subject…", "Bracketing exposures…",
        "Cleaning the sensor…", "Hunting for reflections…", "Watching the histogram…",
        "Locking exposure…"};
    return titles;
}

std::size_t secureRandomIndex(std::size_t count) {
    // Rejection sampling over 64-bit kernel random words.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % count;
    for (;;) {
        std::uint64_t word = 0;
        if (getrandom(&word, sizeof word, 0) != sizeof word) {
            // A failed or short read falls back to a per-thread generator, seeded once from
            // random_device.
            static thread_local std::mt19937_64 fallback{std::random_device{}()};
            word = fallback();
        }
        if (word < limit) return static_cast<std::size_t>(word % count);
    }
}

std::optional<std::string> nextAlternateTitle(const std::vector<std::string>& titles,
                                              const std::optional<std::string>& current, const RandomIndex& random) {
    if (titles.empty()) return std::nullopt;
    // Example: titles A, B and C with current B leave A and C, and a random value of 1 gives C. A
    // title listed twice is drawn twice as often.
    std::vector<const std::string*> others;
    for (const auto& title : titles) {
        if (!current || title != *current) others.push_back(&title);
    }
    if (others.empty()) return titles.front();
    // Picking among the others is the same distribution as "pick again until
    // it differs", without an unbounded loop.
    return *others[random(others.size()) % others.size()];
}

}  // namespace tolvane::WaitTitles

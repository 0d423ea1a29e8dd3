/*
 * Checks allocatorTuningFor, which takes three optional C strings (map, trim, tunables) and
 * returns two flags. The first flag turns false when map is given, even as an empty string, or
 * when the tunables list names glibc.malloc.mmap_threshold as a whole name. The second flag does
 * the same for trim and glibc.malloc.trim_threshold.
 */
#include "platform/allocator_tuning.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(AllocatorTuning, TheHostsOwnSettingIsLeftAlone) {
    struct Case {
        const char* map;
        const char* trim;
        const char* tunables;
        AllocatorTuning expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {true, true}},
        {"65536", nullptr, nullptr, {false, true}},
        {nullptr, "0", nullptr, {true, false}},
        {"", "", nullptr, {false, false}},  // set, even if empty
        {nullptr, nullptr, "glibc.malloc.mmap_threshold=65536", {false, true}},
        {nullptr, nullptr, "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=0", {true, false}},
        {nullptr, nullptr, "glibc.malloc.arena_max=2", {true, true}},
        // Only whole names count.
        {nullptr, nullptr, "glibc.malloc.mmap_threshold_x=1:xglibc.malloc.trim_threshold=1", {true, true}},
    };
    for (const auto& c : cases) {
        // A null pointer stands for an unset value; the failure message prints it as a dash, so a
        // null and an empty string can be told apart.
        EXPECT_EQ(allocatorTuningFor(c.map, c.trim, c.tunables), c.expected)
            << (c.map ? c.map : "-") << " " << (c.trim ? c.trim : "-") << " " << (c.tunables ? c.tunables : "-");
    }
}

}  // namespace
}  // namespace tolvane

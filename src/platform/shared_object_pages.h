#pragma once
// The code and read-only data of shared objects a burst of work loaded:
// once that work is idle, their pages still count in this process's
// resident memory (tens of megabytes for an image-analysis stack), though
// nothing touches them until the next burst. The dynamic linker cannot
// unload such libraries (unique symbols keep them), but their clean pages
// can be let go: the kernel takes them out of this process's page tables
// and the next use maps them again from the page cache, or reads them from
// the file if the system has evicted them meanwhile.
//
// Only mappings that hold nothing of this process's own are touched: the
// objects' segments the linker mapped read-only, file-backed, with no page
// copied on write (an `Anonymous: 0 kB` mapping in /proc/self/smaps). Data,
// relocated tables, the heap and the stacks are never touched.

#include <cstdint>
#include <set>
#include <string>

namespace tolvane {

// The names of the shared objects loaded now, as the dynamic linker knows
// them (dl_iterate_phdr; the executable itself, which has no name, left out).
std::set<std::string> loadedSharedObjects();

struct ReleasedPages {
    std::uint64_t mappings = 0;  // mappings let go
    std::uint64_t bytes = 0;     // their resident size before
};

// Lets go of the resident clean pages of the read-only segments of
// `objects` (names as loadedSharedObjects() gives them). What the kernel
// refuses is left as it is: this only ever lowers the resident size.
ReleasedPages releaseReadOnlyPagesOf(const std::set<std::string>& objects);

}  // namespace tolvane

#include "platform/shared_object_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// One mapping of /proc/self/smaps with the figures read here.
struct Mapping {
    Range range;
    bool writable = true;
    bool fileBacked = false;
    std::uint64_t residentKiB = 0;
    std::uint64_t anonymousKiB = 1;  // until read: never let go unseen
};

std::uintptr_t pageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The page ranges of the read-only loadable segments of `objects`.
std::vector<Range> readOnlySegmentsOf(const std::set<std::string>& objects) {
    struct Search {
        const std::set<std::string>* objects;
        std::vector<Range> ranges;
    } search{&objects, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& search = *static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || !search.objects->contains(info->dlpi_name)) return 0;
            const std::uintptr_t page = pageSize();
            for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[index];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || segment.p_memsz == 0) continue;
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                search.ranges.push_back({start & ~(page - 1), (start + segment.p_memsz + page - 1) & ~(page - 1)});
            }
            return 0;
        },
        &search);
    return std::move(search.ranges);
}

bool parseHex(std::string_view text, std::uintptr_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// "start-end perms offset dev inode [path]": the mapping it opens, or none
// when the line is a figure of the mapping before.
std::optional<Mapping> mappingHeader(std::string_view line) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return std::nullopt;
    Mapping mapping;
    if (!parseHex(line.substr(0, dash), mapping.range.begin) ||
        !parseHex(line.substr(dash + 1, space - dash - 1), mapping.range.end)) {
        return std::nullopt;
    }
    const std::string_view perms = line.substr(space + 1, 4);
    mapping.writable = perms.size() < 4 || perms[1] == 'w';
    // The fifth field is the inode: zero for anonymous memory.
    std::string_view rest = line.substr(space + 1);
    for (int field = 0; field < 3; ++field) {
        const auto next = rest.find(' ');
        if (next == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(next + 1);
    }
    mapping.fileBacked = !rest.empty() && rest.substr(0, rest.find(' ')) != "0";
    return mapping;
}

// "Key:   N kB" of the current mapping.
void readFigure(std::string_view line, Mapping& mapping) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    std::uint64_t* target = key == "Rss" ? &mapping.residentKiB : key == "Anonymous" ? &mapping.anonymousKiB : nullptr;
    if (!target) return;
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    *target = error == std::errc() ? number : std::uint64_t{1};  // unreadable: kept as if in use
    (void)end;
}

bool within(const Range& inner, const std::vector<Range>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& outer) { return outer.begin <= inner.begin && inner.end <= outer.end; });
}

}  // namespace

std::set<std::string> loadedSharedObjects() {
    std::set<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            }
            return 0;
        },
        &names);
    return names;
}

ReleasedPages releaseReadOnlyPagesOf(const std::set<std::string>& objects) {
    ReleasedPages released;
    if (objects.empty()) return released;
    const std::vector<Range> segments = readOnlySegmentsOf(objects);
    if (segments.empty()) return released;

    // Chosen first, let go after the file is closed: the figures of a
    // mapping follow its header line.
    std::vector<Mapping> chosen;
    {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        std::optional<Mapping> current;
        const auto decide = [&] {
            if (current && !current->writable && current->fileBacked && current->anonymousKiB == 0 &&
                current->residentKiB > 0 && within(current->range, segments)) {
                chosen.push_back(*current);
            }
        };
        while (std::getline(smaps, line)) {
            if (auto header = mappingHeader(line)) {
                decide();
                current = header;
            } else if (current) {
                readFigure(line, *current);
            }
        }
        decide();
    }
    for (const Mapping& mapping : chosen) {
        // A private file mapping without copied pages: its pages are the
        // file's, mapped again from it on the next touch.
        if (::madvise(reinterpret_cast<void*>(mapping.range.begin), mapping.range.end - mapping.range.begin,
                      MADV_DONTNEED) == 0) {
            ++released.mappings;
            released.bytes += mapping.residentKiB * 1024;
        }
    }
    return released;
}

}  // namespace tolvane

/*
 * Sums the resident memory of a process and of every descendant, read from /proc. One scan of the
 * numeric /proc entries builds a map from each parent pid to its children. A depth-first walk from
 * the root then adds each process's resident size in MiB. A process that reads as zero is taken as
 * gone and skipped with its subtree.
 */
#include "process_tree_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::bench {
namespace {

// The parent of a process, from /proc/<pid>/stat (its name, in
// parentheses, may hold spaces: read after the last ')').
pid_t parentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = -1;
    // The first field after the name is the one-letter state, then the parent pid.
    rest >> state >> parent;
    return parent;
}

double residentMiB(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    if (!(file >> size >> resident)) return 0;
    // Second statm field is resident pages; e.g. 25,600 pages of 4,096 bytes gives 100 MiB.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

ProcessTreeMemory processTreeMemory(pid_t root) {
    // Keyed by parent, so equal_range yields every child of a pid.
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    // If /proc cannot be opened, the map stays empty and only the root itself is counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        children.emplace(parentOf(pid), pid);
    }
    ProcessTreeMemory total;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const double resident = residentMiB(pid);
        // Children of a skipped process are never pushed.
        if (resident <= 0) continue;  // gone meanwhile
        total.residentMiB += resident;
        ++total.processes;
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) pending.push_back(it->second);
    }
    return total;
}

}  // namespace tolvane::bench

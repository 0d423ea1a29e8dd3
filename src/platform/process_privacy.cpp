#include "platform/process_privacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tolvane {

std::map<std::string, std::string> takeFromEnvironment(const std::vector<std::string_view>& names) {
    std::map<std::string, std::string> taken;
    for (const std::string_view name : names) {
        const std::string key(name);
        // Every entry of that name (an environment may hold one twice);
        // getenv reads the first.
        std::vector<char*> entries;
        for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
            if (std::strncmp(*each, key.c_str(), key.size()) == 0 && (*each)[key.size()] == '=') entries.push_back(*each);
        }
        if (entries.empty()) continue;
        taken.emplace(key, entries.front() + key.size() + 1);
        ::unsetenv(key.c_str());
        // No longer in environ: their bytes are nobody's to read now.
        for (char* entry : entries) std::memset(entry, 0, std::strlen(entry));
    }
    return taken;
}

bool keepProcessFromOtherProcesses() {
    if (const char* allowed = std::getenv("TOLVANE_ALLOW_DEBUGGER"); allowed != nullptr && std::strcmp(allowed, "1") == 0) {
        return true;
    }
    // Not dumpable, a process still leaves a core where the system asks for
    // one of such processes too (fs.suid_dumpable 2, as a core handler such
    // as systemd-coredump sets it): with no core size, none is written.
    rlimit core{};
    bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0;
    core.rlim_cur = 0;
    noCore = noCore && ::setrlimit(RLIMIT_CORE, &core) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && noCore;
}

}  // namespace tolvane

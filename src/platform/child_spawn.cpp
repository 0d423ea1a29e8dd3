/*
 * Turns a ChildSpawnPlan into the file actions and attributes that posix_spawn takes, and turns
 * string vectors into the null-terminated char* arrays that exec takes. The constructor records
 * every action and attribute at once. The object must stay alive until the spawn call that reads
 * actions() and attributes() returns, and the destructor releases both.
 */
#include "platform/child_spawn.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>

namespace tolvane {

ChildSpawnSettings::ChildSpawnSettings(const ChildSpawnPlan& plan) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (!plan.keepStandardError) posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    int firstClosed = 3;
    for (const auto& [ours, at] : plan.handed) {
        posix_spawn_file_actions_adddup2(&actions_, ours, at);
        // firstClosed ends one past the highest child number handed, and never below 3. For
        // example, handed {{9,5},{7,3}} gives 6, so the child's descriptors from 6 up are closed.
        firstClosed = std::max(firstClosed, at + 1);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t none;
    sigemptyset(&none);
    // The sets on their own change nothing. The two flags set below make the spawn apply them.
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (plan.ownProcessGroup) {
        // A process group of 0 makes the child's own process id its group id.
        posix_spawnattr_setpgroup(&attributes_, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes_, flags);
}

ChildSpawnSettings::~ChildSpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
}

std::vector<char*> execArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    // exec's signature is older than const; it writes none of them.
    for (const auto& each : strings) array.push_back(const_cast<char*>(each.c_str()));
    array.push_back(nullptr);
    return array;
}

}  // namespace tolvane

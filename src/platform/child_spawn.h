#pragma once
// How a helper program of ours starts (a thumbnailer, a picture worker):
// /dev/null for its standard input and output (and standard error, unless
// kept for its complaints to reach our log), the descriptors it is meant to
// have at fixed numbers, no other open file of ours, every signal handled
// the default way and none blocked (whatever this thread blocks), and on
// request a process group of its own, so it can be killed with all it
// started.

#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

struct ChildSpawnPlan {
    bool keepStandardError = false;
    // {ours, at}: our descriptor `ours` is the child's `at` (3 and up).
    std::vector<std::pair<int, int>> handed;
    bool ownProcessGroup = false;
};

// The plan as posix_spawn takes it; lives until the spawn call returns.
class ChildSpawnSettings {
public:
    explicit ChildSpawnSettings(const ChildSpawnPlan& plan);
    ~ChildSpawnSettings();
    ChildSpawnSettings(const ChildSpawnSettings&) = delete;
    ChildSpawnSettings& operator=(const ChildSpawnSettings&) = delete;
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// `strings` as the null-terminated array exec takes (argv, envp); points
// into `strings`, which must outlive it.
std::vector<char*> execArray(const std::vector<std::string>& strings);

}  // namespace tolvane

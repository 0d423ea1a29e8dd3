#pragma once
// Watches a directory and everything below it over inotify and reports, on
// an executor of the caller's choosing, that something inside changed, that
// the directory itself was moved or renamed (with its new path), or that it
// went away.
//
// inotify watches one directory per watch, so every directory of the tree
// gets its own watch; directories that appear later are watched as they
// appear. When the kernel's event queue overflows, events were lost: the
// tree is walked again (new directories get watches) and a change is
// reported, so the owner rescans. The per-user watch limit
// (fs.inotify.max_user_watches) is reported once, with the limit, when it is
// reached; the directories watched so far stay watched.
//
// The parent directory is watched too (for renames only), so a rename of the
// watched directory within its parent is followed: the watches below it stay
// valid and the new path is reported. A move into another directory is
// reported as a removal, since inotify does not tell where the directory
// went (holding a descriptor on it would tell, but would also keep a
// removable volume from being unmounted).
//
// Destroying the watcher (or stop()) closes the inotify instance, which
// removes every watch at once; when it returns no callback is running (one
// that called stop() itself apart) and none starts afterwards.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/executor.h"

namespace tolvane {

struct DirectoryTreeWatcherEvents {
    // Something inside the tree was created, changed, removed or moved, or
    // events were lost and the tree must be read again. Bursts are coalesced:
    // at most one call is pending at a time.
    std::function<void()> changed;
    // The watched directory itself was renamed and now lives at this path.
    std::function<void(const std::filesystem::path&)> moved;
    // The watched directory was deleted, moved out of its parent directory,
    // or its file system was unmounted.
    std::function<void()> removed;
    // The per-user watch limit was reached; the argument is the limit when
    // it could be read. Reported once per watcher.
    std::function<void(std::optional<long>)> watchLimitReached;
};

class DirectoryTreeWatcher {
public:
    // Watches `root` (an existing directory). Fails with the error of opening
    // or watching the root itself; watches below it are added in the
    // background (waitUntilTreeWatched() tells when they are in place).
    static std::unique_ptr<DirectoryTreeWatcher> start(const std::filesystem::path& root, Executor& deliverTo,
                                                       DirectoryTreeWatcherEvents events, std::error_code& error);
    ~DirectoryTreeWatcher();
    DirectoryTreeWatcher(const DirectoryTreeWatcher&) = delete;
    DirectoryTreeWatcher& operator=(const DirectoryTreeWatcher&) = delete;

    // Removes every watch and ends the reader thread; idempotent.
    void stop();

    // The number of directories watched now.
    std::size_t watchCount() const;
    // The watched directory's current path.
    std::filesystem::path root() const;
    // Waits (real time, for other threads) until the initial walk has put a
    // watch on every directory of the tree.
    bool waitUntilTreeWatched(std::chrono::milliseconds timeout) const;

    struct State;

private:
    explicit DirectoryTreeWatcher(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The number of inotify watches held by this process right now (from
// /proc/self/fdinfo); tests and benchmarks check that watches are released.
std::size_t inotifyWatchCountOfProcess();

// The per-user inotify watch limit, when it can be read.
std::optional<long> inotifyWatchLimit();

}  // namespace tolvane

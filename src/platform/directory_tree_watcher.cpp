/*
 * Watches a directory tree over inotify. A shared State holds the descriptors, the map from watch
 * descriptor to path, and the callbacks. start() watches the root and its parent synchronously,
 * then starts a reader thread. That thread walks the tree to add watches, then polls the inotify
 * descriptor and an eventfd. It translates each batch of events into coalesced change, move,
 * removal or watch-limit reports, which it posts to the caller's executor. stop() marks the state
 * stopped, signals the eventfd, joins the reader and closes both descriptors; the destructor calls
 * it.
 */
#include "platform/directory_tree_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvane {

namespace {

// IN_ONLYDIR makes a watch fail on anything but a directory, and IN_DONT_FOLLOW keeps it from
// following a symlink. IN_EXCL_UNLINK stops events for children already unlinked.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Matches whole path components only. "/a/b" is under "/a" but "/ab" is not, and every absolute
// path is under "/".
bool isUnder(const std::string& path, const std::string& dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir.back() == '/' || path[dir.size()] == '/'));
}

std::string joinPath(const std::string& dir, const char* name) {
    std::string result = dir;
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}

}  // namespace

struct DirectoryTreeWatcher::State : std::enable_shared_from_this<DirectoryTreeWatcher::State> {
    Executor& target;
    int inotifyFd = -1;
    int stopFd = -1;
    // The parent directory's watch tells where a rename takes the root.
    int parentWd = -1;
    // Cookie of the parent's move-from event that named the root, or 0 when none is waiting for
    // its move-to.
    std::uint32_t pendingRootMoveCookie = 0;  // reader thread only

    mutable std::mutex mutex;  // paths, rootPath, rootWd, treeWatched
    mutable std::condition_variable treeWatchedChanged;
    std::unordered_map<int, std::string> paths;
    std::string rootPath;
    int rootWd = -1;
    bool treeWatched = false;

    std::mutex deliverMutex;  // events, stopped
    // Held while a callback runs, so stop() from another thread returns only
    // once no callback is running; the delivering thread may stop the
    // watcher from inside a callback.
    std::recursive_mutex invokeMutex;
    DirectoryTreeWatcherEvents events;
    bool stopped = false;

    // True from the moment a change report is queued until its callback starts. This is what keeps
    // at most one report pending.
    std::atomic<bool> changePending{false};
    bool limitReported = false;  // reader thread only
    bool rootGone = false;       // reader thread only
    std::thread reader;

    explicit State(Executor& t) : target(t) {}

    void run();
    void addTree(const std::string& top);
    void removeSubtree(const std::string& dir);
    bool handle(const inotify_event& event, bool& changed);
    void rebaseRoot(const std::string& newRoot);
    void handleParentEvent(const inotify_event& event);
    void reportRootGone();

    template <typename Call>
    void deliver(Call call) {
        // The posted call holds only a weak reference. A call that runs after the State has been
        // freed does nothing.
        std::weak_ptr<State> weak = shared_from_this();
        target.async([weak, call = std::move(call)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            // Taken before the stopped check, and in the same order as stop() takes the mutexes,
            // so stop() waits for a callback that is running.
            std::lock_guard invoking(self->invokeMutex);
            DirectoryTreeWatcherEvents events;
            {
                std::lock_guard lock(self->deliverMutex);
                if (self->stopped) return;
                // The callbacks are copied, so they run outside deliverMutex, and a stop()
                // meanwhile does not clear them mid-call.
                events = self->events;
            }
            call(*self, events);
        });
    }

    void deliverChange() {
        // Only the first change of a burst posts a call. The flag is cleared before the callback
        // runs, so changes made during the callback post another.
        if (changePending.exchange(true)) return;
        deliver([](State& self, const DirectoryTreeWatcherEvents& events) {
            self.changePending = false;
            if (events.changed) events.changed();
        });
    }
};

std::unique_ptr<DirectoryTreeWatcher> DirectoryTreeWatcher::start(const std::filesystem::path& root,
                                                                  Executor& deliverTo,
                                                                  DirectoryTreeWatcherEvents events,
                                                                  std::error_code& error) {
    error.clear();
    auto state = std::make_shared<State>(deliverTo);
    state->events = std::move(events);
    state->rootPath = root.lexically_normal().string();
    // Drops a trailing slash but keeps "/". For example, "/data/photos/" becomes "/data/photos".
    if (state->rootPath.size() > 1 && state->rootPath.back() == '/') state->rootPath.pop_back();

    // Closes whatever was opened so far. Returning nullptr also drops the last reference to the
    // state.
    auto fail = [&](int code) {
        error = std::error_code(code, std::generic_category());
        if (state->inotifyFd >= 0) ::close(state->inotifyFd);
        if (state->stopFd >= 0) ::close(state->stopFd);
        return nullptr;
    };

    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotifyFd < 0) return fail(errno);
    state->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stopFd < 0) return fail(errno);
    // The root is watched here, on the caller's thread, so a failure to watch it reaches the
    // caller through `error`.
    state->rootWd = ::inotify_add_watch(state->inotifyFd, state->rootPath.c_str(), kWatchMask);
    if (state->rootWd < 0) return fail(errno);
    state->paths[state->rootWd] = state->rootPath;
    const std::string parent = std::filesystem::path(state->rootPath).parent_path().string();
    // A root of "/" has itself as parent, and a single relative name has an empty parent; both get
    // no parent watch.
    if (!parent.empty() && parent != state->rootPath) {
        // Not fatal: without it a rename of the root reads as its removal.
        state->parentWd = ::inotify_add_watch(state->inotifyFd, parent.c_str(),
                                              IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
    }

    // The thread gets a raw pointer. The State lives at least until stop(), which the destructor
    // calls, has joined it.
    state->reader = std::thread([raw = state.get()] { raw->run(); });
    return std::unique_ptr<DirectoryTreeWatcher>(new DirectoryTreeWatcher(std::move(state)));
}

DirectoryTreeWatcher::DirectoryTreeWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

DirectoryTreeWatcher::~DirectoryTreeWatcher() { stop(); }

void DirectoryTreeWatcher::stop() {
    {
        // The recursive mutex lets a callback on the delivering thread call stop() while it holds
        // this lock.
        std::lock_guard invoking(state_->invokeMutex);
        std::lock_guard lock(state_->deliverMutex);
        if (state_->stopped) return;
        state_->stopped = true;
        // Clearing the callbacks releases whatever they capture, and stops any later posted call
        // from finding one to run.
        state_->events = {};
    }
    const std::uint64_t one = 1;
    // The eventfd becoming readable wakes the reader's poll, which then returns.
    [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    if (state_->reader.joinable()) state_->reader.join();
    // Closing the instance removes every watch of it.
    ::close(state_->inotifyFd);
    ::close(state_->stopFd);
    std::lock_guard lock(state_->mutex);
    state_->paths.clear();
}

std::size_t DirectoryTreeWatcher::watchCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->paths.size();
}

std::filesystem::path DirectoryTreeWatcher::root() const {
    std::lock_guard lock(state_->mutex);
    return state_->rootPath;
}

// The wait ends on treeWatched turning true or on the timeout. The return value says which.
bool DirectoryTreeWatcher::waitUntilTreeWatched(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->treeWatchedChanged.wait_for(lock, timeout, [&] { return state_->treeWatched; });
}

void DirectoryTreeWatcher::State::run() {
    std::string top;
    {
        std::lock_guard lock(mutex);
        top = rootPath;
    }
    // The initial walk runs on the reader thread. Events from watches added during the walk wait
    // in the kernel queue until the loop reads them.
    addTree(top);
    {
        std::lock_guard lock(mutex);
        treeWatched = true;
    }
    treeWatchedChanged.notify_all();

    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping takes priority over any inotify events still queued.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        // The descriptor is non-blocking, so a read with nothing left returns -1 and the loop
        // polls again.
        const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        if (length <= 0) continue;
        bool changed = false;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(*event, changed);
            // Each record is the fixed header followed by len bytes of name, padding included.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // Every event of one read is folded into at most one change report.
        if (changed) deliverChange();
    }
}

bool DirectoryTreeWatcher::State::handle(const inotify_event& event, bool& changed) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: watch whatever directories appeared meanwhile and
        // let the owner read the whole tree again.
        std::string top;
        {
            std::lock_guard lock(mutex);
            top = rootPath;
        }
        if (!rootGone) addTree(top);
        changed = true;
        return true;
    }
    if (event.wd == parentWd) {
        handleParentEvent(event);
        return true;
    }
    std::string dir;
    bool isRoot = false;
    {
        std::lock_guard lock(mutex);
        auto found = paths.find(event.wd);
        if (found == paths.end()) return false;
        dir = found->second;
        isRoot = event.wd == rootWd;
        // IN_IGNORED means the kernel dropped the watch, so its path goes from the map too.
        if (event.mask & IN_IGNORED) paths.erase(found);
    }
    // For a directory below the root, the event in its parent directory already marks the change.
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
        if (isRoot) reportRootGone();
        return true;
    }
    if (event.mask & IN_MOVE_SELF) {
        // The parent's watch reports renames; a root that left its parent
        // (its move-from was not followed by a move-to there) is gone from
        // where it was watched. Subdirectories are reported by their parent.
        if (isRoot && pendingRootMoveCookie != 0) {
            pendingRootMoveCookie = 0;
            reportRootGone();
        }
        return true;
    }
    if (event.len > 0) {
        const std::string child = joinPath(dir, event.name);
        if (event.mask & IN_ISDIR) {
            // A directory created or moved in is walked with everything below it. One moved out
            // loses the watches on it and below it.
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) addTree(child);
            if (event.mask & IN_MOVED_FROM) removeSubtree(child);
        }
    }
    changed = true;
    return true;
}

void DirectoryTreeWatcher::State::handleParentEvent(const inotify_event& event) {
    // Only directory entries are handled. Renames of files in the parent are ignored.
    if (event.len == 0 || (event.mask & IN_ISDIR) == 0) return;
    std::string rootName;
    std::string parent;
    {
        std::lock_guard lock(mutex);
        const std::filesystem::path root(rootPath);
        rootName = root.filename().string();
        parent = root.parent_path().string();
    }
    // For example, renaming /data/photos to /data/pics gives a move-from "photos" and a move-to
    // "pics" with the same cookie, and the root becomes /data/pics.
    if ((event.mask & IN_MOVED_FROM) && rootName == event.name) {
        pendingRootMoveCookie = event.cookie;
    } else if ((event.mask & IN_MOVED_TO) && pendingRootMoveCookie != 0 && event.cookie == pendingRootMoveCookie) {
        pendingRootMoveCookie = 0;
        const std::string newRoot = joinPath(parent, event.name);
        rebaseRoot(newRoot);
        deliver([path = newRoot](State&, const DirectoryTreeWatcherEvents& events) {
            if (events.moved) events.moved(path);
        });
    }
}

void DirectoryTreeWatcher::State::reportRootGone() {
    // The removal is reported at most once per watcher, even when several events announce it.
    if (rootGone) return;
    rootGone = true;
    deliver([](State&, const DirectoryTreeWatcherEvents& events) {
        if (events.removed) events.removed();
    });
}

void DirectoryTreeWatcher::State::addTree(const std::string& top) {
    // The walk is depth-first with an explicit stack, so deep trees do not deepen the call stack.
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        const int wd = ::inotify_add_watch(inotifyFd, dir.c_str(), kWatchMask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                if (!limitReported) {
                    limitReported = true;
                    deliver([limit = inotifyWatchLimit()](State&, const DirectoryTreeWatcherEvents& events) {
                        if (events.watchLimitReached) events.watchLimitReached(limit);
                    });
                }
                // Returning here leaves every directory still on the stack unwatched.
                return;  // every further watch would fail the same way
            }
            continue;  // vanished meanwhile, not a directory, or unreadable
        }
        {
            std::lock_guard lock(mutex);
            paths[wd] = dir;
        }
        // The watch is added before the listing. A subdirectory created during the listing is
        // either listed or reported as created by the new watch.
        DIR* stream = ::opendir(dir.c_str());
        if (stream == nullptr) continue;
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            bool isDirectory = entry->d_type == DT_DIR;
            // Some file systems leave d_type unknown. fstatat without following links keeps
            // symlinked directories out of the walk.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isDirectory = ::fstatat(::dirfd(stream), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(info.st_mode);
            }
            if (isDirectory) pending.push_back(joinPath(dir, name));
        }
        ::closedir(stream);
    }
}

void DirectoryTreeWatcher::State::removeSubtree(const std::string& dir) {
    std::vector<int> gone;
    {
        std::lock_guard lock(mutex);
        for (auto it = paths.begin(); it != paths.end();) {
            // The root is never removed here, even when its path falls under `dir`.
            if (it->first != rootWd && isUnder(it->second, dir)) {
                gone.push_back(it->first);
                it = paths.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Watches are removed outside the mutex. The IN_IGNORED events this causes later find no entry
    // in the map.
    for (int wd : gone) ::inotify_rm_watch(inotifyFd, wd);
}

void DirectoryTreeWatcher::State::rebaseRoot(const std::string& newRoot) {
    std::lock_guard lock(mutex);
    const std::string oldRoot = rootPath;
    for (auto& [wd, path] : paths) {
        // Replaces the old root prefix on every watched path. For example, /data/photos/2020
        // becomes /data/pics/2020.
        if (isUnder(path, oldRoot)) path = newRoot + path.substr(oldRoot.size());
    }
    rootPath = newRoot;
}

std::size_t inotifyWatchCountOfProcess() {
    std::size_t count = 0;
    std::error_code error;
    // On error the iterator is constructed as the end iterator, and the count stays 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // fdinfo holds one "inotify wd:" line per watch for each inotify descriptor.
            if (line.rfind("inotify wd:", 0) == 0) ++count;
        }
    }
    return count;
}

std::optional<long> inotifyWatchLimit() {
    // The limit of this process's user namespace first: inside a container
    // it may be lower than the machine's.
    for (const char* file : {"/proc/sys/user/max_inotify_watches", "/proc/sys/fs/inotify/max_user_watches"}) {
        std::ifstream in(file);
        long limit = 0;
        // The first file that holds a readable number wins.
        if (in >> limit) return limit;
    }
    return std::nullopt;
}

}  // namespace tolvane

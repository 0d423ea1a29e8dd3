#pragma once
// One owner per store: the application and tolvane-upload each take an
// advisory lock (flock) on a file beside the store before they touch it,
// and hold it until they exit. The kernel lets the lock go with the
// process, so a crashed owner never leaves a store locked. The holder
// writes "<pid> <program>" into the file, so a second start can say who
// holds the store; those words are believed only while that process holds
// the lock (the kernel's lock table says so), never of a process that has
// ended, whose text a program that is not ours may find and keep.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane {

class OwnershipLock {
public:
    ~OwnershipLock();
    OwnershipLock(const OwnershipLock&) = delete;
    OwnershipLock& operator=(const OwnershipLock&) = delete;

    struct Attempt {
        std::unique_ptr<OwnershipLock> lock;  // set when this process owns the store now
        std::string holder;                   // otherwise, who does ("process 12 (tolvane)", "another program")
        long holderPid = 0;                   // its process, when its words could be believed
        std::string holderProgram;            // its program ("tolvane-upload"), likewise
        std::error_code error;                // or why the lock file could not be used
        std::string reason;                   // with `error`: the same in plain words ("is a link")
    };
    // Takes the lock without waiting. The file is made 0600 and never
    // followed through a link; an existing entry must be a regular file of
    // this user's own. Anything else (a link, a folder, another user's
    // file) is refused with `error` and `reason`: nobody owns the store
    // then, and the caller must not go on as if it did.
    static Attempt acquire(const std::filesystem::path& lockFile, std::string_view program);

    // "<store>.lock", beside the store.
    static std::filesystem::path lockFileFor(const std::filesystem::path& storeFile);

private:
    explicit OwnershipLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvane

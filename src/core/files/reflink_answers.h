#pragma once
// Whether reflink snapshots work between a file system and a snapshot
// folder, asked once per pair and then remembered for the process.
//
// On ext4 and the like every attempt fails the same way: asking again per
// upload would make a private folder, try the clone, remove the folder and
// open the file a second time, for nothing. The answer depends on the file
// systems alone (the source's device and the folder the snapshots go to),
// so the first attempt on a device decides for all files on it. A device
// whose clone succeeded keeps being tried, file by file.
//
// Threads: any; one mutex.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvane {

class ReflinkAnswers {
public:
    // The process's answers, shared by every TemporaryFileProvider.
    static ReflinkAnswers& shared();

    // What the first attempt from `sourceDevice` into `snapshotRoot` said;
    // none before any attempt.
    std::optional<bool> known(dev_t sourceDevice, const std::filesystem::path& snapshotRoot) const;
    void record(dev_t sourceDevice, const std::filesystem::path& snapshotRoot, bool canShareBlocks);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::pair<dev_t, std::filesystem::path>, bool> answers_;
};

}  // namespace tolvane

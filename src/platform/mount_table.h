#pragma once
// Mounted file systems, as the kernel lists them in /proc/self/mountinfo,
// and whether a folder on removable media is attached right now.
//
// Removable media mount under /media/<user>/<volume>,
// /run/media/<user>/<volume> or /mnt/<volume>. A folder below one of those
// volume directories is attached only while a file system is mounted exactly
// there (an empty mount-point directory left behind by an unmount does not
// count); every other folder lies on a fixed disk and counts as attached.
//
// The process-wide table is the kernel's unless a test installs another
// (setCurrentMountTable), as with the clock. MountMonitor posts
// mountedVolumesDidChangeNotification on the default notification centre,
// on the main queue, whenever the kernel's table changes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr const char* mountedVolumesDidChangeNotification = "tn_mountedVolumesDidChange";

struct MountEntry {
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The lines of a mountinfo text; malformed lines are skipped. Octal escapes
// of the kernel ("\040" for a space) are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);

class MountTable {
public:
    virtual ~MountTable() = default;
    virtual std::vector<MountEntry> mounts() const = 0;
};

// The kernel's table of this process's mount namespace.
class ProcMountTable final : public MountTable {
public:
    std::vector<MountEntry> mounts() const override;
};

// A table that holds what it is told (tests, and callers that already have
// a table in hand).
class StaticMountTable final : public MountTable {
public:
    explicit StaticMountTable(std::vector<MountEntry> entries = {}) : entries_(std::move(entries)) {}
    std::vector<MountEntry> mounts() const override;
    void setMounts(std::vector<MountEntry> entries);
    void addMount(const std::string& mountPoint);
    void removeMount(const std::string& mountPoint);

private:
    mutable std::mutex mutex_;
    std::vector<MountEntry> entries_;
};

MountTable& currentMountTable();
// Installs `table` (not owned; nullptr restores the kernel's table).
void setCurrentMountTable(MountTable* table);

// The user whose removable media are considered: the login name of the
// process's user, else $USER.
std::string removableMediaUser();

// The volume directory of a folder on removable media ("/media/ann/Card"
// for "/media/ann/Card/DCIM"), or none for a folder on a fixed disk.
std::optional<std::filesystem::path> removableVolumeDirectory(const std::filesystem::path& folder,
                                                              const std::string& user);

// False only for a folder on removable media whose volume directory is not a
// mount point of `table`; relative paths are never attached.
bool isFolderAttached(const std::filesystem::path& folder, const MountTable& table, const std::string& user);
bool isFolderAttached(const std::filesystem::path& folder);

// Watches /proc/self/mountinfo (the kernel flags it when a mount or unmount
// happens) on a thread of its own and posts mountedVolumesDidChangeNotification
// on the main queue for every change. Stops when destroyed.
class MountMonitor {
public:
    MountMonitor();
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;
    bool isRunning() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane

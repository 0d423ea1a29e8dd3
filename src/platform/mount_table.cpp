/*
 * Reads the kernel's mount list, or a table installed in its place, and decides whether a folder
 * on removable media is attached. parseMountInfo splits each mountinfo line on spaces and decodes
 * octal escapes; ProcMountTable feeds it the live file, while StaticMountTable holds entries under
 * a mutex. isFolderAttached maps a folder to its volume directory and compares whole path
 * components against each mount point of the current table. MountMonitor runs a thread that waits
 * on mountinfo and posts a notification on the main queue after each change, until its destructor
 * signals an eventfd and joins.
 */
#include "platform/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace tolvane {

namespace {

// Turns a backslash followed by three octal digits into one byte: "\040" gives 0*64 + 4*8 + 0 =
// 32, a space. A backslash without three digits after it is copied unchanged.
std::string decodeOctalEscapes(std::string_view field) {
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            result += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        result += field[i];
    }
    return result;
}

// Runs of spaces are skipped, so no empty fields result. The views point into `line`, which must
// outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && line[start] == ' ') ++start;
        if (start >= line.size()) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        result.push_back(line.substr(start, end - start));
        start = end;
    }
    return result;
}

MountTable*& installedTable() {
    // Not owned; nullptr means the kernel's table is used.
    static MountTable* table = nullptr;
    return table;
}

// Whole path components; "." and ".." are resolved lexically first.
std::vector<std::string> components(const std::filesystem::path& path) {
    // For example, "/mnt/x/../y" yields {"/", "mnt", "y"}.
    std::vector<std::string> result;
    for (const auto& part : path.lexically_normal()) {
        const std::string text = part.string();
        if (text.empty()) continue;  // the trailing "/" of a directory path
        result.push_back(text);
    }
    return result;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto parts = fields(text.substr(start, end - start));
        // On a last line without a newline, end + 1 passes the text's size and ends the loop.
        start = end + 1;
        // id, parent, major:minor, root, mount point, options, optional...,
        // "-", type, source, super options.
        if (parts.size() < 7) continue;
        // The optional fields vary in count, so the separator is searched for from index 6 on.
        // Type and source must follow it: the distance of at least 3 counts the "-" itself.
        auto separator = std::find(parts.begin() + 6, parts.end(), std::string_view("-"));
        if (separator == parts.end() || std::distance(separator, parts.end()) < 3) continue;
        MountEntry entry;
        entry.mountPoint = decodeOctalEscapes(parts[4]);
        entry.fileSystemType = decodeOctalEscapes(*(separator + 1));
        entry.source = decodeOctalEscapes(*(separator + 2));
        // Entries with an empty or relative mount point are dropped.
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> ProcMountTable::mounts() const {
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str());
}

std::vector<MountEntry> StaticMountTable::mounts() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void StaticMountTable::setMounts(std::vector<MountEntry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

void StaticMountTable::addMount(const std::string& mountPoint) {
    std::lock_guard lock(mutex_);
    // Only the mount point comes from the caller; type and source are fixed values.
    entries_.push_back({mountPoint, "vfat", "/dev/sdz1"});
}

void StaticMountTable::removeMount(const std::string& mountPoint) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const MountEntry& entry) { return entry.mountPoint == mountPoint; });
}

MountTable& currentMountTable() {
    // Used whenever no table is installed.
    static ProcMountTable kernelTable;
    MountTable* installed = installedTable();
    return installed ? *installed : kernelTable;
}

void setCurrentMountTable(MountTable* table) { installedTable() = table; }

std::string removableMediaUser() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_name != nullptr && result->pw_name[0] != '\0') {
        return result->pw_name;
    }
    // Reached when the lookup fails or gives an empty name. An unset $USER yields "", which rules
    // out the /media and /run/media cases.
    const char* user = std::getenv("USER");
    return user ? user : "";
}

std::optional<std::filesystem::path> removableVolumeDirectory(const std::filesystem::path& folder,
                                                              const std::string& user) {
    const auto parts = components(folder);
    // parts[0] is "/".
    if (parts.empty() || parts[0] != "/") return std::nullopt;
    std::size_t volumeDepth = 0;  // the number of components up to and including the volume
    // "/media/ann/Card/DCIM" gives {"/", "media", "ann", "Card", "DCIM"}, depth 4, volume
    // "/media/ann/Card"; "/mnt/usb/x" gives depth 3, volume "/mnt/usb".
    if (parts.size() >= 2 && parts[1] == "mnt") {
        volumeDepth = 3;
    } else if (!user.empty() && parts.size() >= 3 && parts[1] == "media" && parts[2] == user) {
        volumeDepth = 4;
    } else if (!user.empty() && parts.size() >= 4 && parts[1] == "run" && parts[2] == "media" && parts[3] == user) {
        volumeDepth = 5;
    } else {
        return std::nullopt;
    }
    // The removable-media directory itself (or /mnt) is no volume.
    if (parts.size() < volumeDepth) return std::nullopt;
    std::filesystem::path volume = "/";
    for (std::size_t i = 1; i < volumeDepth; ++i) volume /= parts[i];
    return volume;
}

bool isFolderAttached(const std::filesystem::path& folder, const MountTable& table, const std::string& user) {
    if (!folder.is_absolute()) return false;
    const auto volume = removableVolumeDirectory(folder, user);
    // A folder outside the removable-media roots counts as attached without consulting the table.
    if (!volume) return true;
    const auto volumeParts = components(*volume);
    for (const auto& entry : table.mounts()) {
        // Comparing components makes "/media/ann/Card/" match "/media/ann/Card", while
        // "/media/ann/Cards" does not.
        if (components(entry.mountPoint) == volumeParts) return true;
    }
    return false;
}

bool isFolderAttached(const std::filesystem::path& folder) {
    return isFolderAttached(folder, currentMountTable(), removableMediaUser());
}

struct MountMonitor::State {
    int mountInfoFd = -1;
    int stopFd = -1;
    std::thread thread;
};

MountMonitor::MountMonitor() : state_(std::make_unique<State>()) {
    state_->mountInfoFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If either descriptor fails, no thread starts; isRunning then reports false and the
    // destructor closes whichever one opened.
    if (state_->mountInfoFd < 0 || state_->stopFd < 0) return;
    // The thread captures the descriptors by value and never touches state_; the destructor joins
    // it before closing them.
    state_->thread = std::thread([fd = state_->mountInfoFd, stop = state_->stopFd] {
        char buffer[4096];
        for (;;) {
            // The kernel flags the file with POLLPRI|POLLERR after a change;
            // reading it to the end again arms the next report.
            ::lseek(fd, 0, SEEK_SET);
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            pollfd fds[2] = {{fd, POLLPRI, 0}, {stop, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the stop descriptor ends the thread, even if a mount change arrived at
            // the same time.
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLPRI | POLLERR)) {
                // The post runs on the main queue, not on this thread.
                mainQueue().async([] {
                    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
                });
            }
        }
    });
}

MountMonitor::~MountMonitor() {
    if (state_->stopFd >= 0) {
        // Adding 1 to the eventfd makes it readable, which wakes the thread's poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    }
    // Joining before closing keeps the thread from polling a closed descriptor.
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->mountInfoFd >= 0) ::close(state_->mountInfoFd);
    if (state_->stopFd >= 0) ::close(state_->stopFd);
}

bool MountMonitor::isRunning() const { return state_->thread.joinable(); }

}  // namespace tolvane

#include "autoupload/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstddef>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/string_helpers.h"
#include "platform/usable_processors.h"

namespace tolvane {

namespace {

struct Entry {
    std::string name;
    bool isDirectory;
};

// One open directory of the walk. The descriptor is kept only while its
// files may still be listed, so a very deep tree does not pile up
// descriptors.
struct Frame {
    std::string path;
    std::size_t components;  // of `path` relative to the watched folder's parent
    int fd = -1;
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::optional<std::size_t> statJob;  // where this directory's files wait for their status
};

// The files of one directory whose status is still to be read, by their
// place in the result.
struct StatJob {
    std::string directory;
    bool followLink = false;
    const std::string* resolvedRoot = nullptr;  // the watched folder with its links resolved
    std::vector<std::pair<std::size_t, std::string>> files;
};

std::error_code lastError() { return {errno, std::generic_category()}; }

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Reads the directory `name` of `parentFd` (or the path `frame.path` when
// there is no parent descriptor) straight through getdents64 into one
// buffer reused for the whole scan: no stream and its buffer per directory,
// no path resolution from the root for each one.
bool readDirectory(Frame& frame, int parentFd, const std::string& name, std::vector<char>& buffer,
                   std::error_code& error, bool keepDescriptor, bool followLink = false) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = parentFd >= 0 ? ::openat(parentFd, name.c_str(), flags) : ::open(frame.path.c_str(), flags);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    for (;;) {
        const long count = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (count < 0) {
            error = lastError();
            ::close(fd);
            return false;
        }
        if (count == 0) break;
        for (long offset = 0; offset < count;) {
            const auto* item = reinterpret_cast<const LinuxDirent64*>(buffer.data() + offset);
            offset += item->d_reclen;
            const char* entryName = item->d_name;
            if (entryName[0] == '.' && (entryName[1] == '\0' || (entryName[1] == '.' && entryName[2] == '\0'))) {
                continue;
            }
            bool isDirectory = item->d_type == DT_DIR;
            if (item->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(fd, entryName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                isDirectory = S_ISDIR(info.st_mode);
            }
            frame.entries.push_back({entryName, isDirectory});
        }
    }
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (keepDescriptor) {
        frame.fd = fd;
    } else {
        ::close(fd);
    }
    return true;
}

// The text after the last "." of a file name, as the upload limits classify
// by it.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    std::string result;
    result.reserve(dir.size() + 1 + name.size());
    result += dir;
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    return result;
}


// Whether `path` (a link) resolves to a place inside `root` (resolved):
// compared on whole components, so "/a/Trip 2/x" is not inside "/a/Trip".
bool resolvesInside(const std::string& path, const std::string& root) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string target(resolved);
    std::free(resolved);
    if (root == "/") return true;
    return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}

// Reads the status of one directory's files into their places: a file that
// is gone, or a link to anything but a file, keeps no date and is dropped.
// A link is followed only when it resolves inside the watched folder: an
// unpacked archive's "x.jpg -> ~/.ssh/id_rsa" must never be uploaded.
void runStatJob(const StatJob& job, std::vector<ScannedFile>& files, std::vector<char>& listed) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (job.followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(job.directory.c_str(), flags);
    if (fd < 0) return;
    for (const auto& [slot, name] : job.files) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            if (!job.resolvedRoot || !resolvesInside(files[slot].path, *job.resolvedRoot)) continue;
            if (::fstatat(fd, name.c_str(), &info, 0) != 0) continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        files[slot].modificationDate = WallTime(std::chrono::duration_cast<WallTime::duration>(since));
        listed[slot] = 1;
    }
    ::close(fd);
}

// Reading each file's status is most of a large scan's time and each read
// stands alone, so large scans spread the directories over a few threads.
// Every job writes only its own files' places.
void runStatJobs(const std::vector<StatJob>& jobs, std::vector<ScannedFile>& files, std::vector<char>& listed) {
    const unsigned threads = folderScanThreads(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index = next++; index < jobs.size(); index = next++) runStatJob(jobs[index], files, listed);
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the calling thread does the rest
        }
    }
    work();
    for (auto& helper : helpers) helper.join();
}
}  // namespace

unsigned folderScanThreads(std::size_t files) {
    constexpr std::size_t kFilesWorthThreads = 4096;
    constexpr unsigned kMostThreads = 4;
    return files < kFilesWorthThreads ? 1 : std::min(usableProcessorCount(), kMostThreads);
}

bool isIgnoredUnreadableItem(const std::string& name) {
    return name == ".Trashes" || name == ".Spotlight-V100" || name == "Photos Library.photoslibrary" ||
           name == "lost+found" || name.rfind(".Trash-", 0) == 0;
}

bool listsKind(FileType kind, bool uploadRaw) {
    return uploadRaw || (kind != FileType::raw && kind != FileType::sidecar);
}

FolderScanResult scanFolder(const std::filesystem::path& root, const FolderScanRules& rules) {
    FolderScanResult result;
    const std::size_t limit = rules.maxRelativeDirectoryComponents;

    // One classification per extension: the answer depends on nothing else.
    std::map<std::string, std::optional<FileType>> kinds;
    auto classify = [&](const std::string& name) -> std::optional<FileType> {
        const std::string extension = asciiLowercased(extensionOf(name));
        auto found = kinds.find(extension);
        if (found != kinds.end()) return found->second;
        std::optional<FileType> kind = rules.fileType ? rules.fileType(name) : std::nullopt;
        kinds.emplace(extension, kind);
        return kind;
    };
    auto listable = [&](const std::string& name, std::optional<FileType>& kind) {
        kind = classify(name);
        if (!kind) {
            // Compared without letter case: cameras write ".CR2" and ".NEF".
            if (!result.containsRawFiles && rules.knownRawExtensions.count(asciiLowercased(extensionOf(name)))) {
                result.containsRawFiles = true;
            }
            return false;
        }
        return listsKind(*kind, rules.uploadRaw);
    };

    // Links among the files may point only within the watched folder, itself
    // perhaps reached through a link; an unresolvable root lists no link.
    std::optional<std::string> resolvedRoot;
    if (char* resolved = ::realpath(root.c_str(), nullptr)) {
        resolvedRoot = resolved;
        std::free(resolved);
    }

    std::vector<char> buffer(64 * 1024);
    std::vector<Frame> stack;
    std::vector<StatJob> statJobs;
    {
        Frame top;
        top.path = root.lexically_normal().string();
        if (top.path.size() > 1 && top.path.back() == '/') top.path.pop_back();
        top.components = 1;
        std::error_code error;
        // The watched folder itself may be reached through a link.
        if (!readDirectory(top, -1, top.path, buffer, error, true, true)) {
            result.rootError = error;
            return result;
        }
        stack.push_back(std::move(top));
    }

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            if (frame.fd >= 0) ::close(frame.fd);
            stack.pop_back();
            continue;
        }
        // Moved out: the frame is not read again at this position, and a
        // push below may move the frames.
        const Entry entry = std::move(frame.entries[frame.next++]);
        const bool tooDeep = frame.components > limit;

        if (entry.isDirectory) {
            // Below the limit nothing more can be listed; go on only until
            // one too-deep file has been seen, for the warning.
            if (tooDeep && result.tooDeepFileCount > 0) continue;
            Frame child;
            child.path = join(frame.path, entry.name);
            child.components = frame.components + 1;
            std::error_code error;
            if (!readDirectory(child, frame.fd, entry.name, buffer, error, child.components <= limit)) {
                const bool vanished = error == std::errc::no_such_file_or_directory ||
                                      error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels;
                if (!vanished && !isIgnoredUnreadableItem(entry.name) && !result.firstItemError) {
                    result.firstItemError = std::make_pair(std::filesystem::path(child.path), error);
                }
                continue;
            }
            stack.push_back(std::move(child));
            continue;
        }

        std::optional<FileType> kind;
        if (!listable(entry.name, kind)) continue;
        if (tooDeep) {
            ++result.tooDeepFileCount;
            continue;
        }
        if (!frame.statJob) {
            frame.statJob = statJobs.size();
            statJobs.push_back({frame.path, frame.components == 1, resolvedRoot ? &*resolvedRoot : nullptr, {}});
        }
        statJobs[*frame.statJob].files.emplace_back(result.files.size(), entry.name);
        result.files.push_back({join(frame.path, entry.name), *kind, std::nullopt});
    }

    std::vector<char> listed(result.files.size(), 0);
    runStatJobs(statJobs, result.files, listed);
    std::size_t kept = 0;
    for (std::size_t index = 0; index < result.files.size(); ++index) {
        if (!listed[index]) continue;
        if (kept != index) result.files[kept] = std::move(result.files[index]);
        ++kept;
    }
    result.files.erase(result.files.begin() + static_cast<std::ptrdiff_t>(kept), result.files.end());
    return result;
}

}  // namespace tolvane

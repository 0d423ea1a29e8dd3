/*
 * Opens user files read-only and lets a process be handed one already open file. While a
 * HandedFile lives, openRegularFileForReading gives a duplicate of its descriptor for its one name
 * and refuses every other name. Otherwise it opens the path non-blocking, refuses anything but a
 * regular file, and clears O_NONBLOCK. The read helpers retry EINTR. requireUnchangedSince checks
 * identity and byte count after a read.
 */
#include "core/files/regular_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/files/file_content_error.h"

namespace tolvane {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// The self-move check matters: without it the descriptor would be closed and then taken back from
// itself as a closed number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

namespace {

// The process-wide state behind HandedFile: `active` tells whether one is handed, and `fd` is
// borrowed, never closed here.
struct Handed {
    std::mutex mutex;
    bool active = false;
    std::filesystem::path name;
    int fd = -1;
};

Handed& handed() {
    static auto* file = new Handed();  // read by any thread until the process ends
    return *file;
}

// The handed file's new descriptor when one is handed; nothing otherwise.
std::optional<UniqueFd> openHanded(const std::filesystem::path& file) {
    Handed& state = handed();
    std::lock_guard lock(state.mutex);
    if (!state.active) return std::nullopt;
    // While a file is handed, any other path fails with EACCES instead of being opened.
    if (file != state.name) throw std::system_error(EACCES, std::generic_category(), file.string());
    // The duplicate closes on its own but shares its file position with the handed descriptor,
    // hence the seek to 0 on every open and one reader at a time.
    UniqueFd fd(::fcntl(state.fd, F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    return fd;
}

}  // namespace

// A second constructor replaces the state, and the first destructor to run clears it for both, so
// holding one at a time is the caller's rule.
HandedFile::HandedFile(std::filesystem::path name, int fd) {
    Handed& state = handed();
    std::lock_guard lock(state.mutex);
    state.active = true;
    state.name = std::move(name);
    state.fd = fd;
}

HandedFile::~HandedFile() {
    Handed& state = handed();
    std::lock_guard lock(state.mutex);
    state.active = false;
    state.name.clear();
    state.fd = -1;
}

UniqueFd openRegularFileForReading(const std::filesystem::path& file) {
    if (auto handedFile = openHanded(file)) return std::move(*handedFile);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), file.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    // The check is made on the opened descriptor, so it concerns the very file that will be read,
    // not whatever the path names later.
    if (!S_ISREG(info.st_mode)) throw std::system_error(make_error_code(FileContentError::notRegularFile), file.string());
    // Regular files ignore O_NONBLOCK; clearing it keeps reads plainly blocking.
    int flags = ::fcntl(fd.get(), F_GETFL);
    // When F_GETFL fails the descriptor is returned still non-blocking, which a regular file
    // ignores.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void requireUnchangedSince(int fd, const FileIdentity& before, std::uint64_t bytesRead,
                           const std::filesystem::path& file) {
    FileIdentity now = fileIdentityOf(fd);
    // Even with an equal identity, a count short of the size throws: 100 bytes read of a 120-byte
    // file fails here.
    if (!(now == before) || bytesRead != now.size) {
        throw std::system_error(make_error_code(FileContentError::changedWhileReading), file.string());
    }
    requireUnchangedFile(before, file);
}

std::size_t readChunk(int fd, std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::read(fd, buffer, capacity);
        // A count of 0 is the end of the file; a short positive count is not and the caller must
        // read again.
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

std::size_t readChunkAt(int fd, std::uint8_t* buffer, std::size_t capacity, std::uint64_t offset) {
    for (;;) {
        // pread leaves the descriptor's position alone, so it can serve readers that share one
        // descriptor.
        ssize_t count = ::pread(fd, buffer, capacity, static_cast<off_t>(offset));
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

}  // namespace tolvane

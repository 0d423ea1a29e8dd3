/*
 * Copies a user's file into a new file created with mode 0600. It tries a reflink first, then
 * copy_file_range, then plain reads and writes. The source's identity is taken before and after
 * each attempt. When it changed, or the destination's size differs from the source's, both
 * descriptors are rewound, the destination is emptied and the copy is run again, up to three
 * attempts. Any exception after the destination exists unlinks it.
 */
#include "core/files/private_file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "core/files/file_content_error.h"
#include "core/files/regular_file_reader.h"

namespace tolvane {
namespace {

constexpr int copyAttempts = 3;
constexpr std::size_t copyChunkSize = 1024 * 1024;

// errno is read when the exception is built, so this must be called straight after the failing
// call, before anything else can change errno.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// write may take fewer bytes than asked, so the loop advances by what was written until `count`
// reaches zero; EINTR is retried, not thrown.
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("write");
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Reads from `from`'s current position and writes at `to`'s, so it carries on from wherever both
// descriptors stand; readChunk returning 0 marks the end.
void copyByReading(int from, int to) {
    std::vector<std::uint8_t> buffer(copyChunkSize);
    for (;;) {
        std::size_t count = readChunk(from, buffer.data(), buffer.size());
        if (count == 0) return;
        writeAll(to, buffer.data(), count);
    }
}

// Copies the whole content from the current offsets; falls back to plain
// reads and writes where the kernel or the file systems refuse.
void copyContent(int from, int to) {
    bool copiedAny = false;
    for (;;) {
        // With null offsets the kernel uses and advances both descriptors' positions, which is why
        // a retry in copyFilePrivately must rewind them.
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, copyChunkSize, 0);
        if (copied == 0) return;
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR) continue;
        bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        // An "unsupported" error is only fallen back from before the first byte was copied; once
        // some bytes went through copy_file_range, any error is thrown.
        if (!unsupported || copiedAny) throwErrno("copy_file_range");
        copyByReading(from, to);
        return;
    }
}

void copyOnce(int from, int to) {
    // FICLONE works on whole files and ignores the descriptors' positions; any failure, for
    // whatever reason, falls through to copying content.
    if (::ioctl(to, FICLONE, from) == 0) return;  // a reflink: one consistent version at once
    copyContent(from, to);
}

void rewind(int fd, const char* what) {
    if (::lseek(fd, 0, SEEK_SET) != 0) throwErrno(what);
}

}  // namespace

void copyFilePrivately(const std::filesystem::path& source, const std::filesystem::path& destination) {
    UniqueFd from = openRegularFileForReading(source);
    UniqueFd to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // This throw comes before the try, so a file already at `destination` (EEXIST from O_EXCL) is
    // neither overwritten nor unlinked.
    if (to.get() < 0) throw std::system_error(errno, std::generic_category(), destination.string());

    try {
        for (int attempt = 1;; ++attempt) {
            FileIdentity before = fileIdentityOf(from.get());
            copyOnce(from.get(), to.get());
            FileIdentity after = fileIdentityOf(from.get());
            // The copy is kept only when the source's identity held across it and the
            // destination's size equals the source's. For example, a source grown from 10 to 12
            // MiB mid-copy fails the identity check.
            if (after == before && fileIdentityOf(to.get()).size == after.size) return;
            if (attempt == copyAttempts) {
                throw std::system_error(make_error_code(FileContentError::changedWhileReading), source.string());
            }
            // Rewinding both and truncating the destination makes the next attempt start from an
            // empty file at offset 0.
            rewind(from.get(), "lseek");
            rewind(to.get(), "lseek");
            if (::ftruncate(to.get(), 0) != 0) throwErrno("ftruncate");
        }
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
}

}  // namespace tolvane

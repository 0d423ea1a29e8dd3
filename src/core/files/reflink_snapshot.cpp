/*
 * Clones a user's file into a new 0600 file with FICLONE and compares the source's identity before
 * and after each clone. A change clones again, and a third changed attempt throws
 * changedWhileReading. The errors that mean "no shared blocks" remove the destination and return
 * false. Any other failure removes it and rethrows.
 */
#include "core/files/reflink_snapshot.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files/file_content_error.h"
#include "core/files/file_identity.h"
#include "core/files/regular_file_reader.h"

namespace tolvane {
namespace {

constexpr int cloneAttempts = 3;

// The errors with which the kernel says "these files cannot share blocks".
bool meansNoReflink(int error) {
    // ENOTTY is how an ioctl the file's driver does not know fails; all of these are treated as a
    // property of the file systems, not of this file.
    return error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EINVAL || error == ENOTTY ||
           error == ENOSYS;
}

}  // namespace

bool makeReflinkSnapshot(const std::filesystem::path& source, const std::filesystem::path& destination) {
    UniqueFd from = openRegularFileForReading(source);
    UniqueFd to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (to.get() < 0) throw std::system_error(errno, std::generic_category(), destination.string());
    try {
        for (int attempt = 1;; ++attempt) {
            FileIdentity before = fileIdentityOf(from.get());
            // A later attempt clones again into the same destination descriptor.
            if (::ioctl(to.get(), FICLONE, from.get()) != 0) {
                int error = errno;
                if (meansNoReflink(error)) {
                    ::unlink(destination.c_str());
                    return false;
                }
                throw std::system_error(error, std::generic_category(), "FICLONE");
            }
            // The clone is one version when nothing wrote to the file around it.
            if (fileIdentityOf(from.get()) == before) return true;
            if (attempt == cloneAttempts) {
                throw std::system_error(make_error_code(FileContentError::changedWhileReading), source.string());
            }
        }
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
}

}  // namespace tolvane

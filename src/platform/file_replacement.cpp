/*
 * Writes new content for a file into a hidden temporary file beside it, made by mkostemp, then on
 * commit syncs it, closes it and renames it over the target. failure_ records the first error and
 * blocks every later write and commit; after a successful commit it is set anyway, so a second
 * commit fails.
 */
#include "platform/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolvane {

FileReplacement::FileReplacement(std::filesystem::path target) : target_(std::move(target)) {}

FileReplacement::~FileReplacement() { discard(); }

std::error_code FileReplacement::open() {
    if (fd_ >= 0) return {};
    if (target_.filename().empty()) return failure_ = std::make_error_code(std::errc::is_a_directory);
    // For "/d/cfg.json" the pattern is "/d/.cfg.json.XXXXXX"; mkostemp replaces the six X's in
    // place, so pattern then holds the real name.
    std::string pattern = (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return failure_ = std::error_code(errno, std::generic_category());
    fd_ = fd;
    temporary_ = std::move(pattern);
    return {};
}

std::error_code FileReplacement::write(const char* data, std::size_t size) {
    if (failure_) return failure_;
    if (fd_ < 0) return failure_ = std::make_error_code(std::errc::bad_file_descriptor);
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return failure_ = std::error_code(errno, std::generic_category());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code FileReplacement::commit() {
    if (!failure_ && fd_ < 0) failure_ = std::make_error_code(std::errc::bad_file_descriptor);
    if (!failure_ && ::fsync(fd_) != 0) failure_ = std::error_code(errno, std::generic_category());
    // Close runs even after an earlier failure so the descriptor is not left open; its error only
    // counts when nothing failed before.
    if (fd_ >= 0 && ::close(fd_) != 0 && !failure_) failure_ = std::error_code(errno, std::generic_category());
    fd_ = -1;
    // Both names are in the same folder, so rename replaces the target in one step.
    if (!failure_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        failure_ = std::error_code(errno, std::generic_category());
    }
    if (failure_) {
        discard();
        return failure_;
    }
    temporary_.clear();  // it is the target now
    failure_ = std::make_error_code(std::errc::operation_not_permitted);  // once only
    return {};
}

void FileReplacement::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace tolvane

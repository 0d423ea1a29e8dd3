#pragma once
// The fuzzer's bytes as a file the readers open by path: a memory file
// (memfd) named through /proc/self/fd, so no disk is touched per input.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvane::fuzz {

class InputFile {
public:
    InputFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        std::size_t written = 0;
        while (written < size) {
            const ssize_t count = ::write(fd_, data + written, size - written);
            if (count <= 0) std::abort();
            written += static_cast<std::size_t>(count);
        }
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace tolvane::fuzz

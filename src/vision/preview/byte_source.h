#pragma once
// Where a streamed decoder (PNG, TIFF, GIF) reads its file from: the open
// file itself, so a picture of hundreds of megabytes is never held whole,
// or bytes already in memory. Internal to the preview target.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::vision::preview {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `count` bytes at the position, which moves past them; fewer at
    // the end, 0 there or on a read error.
    virtual std::size_t read(void* into, std::size_t count) = 0;
    // Moves the position; false beyond the end.
    virtual bool seek(std::uint64_t offset) = 0;
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(void* into, std::size_t count) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t position() const override { return at_; }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::string_view bytes_;
    std::uint64_t at_ = 0;
};

// Over a descriptor the caller keeps open, read with pread so the position
// is this object's own; `size` as fstat gave it when opened.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::size_t read(void* into, std::size_t count) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t position() const override { return at_; }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

}  // namespace tolvane::vision::preview

#pragma once
// Pixel memory that the analysis's decode hands back and takes again: an
// OpenCV allocator that keeps freed buffers for the next picture instead of
// giving them to the C library. A 12-megapixel photo is decoded into 9 MB,
// scaled into 6 MB and turned into 6 MB more; blocks that large are mapped
// fresh by the C library each time, and faulting in and zeroing their pages
// cost about a third of the decode. A kept buffer is faulted in already.
//
// Any thread may free a buffer (the engines drop the image wherever they
// finish); a lock keeps the list. Only buffers of a megabyte or more are
// kept, up to `keptBytesLimit` in all (the oldest go first), so an idle
// program holds a few pictures' worth at most, and none once released.

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

namespace tolvane::vision {

class PixelBufferPool final : public cv::MatAllocator {
public:
    explicit PixelBufferPool(std::size_t keptBytesLimit);
    ~PixelBufferPool() override;
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usageFlags) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag accessFlags, cv::UMatUsageFlags usageFlags) const override;
    void deallocate(cv::UMatData* data) const override;

    struct Counts {
        std::size_t fresh = 0;    // buffers taken from the C library
        std::size_t reused = 0;   // buffers given again
        std::size_t keptBytes = 0;
    };
    Counts counts() const;
    // Frees every kept buffer (those lent stay lent): the program is idle.
    void releaseKept();
    // Whether a buffer is lent now.
    bool lends() const;

    static constexpr std::size_t smallestKeptBytes = 1 << 20;

private:
    struct Buffer {
        void* data = nullptr;
        std::size_t capacity = 0;
    };
    Buffer take(std::size_t bytes) const;

    std::size_t keptBytesLimit_;
    mutable std::mutex mutex_;
    mutable std::vector<Buffer> kept_;
    mutable std::unordered_map<void*, std::size_t> capacityOf_;  // buffers lent, by their start
    mutable Counts counts_;
};

// The process's pool for the analysis's pictures: a few photos' worth. Never
// destroyed, so an image freed late in the program's exit still finds it.
PixelBufferPool& analysisPixelPool();
// Frees the analysis pool's kept buffers, when it was made.
void releaseAnalysisPixelPool();

}  // namespace tolvane::vision

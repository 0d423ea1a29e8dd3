#pragma once
// What the picture worker does with one request: the shared decoder
// (image_preview.h) writing straight into the memory the application maps,
// or the Exif reader (exif_properties.h).

#include "vision/worker/worker_protocol.h"

namespace tolvane::decoder {

class PixelMemory {
public:
    explicit PixelMemory(int fd) : fd_(fd) {}
    ~PixelMemory();
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    // Room for `bytes` at the start of the shared memory, grown when needed;
    // null when it cannot be had.
    std::uint8_t* reserve(std::size_t bytes);

private:
    int fd_;
    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
};

vision::worker::WorkerReply serve(const vision::worker::WorkerRequest& request, PixelMemory& memory);

}  // namespace tolvane::decoder

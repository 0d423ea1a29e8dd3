/*
 * Serves one worker request. A properties request reads the file's Exif data. A decode request has
 * the decoder write pixels straight into the shared memory, which PixelMemory maps and grows on
 * demand. An exception derived from std::exception becomes an empty reply, which also carries a
 * tooLarge error for a decode.
 */
#include "programs/decoder/picture_worker_service.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vision/exif_properties.h"
#include "vision/preview/image_preview.h"

namespace tolvane::decoder {

PixelMemory::~PixelMemory() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

std::uint8_t* PixelMemory::reserve(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // A request that fits the current mapping reuses it; a larger one maps anew, at exactly the
    // requested size, from offset 0.
    if (bytes > mappedBytes_) {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return nullptr;
        // Sealed against shrinking: it only ever grows.
        if (static_cast<std::size_t>(status.st_size) < bytes && ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
            return nullptr;
        }
        // The old mapping is dropped and the fields cleared before mapping, so a failed mmap
        // leaves nothing mapped and the next call tries again.
        if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
        mapping_ = nullptr;
        mappedBytes_ = 0;
        void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (mapping == MAP_FAILED) return nullptr;
        mapping_ = mapping;
        mappedBytes_ = bytes;
    }
    return static_cast<std::uint8_t*>(mapping_);
}

vision::worker::WorkerReply serve(const vision::worker::WorkerRequest& request, PixelMemory& memory) {
    vision::worker::WorkerReply reply;
    try {
        if (request.kind == vision::worker::RequestKind::properties) {
            reply.properties = vision::readImageProperties(request.file);
            return reply;
        }
        auto decoded = vision::decodePreviewInto(request.file, request.preview, [&](int width, int height, int channels) {
            // Rows are packed: 4000 by 3000 pixels with 4 channels give a stride of 16000 and
            // reserve 48,000,000 bytes.
            const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
            reply.stride = stride;
            return vision::PixelTarget{memory.reserve(stride * static_cast<std::size_t>(height)), stride};
        });
        if (auto* error = std::get_if<vision::PreviewError>(&decoded)) {
            reply.error = *error;
        } else {
            reply.info = std::get<vision::PreviewInfo>(decoded);
        }
    } catch (const std::exception& error) {
        // Exhausted memory (the address-space limit) and the like.
        reply = {};
        if (request.kind == vision::worker::RequestKind::decode) {
            reply.error = vision::PreviewError{vision::PreviewErrorKind::tooLarge, error.what()};
        }
    }
    return reply;
}

}  // namespace tolvane::decoder

#include "vision/preview/image_preview.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files/content_signature.h"
#include "core/files/regular_file_reader.h"
#include "vision/preview/byte_source.h"
#include "vision/preview/preview_decoders.h"
#include "vision/preview/video_container.h"

namespace tolvane::vision {
namespace preview {

PixelTarget allocateChecked(const PixelAllocator& allocate, int width, int height, int channels) {
    if (!allocate || width <= 0 || height <= 0) return {};
    try {
        const PixelTarget target = allocate(width, height, channels);
        return usableTarget(target, width, channels) ? target : PixelTarget{};
    } catch (const std::exception&) {
        return {};  // exhausted memory is a refused picture, not a thrown one
    }
}

}  // namespace preview

namespace {

using namespace std::string_view_literals;
using preview::Decoded;
using preview::failure;

// Camera RAW containers by their usual extensions; DNG and several of these
// are TIFF inside, so the content alone does not tell them from a TIFF.
bool hasRawExtension(const std::filesystem::path& file) {
    static constexpr std::array<std::string_view, 22> extensions{
        ".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".iiq", ".k25", ".kdc",
        ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".srw", ".x3f"};
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Which decoder reads the file, or why none does.
enum class Content { jpeg, raw, png, gif, webp, tiff, heif, video, otherPicture, damaged, notMedia };

// Mapped from what the content check's one reader of kinds found: camera
// RAW by its extension too, as DNG and several others are TIFF inside.
// A picture cut short goes to its decoder all the same, which tells a size
// over its limits from a cut; a video cut so short is damaged.
Content contentOf(const MediaStructure& found, const std::filesystem::path& file) {
    if (!found.kind && !(found.cutShort && found.claimed)) return found.cutShort ? Content::damaged : Content::notMedia;
    const MediaKind kind = found.kind ? *found.kind : *found.claimed;
    if (kind == MediaKind::jpeg) return Content::jpeg;
    if (hasRawExtension(file)) return Content::raw;
    switch (kind) {
        case MediaKind::png: return Content::png;
        case MediaKind::gif: return Content::gif;
        case MediaKind::webp: return Content::webp;
        case MediaKind::tiff: return Content::tiff;  // classic and BigTIFF, which libtiff reads alike
        // An image sequence without a still picture: its frames are a
        // movie's, which the desktop's video thumbnailers picture.
        case MediaKind::isoPicture: return found.imageSequence ? Content::video : Content::heif;
        case MediaKind::bmp: return Content::otherPicture;
        case MediaKind::cr3:
        case MediaKind::raf:
        case MediaKind::orf:
        case MediaKind::rw2:
        case MediaKind::crw:
        case MediaKind::mrw:
        case MediaKind::x3f: return Content::raw;
        default: break;
    }
    if (!found.kind) return Content::damaged;
    return preview::videoContainerTypes(found).empty() ? Content::notMedia : Content::video;
}

// JPEG, PNG, GIF and TIFF, read from the file as they decode.
Decoded decodeStreamed(Content content, preview::ByteSource& source, const PreviewRequest& request,
                       const PixelAllocator& allocate) {
    switch (content) {
        case Content::jpeg: return preview::decodeJpeg(source, request, allocate);
        case Content::png: return preview::decodePng(source, request, allocate);
        case Content::gif: return preview::decodeGif(source, request, allocate);
        case Content::tiff: return preview::decodeTiff(source, request, allocate);
        default: return failure(PreviewErrorKind::notAnImage, "The file is not an image.");
    }
}

// The others, over the whole file in memory.
Decoded decodeWhole(Content content, std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    switch (content) {
        case Content::raw: return preview::decodeRaw(bytes, request, allocate);
        case Content::webp: return preview::decodeWebp(bytes, request, allocate);
        case Content::heif: return preview::decodeHeif(bytes, request, allocate);
        default: return failure(PreviewErrorKind::notAnImage, "The file is not an image.");
    }
}

// A file's bytes as read: a buffer of `capacity` bytes, of which `size`
// hold the file.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// The buffers the last reads used, given to the next ones: a photo's few
// megabytes are larger than what the C library serves from its arenas, so a
// buffer of their own is mapped, zeroed and faulted in afresh for every
// file. Kept for any thread rather than each thread's own, so that an idle
// program can give them back (releaseSpareFileBuffers). A read takes the smallest that holds its file;
// a nested read (a decoder's allocator that decodes) takes another or none.
class SpareFileBuffers {
public:
    FileBytes take(std::size_t wanted) {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity >= wanted && (best == kept_.end() || it->capacity < best->capacity)) best = it;
        }
        if (best == kept_.end()) return {};
        FileBytes bytes = std::move(*best);
        kept_.erase(best);
        return bytes;
    }
    void keep(FileBytes bytes) {
        // Larger buffers (camera RAW) go back to the C library rather than
        // stay with an idle program; one per reader at once is enough.
        if (bytes.capacity > largestSpareBytes) return;
        std::lock_guard lock(mutex_);
        if (kept_.size() >= mostKept) {
            auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                             [](const FileBytes& a, const FileBytes& b) { return a.capacity < b.capacity; });
            if (smallest->capacity >= bytes.capacity) return;
            kept_.erase(smallest);
        }
        kept_.push_back(std::move(bytes));
    }
    void release() {
        std::vector<FileBytes> released;
        std::lock_guard lock(mutex_);
        released.swap(kept_);
    }

private:
    static constexpr std::size_t largestSpareBytes = 16u << 20;
    static constexpr std::size_t mostKept = 8;
    std::mutex mutex_;
    std::vector<FileBytes> kept_;
};

SpareFileBuffers& spareFileBuffers() {
    static auto* buffers = new SpareFileBuffers;  // never destroyed: reads may run during exit
    return *buffers;
}

void keepForNextRead(FileBytes bytes) { spareFileBuffers().keep(std::move(bytes)); }

// The whole of the open file, into one buffer that holds its stated size, a
// kept one when one does (growing a buffer by appending copied the bytes
// again and again and faulted in every new buffer).
std::variant<PreviewError, FileBytes> readWhole(int fd, std::uintmax_t maxBytes) {
    FileBytes bytes;
    try {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_size < 0) {
            return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
        }
        if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
            return failure(PreviewErrorKind::tooLarge, preview::overFileLimit(maxBytes));
        }
        // One byte more than stated tells a file that grew while read.
        const std::size_t wanted = static_cast<std::size_t>(status.st_size) + 1;
        bytes = spareFileBuffers().take(wanted);
        if (bytes.capacity < wanted) {
            bytes.data = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            bytes.capacity = wanted;
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
        std::size_t filled = 0;
        while (filled < wanted) {
            const std::size_t count = readChunk(fd, bytes.data.get() + filled, wanted - filled);
            if (count == 0) break;
            filled += count;
        }
        if (filled == wanted) return failure(PreviewErrorKind::unreadable, "The file changed while it was read.");
        bytes.size = filled;
        return bytes;
    } catch (const std::system_error&) {
        return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
    } catch (const std::bad_alloc&) {
        return failure(PreviewErrorKind::tooLarge, "The file is too large to read.");
    }
}

// What the open file is, by the one reader of kinds; none when it cannot be read.
std::optional<MediaStructure> structureOf(int fd, const std::filesystem::path& file) {
    try {
        return readFileStructure(fd, file);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<MediaStructure> structureOf(const std::filesystem::path& file) {
    try {
        UniqueFd fd = openRegularFileForReading(file);
        return structureOf(fd.get(), file);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::variant<PreviewError, PreviewInfo> decodePreviewInto(const std::filesystem::path& file,
                                                          const PreviewRequest& request,
                                                          const PixelAllocator& allocate) {
    try {
        UniqueFd fd = openRegularFileForReading(file);
        const auto found = structureOf(fd.get(), file);
        if (!found) return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
        const Content content = contentOf(*found, file);
        switch (content) {
            case Content::jpeg:
            case Content::png:
            case Content::gif:
            case Content::tiff: {
                struct stat status {};
                if (::fstat(fd.get(), &status) != 0 || status.st_size < 0) {
                    return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
                }
                preview::FileSource source(fd.get(), static_cast<std::uint64_t>(status.st_size));
                return decodeStreamed(content, source, request, allocate);
            }
            case Content::video: return failure(PreviewErrorKind::video, "The file is a video.");
            case Content::otherPicture:
                return failure(PreviewErrorKind::unsupported, "A kind of picture this computer cannot show.");
            case Content::damaged:
                return failure(PreviewErrorKind::damaged, fmt::format("The file is cut short: {}.", found->damaged));
            case Content::notMedia: return failure(PreviewErrorKind::notAnImage, "The file is not a picture or video.");
            default: break;
        }
        auto bytes = readWhole(fd.get(), request.limits.maxFileBytes);
        if (auto* error = std::get_if<PreviewError>(&bytes)) return *error;
        auto& whole = std::get<FileBytes>(bytes);
        auto decoded = decodeWhole(content, whole.view(), request, allocate);
        keepForNextRead(std::move(whole));
        return decoded;
    } catch (const std::system_error&) {
        return failure(PreviewErrorKind::unreadable, "The file does not exist, is not a regular file or cannot be read.");
    } catch (const std::bad_alloc&) {
        return failure(PreviewErrorKind::tooLarge, "No memory to decode the file.");
    }
}

std::variant<PreviewError, PreviewImage> decodePreview(const std::filesystem::path& file,
                                                       const PreviewRequest& request) {
    PreviewImage image;
    auto decoded = decodePreviewInto(file, request, [&](int width, int height, int channels) {
        const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
        image.pixels.assign(stride * static_cast<std::size_t>(height), 0);
        return PixelTarget{image.pixels.data(), stride};
    });
    if (auto* error = std::get_if<PreviewError>(&decoded)) return *error;
    image.info = std::get<PreviewInfo>(decoded);
    return image;
}

void releaseSpareFileBuffers() { spareFileBuffers().release(); }

std::vector<std::string> videoMimeTypes(const std::filesystem::path& file) {
    const auto found = structureOf(file);
    if (!found) return {};
    const auto types = preview::videoContainerTypes(*found);
    return {types.begin(), types.end()};
}

std::string unpicturedVideoSentence(const std::filesystem::path& file) {
    const auto found = structureOf(file);
    return preview::missingVideoPictureSentence(found && found->endsEarly);
}

std::optional<std::string> readHeifExif(int fd, std::uintmax_t maxFileBytes) {
    auto bytes = readWhole(fd, maxFileBytes);
    auto* content = std::get_if<FileBytes>(&bytes);
    if (!content) return std::nullopt;
    std::optional<std::string> exif = preview::heifExif(content->view());
    keepForNextRead(std::move(*content));
    return exif;
}

std::optional<std::string> readHeifExif(const std::filesystem::path& file, std::uintmax_t maxFileBytes) {
    // Other files are not read beyond the structure that tells their kind.
    try {
        UniqueFd fd = openRegularFileForReading(file);
        const auto found = structureOf(fd.get(), file);
        if (!found || found->kind != MediaKind::isoPicture) return std::nullopt;
        return readHeifExif(fd.get(), maxFileBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace tolvane::vision

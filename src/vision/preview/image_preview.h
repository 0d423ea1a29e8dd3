#pragma once
// The one decoder of a user's picture for what this program shows and
// analyses: the upload pane's thumbnails and the image analysis. Plain C++,
// no OpenCV and no Qt: each caller hands it the buffer its own code reads
// (a cv::Mat, a QImage), and the rows are written there once.
//
// JPEG is read from the file and decoded scaled by libjpeg's DCT scaling,
// to the smallest eighth that still reaches the asked size, its rows then
// averaged down the rest of the way; PNG row by row and TIFF by strips,
// tiles or lines, read from the file and averaged down to the asked size
// as they stream (never the whole picture); WebP through libwebp's scaled decoder;
// GIF's first frame line by line, reduced alike; HEIC/HEIF through libheif (its own thumbnail when that is
// large enough), decoded whole and averaged down alike before it is written,
// so the caller never holds a full-size copy; camera RAW through the preview
// the camera embedded, else (up to 150 megapixels) LibRaw's half-size
// decode; a video container is answered as video. The kind is what the
// upload's content check reads (core/files/content_signature.h,
// readFileStructure), asked once per file and never sniffed again here;
// only RAW, many of whose containers are TIFF inside, is known by its
// extension too.
//
// Every file is hostile: only a regular file is opened (never blocking on
// a FIFO), its size is capped before it is read, and every declared size
// is checked against the pixel caps before pixel memory is taken. A
// damaged, truncated or unknown file gives a PreviewError, never a crash.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::vision {

enum class PreviewFormat { jpeg, png, gif, webp, tiff, heif, raw };

struct PreviewLimits {
    // Declared size of a JPEG or RAW, which are decoded scaled (a JPEG read
    // from the file as it decodes, a large RAW through its embedded
    // preview), so only the result and a few rows are held: one gigapixel
    // is beyond any camera (phones make 200 megapixels).
    std::uint64_t maxScaledSourcePixels = 1'000'000'000;
    // Declared size of a HEIF, which libheif decodes whole (about six bytes
    // a pixel, within the picture worker's address space; phones make 48
    // megapixels), and of an animated WebP's canvas, whose first frame
    // libwebp composes whole (four bytes a pixel).
    std::uint64_t maxHeifSourcePixels = 64'000'000;
    // Declared size of PNG, GIF, WebP and TIFF, which are reduced to the
    // asked size while they are read, so only the result and a few rows are
    // ever held: one gigapixel, or a side over 65535, is beyond any camera,
    // scanner or screen (a few kilobytes of PNG could declare more and cost
    // a long decode for nothing).
    std::uint64_t maxStreamedSourcePixels = 1'000'000'000;
    std::uint32_t maxStreamedSide = 65535;
    // WebP, HEIF and RAW files are read into memory whole, up to this;
    // JPEG, PNG, TIFF and GIF are read from the file as they are decoded.
    std::uintmax_t maxFileBytes = 256ull * 1024 * 1024;
};

struct PreviewRequest {
    // The picture may come larger than asked (the caller scales the rest of
    // the way), never smaller unless the file is; 0 on both: full size.
    // The longer side reaching this is enough (a picture fitted in a box).
    int longerSideAtLeast = 0;
    // The shorter side must reach this (a picture that fills a square).
    int shorterSideAtLeast = 0;
    // Speed before the last bit of exactness (JPEG's fast DCT), for a
    // reader that scales and filters further anyway.
    bool preferSpeed = false;
    PreviewLimits limits;
};

// Where the decoder writes a picture of `width` x `height`: rows of
// `stride` bytes, each pixel `channels` bytes, BGR (3) or BGRA with
// straight alpha (4). A null `data` refuses the picture.
struct PixelTarget {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};
using PixelAllocator = std::function<PixelTarget(int width, int height, int channels)>;

struct PreviewInfo {
    PreviewFormat format = PreviewFormat::jpeg;
    int width = 0;  // of the picture written
    int height = 0;
    int channels = 3;
    // The EXIF orientation (1-8) the stored pixels still need to stand
    // upright, as the file says; 1 when the decoder has applied it already
    // (HEIF's own transforms) or the format has none.
    unsigned orientation = 1;
};

enum class PreviewErrorKind {
    unreadable,  // no regular file, or it cannot be read
    notAnImage,  // no format this decoder reads
    video,       // a video container: its picture comes from elsewhere
    tooLarge,    // a declared size beyond the caps
    damaged,     // truncated or malformed data
    unsupported, // a variant of a known format this decoder cannot read (a 12-bit JPEG)
};
inline constexpr PreviewErrorKind kLastPreviewErrorKind = PreviewErrorKind::unsupported;

// For tooLarge and unsupported, `description` is a sentence a person reads
// under the picture's tile (which limit, or what kind); for the others it
// says what went wrong for the log, and missingPictureSentence() words it.

struct PreviewError {
    PreviewErrorKind kind = PreviewErrorKind::damaged;
    std::string description;
};

std::variant<PreviewError, PreviewInfo> decodePreviewInto(const std::filesystem::path& file,
                                                          const PreviewRequest& request,
                                                          const PixelAllocator& allocate);

// The same into a buffer of its own (tight rows).
struct PreviewImage {
    PreviewInfo info;
    std::vector<std::uint8_t> pixels;
};
std::variant<PreviewError, PreviewImage> decodePreview(const std::filesystem::path& file,
                                                       const PreviewRequest& request);

// The Exif block (a TIFF structure, as a JPEG's APP1 carries after its
// "Exif\0\0") of a HEIF's primary image; nothing when it has none or is no
// HEIF. Exiv2 cannot open HEIF containers itself.
std::optional<std::string> readHeifExif(const std::filesystem::path& file, std::uintmax_t maxFileBytes = 256ull << 20);
// The same of the open file `fd`, already known to be a HEIF (or AVIF).
std::optional<std::string> readHeifExif(int fd, std::uintmax_t maxFileBytes = 256ull << 20);

// Why a file has no picture, in a sentence a person reads on its tile:
// too large (with the limit), damaged or cut short, not a picture or video,
// or a kind this machine cannot picture.
std::string missingPictureSentence(const PreviewError& error);

// The MIME types of a video file by its container, as its structure says,
// the most exact first, then other names thumbnailers list the same
// container under; empty when the file is no video container known here.
std::vector<std::string> videoMimeTypes(const std::filesystem::path& file);

// Why a video has no picture when a thumbnailer that reads its kind is
// installed but made none: cut short when its structure says the file ends
// inside it (a recording whose end was lost), else that the thumbnailer made
// none (whether its frames are damaged, only a decoder can tell).
std::string unpicturedVideoSentence(const std::filesystem::path& file);

// Frees the file buffers kept for the next reads (a photo's bytes each, a
// few at most): for a program gone idle.
void releaseSpareFileBuffers();

}  // namespace tolvane::vision

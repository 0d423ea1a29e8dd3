#include "vision/exif_properties.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include "core/files/content_signature.h"
#include "core/files/regular_file_reader.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {
namespace {

// Exiv2's XMP parser must be set up once before threads use it, and its
// warnings about odd files would go to standard error.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// The containers whose tags Exiv2's own readers take here: pictures only.
// Its readers of video and ISO media containers (QuickTime, RIFF, Matroska,
// ASF, BMFF) are never used: the QuickTime reader loops without end, taking
// memory all the while, on a few dozen bytes that start with an "ftyp" box
// naming no picture. A HEIF's Exif comes out through libheif instead.
bool isPictureContainer(int type) {
    namespace types = Exiv2::ImageType;
    for (const int picture : {types::jpeg, types::tiff, types::png, types::webp, types::gif, types::cr2, types::crw,
                              types::mrw, types::orf, types::raf, types::rw2}) {
        if (type == picture) return true;
    }
    return false;
}

// The file mapped for reading, as Exiv2 reads it from memory: opened the
// one way every reader here opens a file (in the picture worker, the file
// it was handed), never by Exiv2 from its name.
class MappedFile {
public:
    explicit MappedFile(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_size <= 0 ||
            static_cast<std::uintmax_t>(status.st_size) > static_cast<std::uintmax_t>(std::numeric_limits<long>::max())) {
            return;
        }
        void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) return;
        data_ = static_cast<const Exiv2::byte*>(mapping);
        size_ = static_cast<std::size_t>(status.st_size);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<Exiv2::byte*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const Exiv2::byte* data() const { return data_; }
    long size() const { return static_cast<long>(size_); }

private:
    const Exiv2::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// An image Exiv2 reads from the mapping it keeps.
struct OpenedImage {
    std::unique_ptr<MappedFile> file;
    std::unique_ptr<Exiv2::Image> image;
};

// The open file and what the content check's one reader of kinds found it
// to be: every reader here is chosen by that answer, the file's head read
// once.
struct KnownFile {
    UniqueFd fd;
    MediaStructure found;
};

KnownFile openKnown(const std::filesystem::path& file) {
    KnownFile known{openRegularFileForReading(file), {}};
    known.found = readFileStructure(known.fd.get(), file);
    return known;
}

// The kinds that are pictures, not videos: their tags may be read.
bool isStillPicture(MediaKind kind) {
    switch (kind) {
        case MediaKind::jpeg: case MediaKind::png: case MediaKind::gif: case MediaKind::tiff: case MediaKind::bmp:
        case MediaKind::webp: case MediaKind::isoPicture: case MediaKind::cr3: case MediaKind::raf:
        case MediaKind::orf: case MediaKind::rw2: case MediaKind::crw: case MediaKind::mrw: case MediaKind::x3f:
            return true;
        default: return false;
    }
}

bool isIsoMedia(const MediaStructure& found) {
    return found.kind == MediaKind::isoPicture || found.kind == MediaKind::isoVideo || found.kind == MediaKind::cr3 ||
           found.kind == MediaKind::quickTime;
}

OpenedImage openImage(const KnownFile& known) {
    prepareExiv2();
    OpenedImage opened;
    // ISO media and videos never reach Exiv2's readers; BigTIFF has none.
    if (!known.found.kind || isIsoMedia(known.found) || known.found.bigTiff) return opened;
    opened.file = std::make_unique<MappedFile>(known.fd.get());
    if (opened.file->data() == nullptr ||
        !isPictureContainer(Exiv2::ImageFactory::getType(opened.file->data(), opened.file->size()))) {
        return opened;
    }
    opened.image.reset(Exiv2::ImageFactory::open(opened.file->data(), opened.file->size()).release());
    if (opened.image.get() == nullptr) return opened;
    opened.image->readMetadata();
    return opened;
}

const Exiv2::Value* tagValue(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end()) return nullptr;
    return &found->value();
}

// Degrees from the three rationals (degrees, minutes, seconds) a GPS
// coordinate is stored as; fewer components are allowed, as some writers
// store minutes with a fraction and no seconds.
std::optional<double> degreesFrom(const Exiv2::Value* value, double limit) {
    if (value == nullptr || value->typeId() != Exiv2::unsignedRational) return std::nullopt;
    const long count = value->count();
    if (count < 1 || count > 3) return std::nullopt;
    double degrees = 0;
    double unit = 1;
    for (long index = 0; index < count; ++index) {
        const Exiv2::Rational part = value->toRational(index);
        if (part.second == 0 || part.first < 0 || part.second < 0) return std::nullopt;
        degrees += static_cast<double>(part.first) / static_cast<double>(part.second) / unit;
        unit *= 60;
    }
    if (!std::isfinite(degrees) || degrees > limit) return std::nullopt;
    return degrees;
}

std::optional<std::string> referenceFrom(const Exiv2::Value* value) {
    if (value == nullptr || value->typeId() != Exiv2::asciiString) return std::nullopt;
    std::string text = value->toString();
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    if (text.size() != 1) return std::nullopt;  // "N", "S", "E" or "W"
    return text;
}

ImageProperties propertiesFrom(const Exiv2::ExifData& exif) {
    ImageProperties properties;
    if (const auto* orientation = tagValue(exif, "Exif.Image.Orientation");
        orientation != nullptr && orientation->count() == 1 && orientation->typeId() == Exiv2::unsignedShort) {
        const long number = orientation->toLong(0);
        if (number >= 1 && number <= 8) properties.orientation = static_cast<unsigned>(number);
    }
    auto latitude = degreesFrom(tagValue(exif, "Exif.GPSInfo.GPSLatitude"), 90);
    auto longitude = degreesFrom(tagValue(exif, "Exif.GPSInfo.GPSLongitude"), 180);
    if (latitude) {
        properties.gpsLatitude = latitude;
        properties.gpsLatitudeRef = referenceFrom(tagValue(exif, "Exif.GPSInfo.GPSLatitudeRef"));
    }
    if (longitude) {
        properties.gpsLongitude = longitude;
        properties.gpsLongitudeRef = referenceFrom(tagValue(exif, "Exif.GPSInfo.GPSLongitudeRef"));
    }
    return properties;
}

// An ISO media file's tags: the Exif block of a HEIF, taken out by libheif
// (its metadata block named "Exif") and only that handed to Exiv2, parsed
// from memory. No block (or none that parses), or a video: no tags.
ImageProperties isoMediaProperties(const KnownFile& known) {
    if (known.found.kind != MediaKind::isoPicture) return {};
    const auto block = readHeifExif(known.fd.get());
    if (!block || block->empty()) return {};
    Exiv2::ExifData exif;
    if (Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block->data()),
                                  static_cast<std::uint32_t>(block->size())) == Exiv2::invalidByteOrder) {
        return {};
    }
    return propertiesFrom(exif);
}

}  // namespace

std::optional<ImageProperties> readImageProperties(const std::filesystem::path& file) {
    std::optional<KnownFile> known;
    try {
        prepareExiv2();
        known = openKnown(file);
        if (isIsoMedia(known->found)) return isoMediaProperties(*known);
        if (known->found.bigTiff) return ImageProperties{};
        // A picture cut short before the structure its kind needs is read
        // by its decoder as far as it holds: a picture without tags.
        if (!known->found.kind && known->found.cutShort && known->found.claimed && isStillPicture(*known->found.claimed)) {
            return ImageProperties{};
        }
        const auto opened = openImage(*known);
        if (opened.image.get() == nullptr) return std::nullopt;
        return propertiesFrom(opened.image->exifData());
    } catch (const std::exception&) {
        // Exiv2::AnyError, a file that cannot be opened or read, and
        // allocation failures on damaged files alike. A picture whose
        // structure the content check found and Exiv2 stops at (a JPEG's
        // empty comment, a PNG without its end or cut short) is still a
        // picture, without tags: it is analysed all the same.
        if (known && known->found.kind && isStillPicture(*known->found.kind)) return ImageProperties{};
        return std::nullopt;
    }
}

std::optional<ImageHeader> readImageHeader(const std::filesystem::path& file) {
    try {
        const auto opened = openImage(openKnown(file));
        if (opened.image.get() == nullptr) return std::nullopt;
        const int width = opened.image->pixelWidth();
        const int height = opened.image->pixelHeight();
        if (width < 0 || height < 0) return ImageHeader{};
        return ImageHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolvane::vision

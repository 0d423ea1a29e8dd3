#pragma once
// The service's rules for one kind of file (image, RAW, sidecar, video): the
// accepted file types with extension, MIME type and signatures, further
// known types, and size, duration and dimension limits.
//
// Callers hold limits only as `UploadLimit`; the decoded reply of the service
// and the built-in defaults are two ways of making one.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/model/file_type.h"
#include "api/model/magic_bytes.h"

namespace tolvane {

// One file type of a limit.
struct FileTypeInfo {
    std::string fileExtension;  // without the dot
    std::vector<MagicBytes> magicBytes;
    std::uint64_t magicBytesOffset = 0;  // where a signature starts in the file
    std::string mimeType;
    bool operator==(const FileTypeInfo&) const = default;
};
using BaseFileTypeInfo = FileTypeInfo;

// The members of a limit, in one place so that both ways of making a limit
// store them alike.
struct UploadLimitFields {
    std::vector<FileTypeInfo> acceptedFileTypes;
    std::set<std::string> acceptedFileExtensions;
    std::set<std::string> acceptedMimeTypes;
    std::vector<FileTypeInfo> additionalKnownFileTypes;
    std::set<std::string> additionalKnownFileExtensions;
    std::set<std::string> additionalKnownMimeTypes;
    std::optional<std::uint64_t> maxDuration;
    std::optional<std::uint64_t> maxPixels;
    std::optional<std::uint64_t> maxSize;
    std::optional<std::uint64_t> minHeight;
    std::optional<std::uint64_t> minWidth;
    FileType type = FileType::image;
};

class UploadLimit {
public:
    explicit UploadLimit(UploadLimitFields fields) : fields_(std::move(fields)) {}
    virtual ~UploadLimit() = default;

    const std::vector<FileTypeInfo>& acceptedFileTypes() const { return fields_.acceptedFileTypes; }
    // As the service sends them (letter case unchanged): the file picker
    // offers these texts.
    const std::set<std::string>& acceptedFileExtensions() const { return fields_.acceptedFileExtensions; }
    const std::set<std::string>& acceptedMimeTypes() const { return fields_.acceptedMimeTypes; }
    const std::vector<FileTypeInfo>& additionalKnownFileTypes() const { return fields_.additionalKnownFileTypes; }
    const std::set<std::string>& additionalKnownFileExtensions() const {
        return fields_.additionalKnownFileExtensions;
    }
    const std::set<std::string>& additionalKnownMimeTypes() const { return fields_.additionalKnownMimeTypes; }
    std::optional<std::uint64_t> maxDuration() const { return fields_.maxDuration; }
    std::optional<std::uint64_t> maxPixels() const { return fields_.maxPixels; }
    std::optional<std::uint64_t> maxSize() const { return fields_.maxSize; }
    std::optional<std::uint64_t> minHeight() const { return fields_.minHeight; }
    std::optional<std::uint64_t> minWidth() const { return fields_.minWidth; }
    FileType type() const { return fields_.type; }

    // Whether an extension is accepted, ignoring letter case on both sides:
    // the service may list "JPG" while files are named photo.jpg.
    bool acceptsExtension(std::string_view extension) const;

private:
    UploadLimitFields fields_;
};

using UploadLimitPtr = std::shared_ptr<const UploadLimit>;

// A limit made by whoever builds it (the built-in defaults): its sets are
// taken as given, not derived from its type lists.
class BaseUploadLimit final : public UploadLimit {
public:
    explicit BaseUploadLimit(UploadLimitFields fields) : UploadLimit(std::move(fields)) {}

    // Built once, on first use.
    static const UploadLimitPtr& defaultImageUploadLimit();
    static const UploadLimitPtr& defaultVideoUploadLimit();
};

}  // namespace tolvane

// The built-in upload limits, used while the account's limits are not at
// hand (before sign-in, or when the service cannot be reached).

#include <initializer_list>

#include "api/model/upload_limits.h"

namespace tolvane {
namespace {

// Fills in only the extension of each entry: no magic bytes and offset 0.
std::vector<FileTypeInfo> typesWithExtensions(std::initializer_list<const char*> extensions) {
    std::vector<FileTypeInfo> types;
    for (const char* extension : extensions) types.push_back(FileTypeInfo{extension, {}, 0, ""});
    return types;
}

}  // namespace

const UploadLimitPtr& BaseUploadLimit::defaultImageUploadLimit() {
    // This is a function-local static, so it is built once, on the first call, and the
    // initialization is thread-safe. Every caller gets a reference to the same shared pointer.
    static const UploadLimitPtr limit = [] {
        UploadLimitFields fields;
        fields.acceptedFileTypes = typesWithExtensions({"jpg", "jpeg", "png", "heic"});
        // gif is accepted by extension although it has no file-type entry.
        fields.acceptedFileExtensions = {"jpg", "jpeg", "png", "gif", "heic"};
        // Duration and minimum sizes stay unset, so image defaults only bound pixels and size.
        fields.maxPixels = 4'000'000'000ULL;
        // 500 × 1024 × 1024 = 524,288,000 bytes. The ULL suffix keeps the product 64-bit.
        fields.maxSize = 500ULL * 1024 * 1024;
        fields.type = FileType::image;
        return std::make_shared<const BaseUploadLimit>(std::move(fields));
    }();
    return limit;
}

const UploadLimitPtr& BaseUploadLimit::defaultVideoUploadLimit() {
    static const UploadLimitPtr limit = [] {
        UploadLimitFields fields;
        fields.acceptedFileTypes = typesWithExtensions(
            {"3g2", "3gp", "3gp2", "3gpp", "avi", "h264", "m4a", "m4v", "mp4", "mpeg", "mov", "mts", "qt"});
        fields.acceptedFileExtensions = {"mov", "avi", "mpeg", "m4v", "m4a", "mp4", "qt",
                                         "3gp", "3gpp", "3gp2", "3g2", "mts", "h264"};
        fields.maxDuration = 22ULL * 60;
        // 3 × 1024³ = 3,221,225,472, which is more than a 32-bit int holds. The ULL suffix on the
        // first factor keeps the whole product 64-bit.
        fields.maxSize = 3ULL * 1024 * 1024 * 1024;
        fields.minHeight = 240;
        fields.minWidth = 320;
        fields.type = FileType::video;
        return std::make_shared<const BaseUploadLimit>(std::move(fields));
    }();
    return limit;
}

const UploadLimitsPtr& BaseUploadLimits::defaultLimits() {
    static const UploadLimitsPtr limits = [] {
        UploadLimitsFields fields;
        const auto& image = BaseUploadLimit::defaultImageUploadLimit();
        const auto& video = BaseUploadLimit::defaultVideoUploadLimit();
        // The RAW and sidecar slots stay null, so uploadLimit(FileType::raw) on the defaults gives
        // an empty pointer.
        fields.allUploadLimits = {image, video};
        // The union is built by copying the image set and inserting the video set. std::set drops
        // duplicates, and the 5 image and 13 video extensions share none, so the result has 18.
        fields.allAcceptedFileExtensions = image->acceptedFileExtensions();
        fields.allAcceptedFileExtensions.insert(video->acceptedFileExtensions().begin(),
                                                video->acceptedFileExtensions().end());
        fields.imageUploadLimit = image;
        fields.videoUploadLimit = video;
        fields.uri = "default";
        return std::make_shared<const BaseUploadLimits>(std::move(fields));
    }();
    return limits;
}

}  // namespace tolvane

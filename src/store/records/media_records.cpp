/*
 * Builds records for image sizes, video sizes, images, videos, album entries and the user from the
 * service's JSON. Each make() goes through build(), so a Refused throw or a reportMissingValue
 * call during construction yields no record. Image records take a thumbnail only when the
 * largest-image entry is the small size. Movie records take sizes from the largest-video entries
 * named for the display size. makeMediaRecord picks the movie or image class, and the user and
 * album records call it for the images nested in them.
 */
#include "store/records/media_records.h"

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {

constexpr const char* kSmallSizeName = "ImageSizeSmall";
constexpr const char* kDisplayVideoSizeName = "VideoSize1920";

// The size name at the end of a size URI: the piece after the last "=" (the
// whole URI when it has none).
std::string sizeNameOf(const std::string& uri) {
    // Takes the piece after the last "=", so a URI ending "=VideoSize1920" gives "VideoSize1920".
    // A URI with no "=" is compared whole.
    const auto equals = uri.rfind('=');
    return equals == std::string::npos ? uri : uri.substr(equals + 1);
}

// The user's biography and cover images count only with their image's URI,
// which replaces the object's own.
std::shared_ptr<const APIResponseMediaObject> userImage(const nlohmann::json& user, std::string_view keyPath) {
    const auto* image = valueAtKeyPath(user, keyPath);
    if (!image || !image->is_object()) return nullptr;
    const auto* imageUri = valueAtKeyPath(*image, "Uris.Image.Uri");
    if (!imageUri || !imageUri->is_string()) return nullptr;
    // The kept JSON is not changed, so a copy gets the image's URI as its "Uri". The nested
    // object's own "Uri" is overwritten, and the record's uri() then names the image.
    nlohmann::json copy = *image;
    copy["Uri"] = *imageUri;
    return makeMediaRecord(copy);
}

}  // namespace

std::shared_ptr<const APIResponseMediaSizeObject> APIResponseMediaSizeObject::make(const nlohmann::json& json) {
    return build<APIResponseMediaSizeObject>(json);
}

APIResponseMediaSizeObject::APIResponseMediaSizeObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseObject(key, json) {
    fileExtension = text("Ext");
    url = text("Url");
    // This tests only whether "Height" is present. If it is present but not a whole number, height
    // stays absent and the requested sizes are not consulted.
    if (this->json().contains("Height")) {
        height = int32("Height");
        width = int32("Width");
    } else {
        height = int32("RequestedHeight");
        width = int32("RequestedWidth");
    }
    size = int64("Size");
}

std::shared_ptr<const APIResponseVideoSizeObject> APIResponseVideoSizeObject::make(const nlohmann::json& json) {
    return build<APIResponseVideoSizeObject>(json);
}

APIResponseVideoSizeObject::APIResponseVideoSizeObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseMediaSizeObject(key, json) {
    duration = number("Duration");
    bitrate = number("Bitrate");
}

std::shared_ptr<const APIResponseMediaObject> APIResponseMediaObject::make(const nlohmann::json& json) {
    return build<APIResponseMediaObject>(json);
}

APIResponseMediaObject::APIResponseMediaObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseObject(key, json) {
    imageKey = text("ImageKey");
    webUri = text("WebUri");
    // Missing sizes are logged, but returning from here still leaves a valid record with no
    // thumbnail.
    const auto* largest = valueAtKeyPath(this->json(), "Uris.ImageSizes.ImageSizes.Uris.LargestImage.LargestImage");
    if (!largest || !largest->is_object()) {
        TNLogger::shared().error(DefaultLogs::global, "Missing required image sizes for {}", uri());
        return;
    }
    const auto sizeUri = largest->find("Uri");
    if (sizeUri == largest->end() || !sizeUri->is_string()) return;
    // A largest image of any other size leaves thumbObject empty without refusing the record.
    if (sizeNameOf(sizeUri->get<std::string>()) != kSmallSizeName) return;
    if (auto size = APIResponseMediaSizeObject::make(*largest)) {
        thumbObject = std::move(size);
    } else {
        // A small-size entry that makes no record, for instance one without a "Uri", refuses the
        // whole image record.
        reportMissingValue(kSmallSizeName);
    }
}

std::shared_ptr<const APIResponseMovieObject> APIResponseMovieObject::make(const nlohmann::json& json) {
    return build<APIResponseMovieObject>(json);
}

APIResponseMovieObject::APIResponseMovieObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseMediaObject(key, json) {
    const auto* largest = valueAtKeyPath(this->json(), "Uris.LargestVideo.LargestVideo");
    if (!largest) return;
    nlohmann::json list;
    // LargestVideo may be one object or an array, so a single object is wrapped into a one-element
    // array.
    if (largest->is_array()) {
        list = *largest;
    } else if (largest->is_object()) {
        list = nlohmann::json::array({*largest});
    } else {
        return;
    }
    const auto videoSize = [&](const nlohmann::json& element) {
        auto size = APIResponseVideoSizeObject::make(element);
        // A display-size entry that makes no record refuses the whole movie, because
        // reportMissingValue clears parsedSuccessfully_.
        if (!size) reportMissingValue(kDisplayVideoSizeName);
        return size;
    };
    // Entries that are not objects, lack a text "Uri", or carry another size name are skipped.
    // When several entries match, the last one wins.
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        const auto sizeUri = element.find("Uri");
        if (sizeUri == element.end() || !sizeUri->is_string()) continue;
        if (sizeNameOf(sizeUri->get<std::string>()) != kDisplayVideoSizeName) continue;
        if (auto size = videoSize(element)) displayVideoSize = std::move(size);
        if (auto size = videoSize(element)) originalVideoSize = std::move(size);
    }
}

std::shared_ptr<const APIResponseMediaObject> makeMediaRecord(const nlohmann::json& json) {
    const auto isVideo = json.is_object() ? json.find("IsVideo") : json.end();
    // IsVideo is read with jsonBool, so true or 1 picks a movie record, while "true" or 2 picks an
    // image record.
    if (isVideo != json.end() && jsonBool(*isVideo) == true) return APIResponseMovieObject::make(json);
    return APIResponseMediaObject::make(json);
}

std::shared_ptr<const APIResponseAlbumMediaObject> APIResponseAlbumMediaObject::make(const nlohmann::json& json) {
    return build<APIResponseAlbumMediaObject>(json);
}

APIResponseAlbumMediaObject::APIResponseAlbumMediaObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseObject(key, json) {
    const auto* image = valueAtKeyPath(this->json(), "Uris.Image.Image");
    // A missing image, or one that makes no record, leaves mediaObject empty but still keeps the
    // album entry.
    if (image && image->is_object()) mediaObject = makeMediaRecord(*image);
}

std::shared_ptr<const APIResponseUserObject> APIResponseUserObject::make(const nlohmann::json& json) {
    return build<APIResponseUserObject>(json);
}

APIResponseUserObject::APIResponseUserObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseObject(key, json) {
    // All user fields are optional. Only the base constructor's "Uri" decode can refuse the user,
    // and an image that makes no record just leaves bioMedia or coverMedia empty.
    username = text("NickName");
    refTag = text("RefTag");
    name = text("Name");
    webUri = text("WebUri");
    passwordHint = text("ViewPassHint");
    plan = text("Plan");
    unlockUri = text("Uris.UnlockUser.Uri");
    isTrial = boolean("IsTrial");
    accountStatus = text("AccountStatus");
    rootUri = text("Uris.Node.Uri");
    bioMedia = userImage(this->json(), "Uris.BioImage.BioImage");
    coverMedia = userImage(this->json(), "Uris.CoverImage.CoverImage");
}

}  // namespace tolvane

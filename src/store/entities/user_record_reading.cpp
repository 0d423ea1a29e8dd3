/*
 * Reads the stored fields of a user dictionary into UserRecordValues by hand, without building
 * record objects. Each field is looked up by its path and kept only when it has the expected JSON
 * type, so a mistyped value reads as absent and never fails the read. The two image addresses come
 * from thumbnailURL, which keeps an image's address only when the entry under its largest image is
 * the small size.
 */
#include "store/entities/user_record_reading.h"

#include <initializer_list>
#include <string>

#include "core/logging/tn_logger.h"
#include "platform/json_key_path.h"

namespace tolvane {

namespace {
// Gives nothing when the path is missing or its value is not a string: a number or null is not
// turned into text.
std::optional<std::string> textAt(const nlohmann::json& json, std::initializer_list<const char*> path) {
    const auto* value = jsonAtKeyPath(json, path);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Unlike jsonBool in the records, only JSON true and false count here, so an "IsTrial" of 1 or 0
// reads as absent.
std::optional<bool> booleanAt(const nlohmann::json& json, const char* key) {
    const auto* value = jsonAtKeyPath(json, {key});
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

// The thumbnail address of an image the reply nested under `path`: the
// image must name its own uri at "Uris.Image.Uri"; its largest image no
// larger than the small size must be the "ImageSizeSmall" entry.
std::optional<std::string> thumbnailURL(const nlohmann::json& user, std::initializer_list<const char*> path) {
    const auto* image = jsonAtKeyPath(user, path);
    if (image == nullptr || !image->is_object()) return std::nullopt;
    const auto imageUri = textAt(*image, {"Uris", "Image", "Uri"});
    if (!imageUri) return std::nullopt;
    const auto* largest = jsonAtKeyPath(*image, {"Uris", "ImageSizes", "ImageSizes", "Uris", "LargestImage", "LargestImage"});
    if (largest == nullptr || !largest->is_object()) {
        TNLogger::shared().error(DefaultLogs::global, "Missing required image sizes for {}", *imageUri);
        return std::nullopt;
    }
    const auto sizeUri = textAt(*largest, {"Uri"});
    if (!sizeUri) return std::nullopt;
    // The size name is what follows the last "=", or the whole URI when it has none. A size URI
    // ending in "=ImageSizeSmall" passes, and any other size gives no address without a log line.
    const auto equals = sizeUri->rfind('=');
    const std::string sizeName = equals == std::string::npos ? *sizeUri : sizeUri->substr(equals + 1);
    if (sizeName != "ImageSizeSmall") return std::nullopt;
    return textAt(*largest, {"Url"});
}
}  // namespace

// Only a missing or non-text "Uri" gives nothing. Every other field is optional and may stay
// absent.
std::optional<UserRecordValues> readUserRecord(const nlohmann::json& user) {
    if (!user.is_object()) return std::nullopt;
    const auto uri = textAt(user, {"Uri"});
    if (!uri) return std::nullopt;
    UserRecordValues record;
    record.uri = *uri;
    record.username = textAt(user, {"NickName"});
    record.refTag = textAt(user, {"RefTag"});
    record.webUri = textAt(user, {"WebUri"});
    record.isTrial = booleanAt(user, "IsTrial");
    record.accountStatus = textAt(user, {"AccountStatus"});
    record.rootUri = textAt(user, {"Uris", "Node", "Uri"});
    record.bioImageURL = thumbnailURL(user, {"Uris", "BioImage", "BioImage"});
    record.coverImageURL = thumbnailURL(user, {"Uris", "CoverImage", "CoverImage"});
    return record;
}

}  // namespace tolvane

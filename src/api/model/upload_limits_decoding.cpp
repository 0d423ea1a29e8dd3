/*
 * Turns the service's JSON reply into upload-limit objects. TQAPIResponseUploadLimits::decode
 * walks "UserUploadLimits" and decodes each element with TQAPIResponseUploadLimit::decode. That
 * method reads the two type lists through decodeFileTypeInfo and the numbers through
 * optionalUnsigned, then derives extension and MIME sets from the lists. The helpers throw
 * UploadLimitsDecodingError for a required member and return empty or absent for an optional one.
 * The outer loop swallows a throw from one element, but a bad "UserUploadLimits" or "Uri" throws
 * out of the whole decode.
 */
#include "api/model/upload_limits_decoding.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// Gives nullptr both for a non-object and for a missing key, so callers treat the two alike and
// nlohmann never throws here.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string& requiredText(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        throw UploadLimitsDecodingError(std::string("Expected a text under \"") + key + "\"");
    }
    // The reference points into `object` and stays valid only while that JSON lives.
    // decodeFileTypeInfo copies it into its own string.
    return value->get_ref<const std::string&>();
}

const json& requiredList(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_array()) {
        throw UploadLimitsDecodingError(std::string("Expected a list under \"") + key + "\"");
    }
    return *value;
}

// A non-negative whole number; a negative one, a fraction or a text gives
// none. A whole number written with a zero fraction (5.0) still counts.
std::optional<std::uint64_t> optionalUnsigned(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // Unsigned is checked first because nlohmann's is_number_integer is also true for unsigned
    // values. So only signed numbers, such as -3, reach the next branch.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 2^64 itself is not representable as uint64.
        if (std::isfinite(number) && number >= 0 && std::floor(number) == number && number < 18446744073709551616.0) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

// One element that is not a text empties the whole list.
std::vector<MagicBytes> magicBytesList(const json& object) {
    const json* list = member(object, "MagicBytes");
    if (list == nullptr || !list->is_array()) return {};
    std::vector<MagicBytes> result;
    for (const auto& element : *list) {
        if (!element.is_string()) return {};
        result.push_back(decodeMagicBytes(element));
    }
    return result;
}

std::vector<FileTypeInfo> fileTypeList(const json& object, const char* key) {
    std::vector<FileTypeInfo> types;
    // requiredList throws when the key is missing, so both type lists are required. One unreadable
    // element throws out of the whole limit.
    for (const auto& element : requiredList(object, key)) types.push_back(decodeFileTypeInfo(element));
    return types;
}

// The sets drop duplicates and keep the texts unchanged. Two types with "jpg" give one entry,
// while "JPG" and "jpg" both stay.
void collect(const std::vector<FileTypeInfo>& types, std::set<std::string>& extensions, std::set<std::string>& mimes) {
    for (const auto& type : types) {
        extensions.insert(type.fileExtension);
        mimes.insert(type.mimeType);
    }
}

}  // namespace

FileTypeInfo decodeFileTypeInfo(const json& object) {
    FileTypeInfo info;
    info.fileExtension = requiredText(object, "Extension");
    info.magicBytes = magicBytesList(object);
    // A missing or unusable offset reads as 0.
    info.magicBytesOffset = optionalUnsigned(object, "ByteOffset").value_or(0);
    info.mimeType = requiredText(object, "Mime");
    return info;
}

std::shared_ptr<const TQAPIResponseUploadLimit> TQAPIResponseUploadLimit::decode(const json& object) {
    UploadLimitFields fields;
    fields.acceptedFileTypes = fileTypeList(object, "AcceptedFileTypes");
    fields.additionalKnownFileTypes = fileTypeList(object, "AdditionalKnownFileTypes");
    fields.maxDuration = optionalUnsigned(object, "MaxDuration");
    fields.maxPixels = optionalUnsigned(object, "MaxPixels");
    fields.maxSize = optionalUnsigned(object, "MaxSize");
    fields.minHeight = optionalUnsigned(object, "MinHeight");
    fields.minWidth = optionalUnsigned(object, "MinWidth");
    // Only absence is checked here; any other value is left to decodeFileType.
    const json* type = member(object, "Type");
    if (type == nullptr) throw UploadLimitsDecodingError("Expected a text under \"Type\"");
    fields.type = decodeFileType(*type);
    // The sets are filled after both lists are decoded, so each set matches its own list.
    collect(fields.acceptedFileTypes, fields.acceptedFileExtensions, fields.acceptedMimeTypes);
    collect(fields.additionalKnownFileTypes, fields.additionalKnownFileExtensions, fields.additionalKnownMimeTypes);
    // This uses new rather than make_shared because the inherited constructor is private.
    return std::shared_ptr<const TQAPIResponseUploadLimit>(new TQAPIResponseUploadLimit(std::move(fields)));
}

std::shared_ptr<const TQAPIResponseUploadLimits> TQAPIResponseUploadLimits::decode(const json& response) {
    UploadLimitsFields fields;
    for (const auto& element : requiredList(response, "UserUploadLimits")) {
        // nlohmann's exceptions derive from std::exception, so they are caught here just like
        // UploadLimitsDecodingError.
        try {
            fields.allUploadLimits.push_back(TQAPIResponseUploadLimit::decode(element));
        } catch (const std::exception&) {
            // A limit the application cannot read is left out; the rest
            // of the account's limits still apply.
        }
    }
    // For a reply holding image A, video B and image C, allUploadLimits is [A, B, C] and the image
    // slot holds C.
    for (const auto& limit : fields.allUploadLimits) {
        fields.allAcceptedFileExtensions.insert(limit->acceptedFileExtensions().begin(),
                                                limit->acceptedFileExtensions().end());
        // A later limit of the same kind replaces an earlier one in the slot.
        switch (limit->type()) {
            case FileType::image: fields.imageUploadLimit = limit; break;
            case FileType::raw: fields.rawUploadLimit = limit; break;
            case FileType::sidecar: fields.sidecarUploadLimit = limit; break;
            case FileType::video: fields.videoUploadLimit = limit; break;
        }
    }
    // Read after the limits, so a missing "Uri" discards everything decoded so far.
    fields.uri = requiredText(response, "Uri");
    return std::shared_ptr<const TQAPIResponseUploadLimits>(new TQAPIResponseUploadLimits(std::move(fields)));
}

}  // namespace tolvane

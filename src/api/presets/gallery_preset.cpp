#include "api/presets/gallery_preset.h"

#include <utility>

namespace tolvane {

namespace {

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The service's numeric flags: a non-zero number is true. A JSON boolean
// counts as the number 1 or 0, as the service's other clients read it.
bool numericFlag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

// Members that are real booleans; anything else reads as false.
bool booleanFlag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

GalleryPreset::GalleryPreset(std::string uri, std::string title) : uri_(std::move(uri)), title_(std::move(title)) {}

std::optional<GalleryPreset> GalleryPreset::fromDictionary(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    auto plainUri = stringMember(dictionary, "Uri");
    auto name = stringMember(dictionary, "Name");
    if (!plainUri || !name) return std::nullopt;

    // The template's own URI is the stable one when the service sends it.
    auto templateUri = stringMember(dictionary, "AlbumTemplateUri");
    GalleryPreset preset(templateUri ? *templateUri : *plainUri, *name);
    preset.isDefault = numericFlag(dictionary, "IsDefault");
    if (auto privacy = stringMember(dictionary, "Privacy")) {
        preset.privacy = nodePrivacyLevelFromRawValue(*privacy).value_or(NodePrivacyLevel::private_);
    }
    preset.allowDownload = numericFlag(dictionary, "AllowDownloads");
    preset.applyWatermark = booleanFlag(dictionary, "Watermark");
    if (preset.applyWatermark) preset.waterMarkURI = stringMember(dictionary, "WatermarkUri");
    preset.printable = booleanFlag(dictionary, "Printable");
    return preset;
}

}  // namespace tolvane

/*
 * Reads the two album-template replies. Both functions look up one member of the reply's
 * "Response" object, and they file or return nothing when that object or member is absent or has
 * the wrong type.
 */
#include "api/presets/album_template_replies.h"

namespace tolvane {

namespace {

// Null unless the reply is an object whose "Response" member is an object holding `key`. The
// member itself may be of any type, so callers check it.
const nlohmann::json* responseMember(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return nullptr;
    auto response = reply.find("Response");
    if (response == reply.end() || !response->is_object()) return nullptr;
    auto member = response->find(key);
    if (member == response->end()) return nullptr;
    return &*member;
}

bool isArrayOfObjects(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

}  // namespace

void addAccountTemplates(GalleryPresetManager& manager, const nlohmann::json& reply) {
    const auto* templates = responseMember(reply, "AlbumTemplate");
    // A single non-object element rejects the whole list, not just that element.
    if (!templates || !isArrayOfObjects(*templates)) return;
    for (const auto& templateObject : *templates) {
        auto preset = GalleryPreset::fromDictionary(templateObject);
        if (!preset) continue;
        manager.addPreset(*preset);
        if (preset->isDefault) {
            manager.defaultPreset = preset;
            manager.selected = preset;
        }
    }
}

std::optional<GalleryPreset> systemDefaultTemplate(const nlohmann::json& reply) {
    const auto* templateObject = responseMember(reply, "AlbumTemplateSystemDefault");
    if (!templateObject || !templateObject->is_object()) return std::nullopt;
    return GalleryPreset::fromDictionary(*templateObject);
}

}  // namespace tolvane

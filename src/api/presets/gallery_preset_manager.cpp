/*
 * Files presets into the manager's lookup maps and offering order. Resolves a selection by title,
 * first through nameToURI and then through presets.
 */
#include "api/presets/gallery_preset_manager.h"

#include <utility>

namespace tolvane {

GalleryPresetManager::GalleryPresetManager(std::string username) : username(std::move(username)) {}

void GalleryPresetManager::addPreset(const GalleryPreset& preset) {
    if (preset.isDefault) {
        // Titles are pushed with no check for an earlier entry, so a title filed twice appears
        // twice in sequence.
        sequence.push_front(preset.title());
    } else {
        sequence.push_back(preset.title());
    }
    presets.insert_or_assign(preset.uri(), preset);
    nameToURI[preset.title()] = preset.uri();
}

std::optional<std::string> GalleryPresetManager::selectedPresetName() const {
    if (!selected) return std::nullopt;
    return selected->title();
}

void GalleryPresetManager::setSelectedPresetName(const std::optional<std::string>& name) {
    if (!name) {
        selected.reset();
        return;
    }
    auto uri = nameToURI.find(*name);
    if (uri == nameToURI.end()) {
        selected = systemPreset;
        return;
    }
    auto preset = presets.find(uri->second);
    if (preset == presets.end()) {
        // Tries the account default first, then the system default. Selected stays empty when
        // neither exists.
        selected = defaultPreset ? defaultPreset : systemPreset;
        return;
    }
    selected = preset->second;
}

}  // namespace tolvane

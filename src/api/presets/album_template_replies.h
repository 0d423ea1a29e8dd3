#pragma once
// Reading the two album-template replies into a manager.

#include <optional>

#include <nlohmann/json.hpp>

#include "api/presets/gallery_preset_manager.h"

namespace tolvane {

// Files every preset of the account's reply ("Response.AlbumTemplate", an
// array of template objects). The last template marked default becomes the
// manager's default and its selection. A missing or malformed list files
// nothing; objects that are no preset are skipped.
void addAccountTemplates(GalleryPresetManager& manager, const nlohmann::json& reply);

// The system default ("Response.AlbumTemplateSystemDefault"), or nothing
// when the reply does not hold a usable template object.
std::optional<GalleryPreset> systemDefaultTemplate(const nlohmann::json& reply);

}  // namespace tolvane

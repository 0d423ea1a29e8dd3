#pragma once
// The presets of one account: its own album templates (one of which may be
// its default) and the service's system default, in the order the
// gallery-creation form offers them, with the one currently chosen.
//
// Only GalleryPresetManager::load (defined with its options in
// gallery_preset_loading.h) makes managers from the service's replies; the
// local store reads `presets` and `systemPreset` of a loaded manager.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/presets/gallery_preset.h"
#include "core/perishable.h"

namespace tolvane {

enum class GalleryPresetError {
    internalError,
    remoteError,
};

class GalleryPresetManager;
struct GalleryPresetLoadOptions;
using GalleryPresetLoadResult = Result<std::shared_ptr<GalleryPresetManager>, GalleryPresetError>;
using GalleryPresetLoadCompletion = std::function<void(GalleryPresetLoadResult)>;

class GalleryPresetManager {
public:
    // Loads the presets of `username` through the shared request queue and
    // calls `completion` once, on the calling thread, before returning. See
    // gallery_preset_loading.h.
    static void load(const std::string& username, const GalleryPresetLoadCompletion& completion);
    static void load(const std::string& username, const GalleryPresetLoadCompletion& completion,
                     const GalleryPresetLoadOptions& options);

    explicit GalleryPresetManager(std::string username);

    std::string username;
    // Titles in offering order: default presets first (the latest default
    // at the very front), the rest as they came. A deque, so filing a default
    // at the front costs the same as filing any other preset: an account
    // with very many templates loads in linear time.
    std::deque<std::string> sequence;
    std::map<std::string, std::string> nameToURI;
    std::optional<GalleryPreset> defaultPreset;
    std::optional<GalleryPreset> systemPreset;
    // Every preset by URI, the system default included.
    std::map<std::string, GalleryPreset> presets;
    std::optional<GalleryPreset> selected;

    // Files one preset. A later preset with the same URI replaces the earlier
    // one, and a later one with the same title takes over that title.
    void addPreset(const GalleryPreset& preset);

    std::optional<std::string> selectedPresetName() const;
    // Chooses by title; an unknown title falls back to the system default,
    // a title whose preset went missing to the account's default.
    void setSelectedPresetName(const std::optional<std::string>& name);
};

}  // namespace tolvane
